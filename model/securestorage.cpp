/*
 * Hands out the libsecret backend behind the common base type.
 */
#include "securestorage.h"

#include "securestoragelibsecret.h"

SecureStorageBase *SecureStorage::CreateSecureStorage()
{
    return new SecureStorageLibsecret();
}
