#ifndef SECURESTORAGE_H
#define SECURESTORAGE_H

class SecureStorageBase;

// Picks the password store of this platform.
class SecureStorage
{
public:
    // A new backend; the caller owns it.
    static SecureStorageBase *CreateSecureStorage();
};

#endif // SECURESTORAGE_H
