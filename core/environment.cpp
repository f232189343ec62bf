#include "environment.h"

#include <QByteArray>

namespace {

QString read(const char *name)
{
    // Values come from the user's shell, in the locale's encoding.
    return QString::fromLocal8Bit(qgetenv(name));
}

} // namespace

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
