#ifndef SECURESTORAGELIBSECRET_H
#define SECURESTORAGELIBSECRET_H

#include "securestoragebase.h"

// The Secret Service store, through libsecret's synchronous calls. Entries are found by their
// attribute "user", whatever collection holds them.
class SecureStorageLibsecret : public SecureStorageBase
{
public:
    SecureStorageLibsecret();
    ~SecureStorageLibsecret() override;

    bool isAvailable() const override;
    void setValue(const QString &key, const QByteArray &value) override;
    QByteArray getValue(const QString &key) override;
    bool deleteValue(const QString &key) override;
    QString getKeychainName() const override;
};

#endif // SECURESTORAGELIBSECRET_H
