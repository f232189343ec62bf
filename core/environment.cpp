/*
 * Fetches the start parameters from the process environment, the text ones decoded to QString and
 * the debug switch reduced to whether its variable exists.
 */
#include "environment.h"

#include <QByteArray>

namespace {

QString read(const char *name)
{
    // Values come from the user's shell, in the locale's encoding.
    return QString::fromLocal8Bit(qgetenv(name));
}

} // namespace

bool Environment::isDebugEnabled()
{
    // The value is not looked at, so SLVN_DEBUG=0 turns debugging on too.
    return qEnvironmentVariableIsSet("SLVN_DEBUG");
}

QString Environment::getNetworkTimeout()
{
    // The text is returned unchecked, so it may be no number.
    return QString::fromUtf8(qgetenv("SLVN_TIMEOUT"));
}

QString Environment::getUrl()
{
    return read("SLVN_VDI_URL");
}

QString Environment::getAuth()
{
    return read("SLVN_USER_AUTH");
}

QString Environment::getUsername()
{
    return read("SLVN_USER_NAME");
}

QString Environment::getPassword()
{
    return read("SLVN_USER_PASSWORD");
}

QString Environment::getLanguage()
{
    return read("SLVN_LANG");
}

QString Environment::getRdsGatewayHostName()
{
    return read("SLVN_RDS_GATEWAYHOSTNAME");
}

QString Environment::getRDPSignSHA256()
{
    return read("SLVN_RDP_SIGN_SHA256");
}
