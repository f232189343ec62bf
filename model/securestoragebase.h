#ifndef SECURESTORAGEBASE_H
#define SECURESTORAGEBASE_H

#include <QByteArray>
#include <QString>

// A platform password store keyed by text names. Failures never throw: every operation of a
// real backend sets the last error, 0 on success. This base stands for a missing backend.
class SecureStorageBase
{
public:
    SecureStorageBase();
    virtual ~SecureStorageBase();

    SecureStorageBase(const SecureStorageBase &) = delete;
    SecureStorageBase &operator=(const SecureStorageBase &) = delete;

    virtual bool isAvailable() const;
    virtual void setValue(const QString &key, const QByteArray &value);
    virtual QByteArray getValue(const QString &key);
    virtual bool deleteValue(const QString &key);
    // Names the backend in the settings file, as the method of a kept password.
    virtual QString getKeychainName() const;

    int getLastError() const;
    static QString errorCodeToString(int code);

protected:
    void setLastError(int code);

private:
    int lastError = 0;
};

#endif // SECURESTORAGEBASE_H
