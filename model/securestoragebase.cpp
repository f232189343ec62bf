/*
 * Provides the behaviour of a store without a backend: reading, writing and deleting fail with
 * code 5. It also keeps the last error for derived stores, which set it through setLastError so
 * that callers can fetch it after an operation and turn it into text.
 */
#include "securestoragebase.h"

SecureStorageBase::SecureStorageBase() = default;

SecureStorageBase::~SecureStorageBase() = default;

bool SecureStorageBase::isAvailable() const
{
    return false;
}

void SecureStorageBase::setValue(const QString &, const QByteArray &)
{
    setLastError(5);
}

QByteArray SecureStorageBase::getValue(const QString &)
{
    setLastError(5);
    return QByteArray();
}

bool SecureStorageBase::deleteValue(const QString &)
{
    setLastError(5);
    return false;
}

QString SecureStorageBase::getKeychainName() const
{
    return QString();
}

int SecureStorageBase::getLastError() const
{
    return lastError;
}

void SecureStorageBase::setLastError(int code)
{
    lastError = code;
}

// Covers the codes 0 to 7; anything else reads "No description". A new code passed to setLastError
// needs its case here.
QString SecureStorageBase::errorCodeToString(int code)
{
    switch (code) {
    case 0:
        return QStringLiteral("No error");
    case 1:
        return QStringLiteral("Entry not found");
    case 2:
        return QStringLiteral("Access Denied");
    case 3:
        return QStringLiteral("Access denied by user");
    case 4:
        return QStringLiteral("Other error");
    case 5:
        return QStringLiteral("No backend available");
    case 6:
        return QStringLiteral("Max credntial blob size");
    case 7:
        return QStringLiteral("Max generic target name length");
    default:
        return QStringLiteral("No description");
    }
}
