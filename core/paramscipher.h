#ifndef PARAMSCIPHER_H
#define PARAMSCIPHER_H

#include <QByteArray>
#include <QPair>
#include <QString>

// The self-describing text container that carries an own viewer's connection parameters:
// version and encoding flags, then URL-safe Base64 of a Blowfish layer whose random key
// travels inside, then optional compression, then an MD5 hash of the payload.
class ParamsCipher
{
public:
    // The container text, or an empty array for empty data.
    static QByteArray encrypt(const QByteArray &data);

    // The payload and an empty error text, or an empty payload and the first failed check.
    static QPair<QByteArray, QString> decrypt(const QByteArray &container);
};

#endif // PARAMSCIPHER_H
