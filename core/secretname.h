#ifndef SECRETNAME_H
#define SECRETNAME_H

#include <QString>

// Whether a name (an environment variable, a key of a configuration) is one whose value must not
// reach a log or a support archive: it contains PASS, SECRET, TOKEN, CREDENTIAL, COOKIE,
// PRIVATE, TICKET or SESSIONID (a web session's cookie, "jsessionid"), or ends in KEY, in any
// letter case. AUTH is left out on purpose: XAUTHORITY and SLVN_USER_AUTH carry nothing secret,
// and support needs them; so are the broker's session ids GUSID and URSI, which name a session
// without opening it. This is the one list; every masking of names asks here.
bool isSecretName(const QString &name);

#endif // SECRETNAME_H
