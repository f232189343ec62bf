#ifndef PASSWORDCODEC_H
#define PASSWORDCODEC_H

#include <QByteArray>
#include <QString>

// The text form of an enciphered password: "blowfish:" and the lower-case hex of the Blowfish
// ciphertext (padding on) under the UTF-8 bytes of a server's key. The settings file keeps
// passwords in it, and the own viewers receive theirs in it, so the client and the viewer
// program read and write it through this one codec.
class PasswordCodec
{
public:
    // A server's key: its identifier without hyphens.
    static QString keyOf(const QString &serverId);
    // "blowfish:<hex>", or an empty text for an empty password.
    static QString encrypt(const QString &password, const QString &key);
    // The password of a "blowfish:", "clear:" or method-less text; an empty text when it does
    // not decipher or names another method.
    static QString decrypt(const QString &stored, const QString &key);
    // The UTF-8 text of the bytes up to the first zero byte.
    static QString textBeforeZero(const QByteArray &bytes);
};

#endif // PASSWORDCODEC_H
