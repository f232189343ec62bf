/*
 * Turns a password into its stored text and back. Both directions key Blowfish with the UTF-8
 * bytes of the given key and need the same padding setting; reading chooses its way by the method
 * before the first colon.
 */
#include "passwordcodec.h"

#include "qblowfish.h"

#include <QStringList>

QString PasswordCodec::keyOf(const QString &serverId)
{
    QString key = serverId;
    return key.remove(QLatin1Char('-'));
}

QString PasswordCodec::encrypt(const QString &password, const QString &key)
{
    if (password.isEmpty())
        return QString();
    QBlowfish cipher(key.toUtf8());
    cipher.setPaddingEnabled(true);
    const QByteArray cipherText = cipher.encrypted(password.toUtf8());
    return QStringLiteral("%1:%2").arg(QStringLiteral("blowfish"),
                                       QString::fromLatin1(cipherText.toHex()));
}

QString PasswordCodec::decrypt(const QString &stored, const QString &key)
{
    if (stored.isEmpty())
        return QString();

    const QStringList parts = stored.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    QString method;
    QString data;
    if (parts.size() == 1) {
        data = stored;
    } else {
        method = parts.first().toLower();
        // Only the first colon separates the method: "clear:a:b" splits into three parts, and
        // joining the last two gives "a:b" back.
        data = parts.mid(1).join(QLatin1Char(':'));
    }

    if (method == QLatin1String("blowfish")) {
        if (data.isEmpty())
            return QString();
        QBlowfish cipher(key.toUtf8());
        cipher.setPaddingEnabled(true);
        return textBeforeZero(cipher.decrypted(QByteArray::fromHex(data.toLatin1())));
    }
    if (method.isEmpty() || method == QLatin1String("clear"))
        return data;
    return QString();
}

QString PasswordCodec::textBeforeZero(const QByteArray &bytes)
{
    // Without a zero byte indexOf gives -1, and the whole array is decoded.
    const int zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}
