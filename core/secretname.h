#ifndef SECRETNAME_H
#define SECRETNAME_H

#include <QString>

// The one place that says what a name (an environment variable, a key of a configuration, a
// file or a JSON record) holds for a log or a support archive. The masking (maskfileforlog.h)
// asks here, and nothing else keeps a list of its own.

// Whether a name is one whose value must not reach a log or a support archive: it contains PASS,
// SECRET, TOKEN, CREDENTIAL, COOKIE, PRIVATE, TICKET or SESSIONID (a web session's cookie,
// "jsessionid"), ends in KEY, or has PIN or OTP as a word of its own ("pin", "smartcardPin",
// "SLVN_OTP"; not "ping" or "hotplug"), in any letter case. AUTH is left out on purpose:
// XAUTHORITY and SLVN_USER_AUTH carry nothing secret, and support needs them; so are the
// broker's session ids GUSID and URSI, which name a session without opening it.
bool isSecretName(const QString &name);

// Whether a name's value is a proxy's address, which a viewer or a library reads as one URL with
// the proxy's user and password in it: "proxy" and "proxyWS" of the viewers' files, the
// "*_proxy" environment variables, any name that contains PROXY, in any letter case.
bool isUrlName(const QString &name);

#endif // SECRETNAME_H
