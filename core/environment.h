#ifndef ENVIRONMENT_H
#define ENVIRONMENT_H

#include <QString>

// The start parameters taken from the SLVN_ environment variables, read at the moment of each
// call, never kept. A text variable that is not set gives a null string.
class Environment
{
public:
    // SLVN_DEBUG: set at all, even to an empty value.
    static bool isDebugEnabled();
    // SLVN_TIMEOUT, seconds as text; empty when unset.
    static QString getNetworkTimeout();
    // SLVN_VDI_URL
    static QString getUrl();
    // SLVN_USER_AUTH
    static QString getAuth();
    // SLVN_USER_NAME
    static QString getUsername();
    // SLVN_USER_PASSWORD
    static QString getPassword();
    // SLVN_LANG
    static QString getLanguage();
    // SLVN_RDS_GATEWAYHOSTNAME
    static QString getRdsGatewayHostName();
    // SLVN_RDP_SIGN_SHA256
    static QString getRDPSignSHA256();
};

#endif // ENVIRONMENT_H
