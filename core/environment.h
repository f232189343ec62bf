#ifndef ENVIRONMENT_H
#define ENVIRONMENT_H

#include <QString>

// The start parameters taken from the environment, read at the moment of each call. A variable
// that is not set gives a null string.
class Environment
{
public:
    // SLVN_VDI_URL
    static QString getUrl();
    // SLVN_USER_AUTH
    static QString getAuth();
    // SLVN_USER_NAME
    static QString getUsername();
    // SLVN_USER_PASSWORD
    static QString getPassword();
};

#endif // ENVIRONMENT_H
