#ifndef SERVERAUTHSAMPLES_H
#define SERVERAUTHSAMPLES_H

#include "serverauth.h"

#include <QList>
#include <QString>

// One authenticator of every kind a broker offers, each named after its kind, with loopback
// addresses where a kind needs them.
class ServerAuthSamples
{
public:
    enum Kind {
        None, // no authenticator chosen
        Password,
        OtpSingleStep,
        OtpMultiStep,
        Web,
        Kerberos,
        Smartcard,
        SmartcardKerberos,
        InvalidWeb,
        InvalidSmartcard,
    };

    static ServerAuth make(Kind kind);
    // The display name of the kind's authenticator; empty for None.
    static QString name(Kind kind);
    // Every kind but None, in the order above.
    static QList<ServerAuth> all();
};

#endif // SERVERAUTHSAMPLES_H
