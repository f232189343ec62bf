#ifndef SECRETNAME_H
#define SECRETNAME_H

#include <QString>

// The one place that says what a name (an environment variable, a key of a configuration, a
// file or a JSON record) holds for a log or a support archive. The masking (maskfileforlog.h)
// asks here, and nothing else keeps a list of its own.

// Whether a name is one whose value must not reach a log or a support archive: it contains PASS,
// SECRET, TOKEN, CREDENTIAL, COOKIE, PRIVATE, TICKET or SESSIONID (a web session's cookie,
// "jsessionid"), OTPCODE or ONETIMECODE (with any separators), ends in KEY, or has PIN, OTP, TOTP,
// PWD, CREDS, AUTHORIZATION or CORRELATION (the agent's cookie in "/correlation-id") as a word of
// its own, a number after it allowed ("pin2", "smartcardPin", "MYSQL_PWD"; not "ping", "hotplug"
// or "XAUTHORITY"), in any letter case. AUTH counts as the whole name or as its last word after a
// separator ("auth", "BASIC_AUTH"); joined to other words it names an authenticator or its
// address ("authId", "authMeta", "webAuth", "kerberosAuth"). The names PWD (the shell's working
// folder) and SLVN_USER_AUTH (the way the user signs in), spelled so, stay readable for support;
// so do the broker's session ids GUSID and URSI, which name a session without opening it. Every
// table of secrets (the own viewer's among them) takes its secret column from here.
bool isSecretName(const QString &name);

// Whether a member of a broker's or an agent's JSON record holds a secret: as isSecretName(), but
// "auth" there is the broker's name for an authenticator, its name or its record (whose members
// are read by their own names), which support reads.
bool isSecretMember(const QString &name);

// Whether a name's value is a proxy's address, which a viewer or a library reads as one URL with
// the proxy's user and password in it: "proxy" and "proxyWS" of the viewers' files, the
// "*_proxy" environment variables, any name that contains PROXY, in any letter case.
bool isUrlName(const QString &name);

#endif // SECRETNAME_H
