#ifndef SERVERAUTH_H
#define SERVERAUTH_H

#include <QMetaType>
#include <QString>

// One authenticator a broker offers. The metadata fields keep the names of the broker's
// "authMeta" keys, because the login flows read them directly.
class ServerAuth
{
public:
    ServerAuth();
    ServerAuth(int id, const QString &smallName, const QString &name, const QString &type,
               const QString &domainName);

    int getId() const;
    QString getSmallName() const;
    QString getName() const;
    QString getType() const;
    QString getDomainName() const;

    bool isWebAuth() const;
    bool isSmartcardAuth() const;
    bool isKerberosAuth() const;
    bool isOTP() const;
    bool isMultiStep() const;

    // Whether the addresses this kind of authenticator needs are usable; `error` gets the reason
    // of the first failure ("<field> <problem>").
    bool isValid(QString *error = nullptr) const;

    bool operator==(const ServerAuth &other) const;
    bool operator!=(const ServerAuth &other) const;

    QString type;
    QString webAuth;
    QString redirectUri;
    QString pkinit_support;
    QString pkinit_login;
    QString pkinit_finalize;
    QString pkinit_raw;
    QString client_callback;
    bool kerberos_support = false;
    bool use_otp = false;
    bool multi_step = false;

private:
    int id = -1;
    QString smallName;
    QString name;
    QString authType;
    QString domainName;
};

Q_DECLARE_METATYPE(ServerAuth)

#endif // SERVERAUTH_H
