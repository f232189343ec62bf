#include "paramscipher.h"

#include "qblowfish.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <ctime>
#include <limits>
#include <random>

#include <zlib.h>

namespace {

constexpr int KeySize = 32;
constexpr int KeyHalf = KeySize / 2;
constexpr int DigestSize = 16;
constexpr int CompressionLevel = 9;
// Deflate cannot expand data by more than about 1032 to 1; a compressed layer announcing more
// lies about its size and would only make the reader reserve memory it never fills.
constexpr qint64 MaxInflateRatio = 1032;

QByteArray md5(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5);
}

QByteArray randomKey()
{
    // std::minstd_rand is the Park-Miller generator; its seeding already maps 0 to 1
    thread_local std::minstd_rand generator(
        static_cast<std::minstd_rand::result_type>(std::time(nullptr) % 2147483647));
    thread_local std::uniform_int_distribution<int> distribution(-127, 127);

    QByteArray key(KeySize, '\0');
    for (int i = 0; i < KeySize; ++i)
        key[i] = static_cast<char>(distribution(generator));
    return key;
}

QString unknown(const char *layer, char flag)
{
    return QStringLiteral("Unknown %1 [%2]")
        .arg(QLatin1String(layer))
        .arg(static_cast<uchar>(flag), 2, 16, QLatin1Char(' '));
}

// Reads the framework's compressed form (a 32-bit big-endian length, then a zlib stream).
// zlib is called directly because qUncompress reports corrupt input on the warning channel,
// which the application writes into the log, and the reader must stay silent.
QByteArray uncompress(const QByteArray &packed)
{
    if (packed.size() < 4)
        return QByteArray();
    const qint64 announced = qFromBigEndian<quint32>(packed.constData());
    // What deflate can make of this input, and never more than a byte array can hold.
    const qint64 limit = qMin(qint64(packed.size() - 4) * MaxInflateRatio + 64,
                              qint64(std::numeric_limits<int>::max() / 2));
    if (announced > limit)
        return QByteArray();

    z_stream stream = {};
    if (inflateInit(&stream) != Z_OK)
        return QByteArray();
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData() + 4));
    stream.avail_in = static_cast<uInt>(packed.size() - 4);

    // The announced length is only a first guess; like the framework's reader, a stream that
    // unpacks to more is still accepted, up to what deflate can produce from this input.
    QByteArray output;
    qint64 produced = 0;
    int code = Z_OK;
    while (code != Z_STREAM_END) {
        const qint64 room = qMin(limit - produced, qMax<qint64>(announced - produced, 16384));
        if (room <= 0)
            break;
        output.resize(static_cast<int>(produced + room));
        stream.next_out = reinterpret_cast<Bytef *>(output.data() + produced);
        stream.avail_out = static_cast<uInt>(room);
        code = inflate(&stream, Z_NO_FLUSH);
        produced += room - stream.avail_out;
        // Z_BUF_ERROR with output room left means the input ended before the stream did.
        if (code != Z_OK && code != Z_STREAM_END)
            break;
    }
    inflateEnd(&stream);
    if (code != Z_STREAM_END)
        return QByteArray();
    output.truncate(static_cast<int>(produced));
    return output;
}

} // namespace

QByteArray ParamsCipher::encrypt(const QByteArray &data)
{
    if (data.isEmpty())
        return QByteArray();

    QByteArray hashLayer("1");
    char digestSize[4];
    qToLittleEndian<qint32>(DigestSize, digestSize);
    hashLayer.append(digestSize, 4);
    hashLayer.append(md5(data));
    hashLayer.append(data);

    const QByteArray packed = qCompress(hashLayer, CompressionLevel);
    if (packed.isEmpty())
        return QByteArray();
    const QByteArray compressionLayer =
        packed.size() < hashLayer.size() ? "1" + packed : "0" + hashLayer;

    const QByteArray key = randomKey();
    QBlowfish blowfish(key);
    blowfish.setPaddingEnabled(true);
    const QByteArray cipherLayer =
        "1" + key.left(KeyHalf) + blowfish.encrypted(compressionLayer) + key.mid(KeyHalf);

    return "11" + cipherLayer.toBase64(QByteArray::Base64UrlEncoding);
}

QPair<QByteArray, QString> ParamsCipher::decrypt(const QByteArray &container)
{
    const auto failure = [](const QString &error) { return qMakePair(QByteArray(), error); };
    QByteArray rest = container;

    if (rest.size() < 2)
        return failure(QStringLiteral("Wrong size Version"));
    if (rest.at(0) != '1')
        return failure(unknown("version", rest.at(0)));
    rest.remove(0, 1);

    if (rest.size() < 2)
        return failure(QStringLiteral("Wrong size Encoding"));
    switch (const char flag = rest.at(0)) {
    case '1':
        rest = QByteArray::fromBase64(rest.mid(1), QByteArray::Base64UrlEncoding);
        break;
    case '0':
        rest.remove(0, 1);
        break;
    default:
        return failure(unknown("encoder", flag));
    }

    if (rest.size() <= 1)
        return failure(QStringLiteral("Wrong size Cipher"));
    switch (const char flag = rest.at(0)) {
    case '1': {
        rest.remove(0, 1);
        if (rest.size() < 2 * KeyHalf + 1)
            return failure(QStringLiteral("Wrong size Key"));
        const QByteArray key = rest.left(KeyHalf) + rest.right(KeyHalf);
        const QByteArray encrypted = rest.mid(KeyHalf, rest.size() - 2 * KeyHalf);
        if (encrypted.size() <= 1)
            return failure(QStringLiteral("Wrong size Encrypted"));
        QBlowfish blowfish(key);
        blowfish.setPaddingEnabled(true);
        rest = blowfish.decrypted(encrypted);
        break;
    }
    case '0':
        rest.remove(0, 1);
        break;
    default:
        return failure(unknown("cipher", flag));
    }

    if (rest.size() < 2)
        return failure(QStringLiteral("Wrong size Compress"));
    switch (const char flag = rest.at(0)) {
    case '1':
        rest = uncompress(rest.mid(1));
        break;
    case '0':
        rest.remove(0, 1);
        break;
    default:
        return failure(unknown("compressor", flag));
    }

    if (rest.size() <= 1)
        return failure(QStringLiteral("Wrong size Hash"));
    switch (const char flag = rest.at(0)) {
    case '1': {
        rest.remove(0, 1);
        if (rest.size() < 5)
            return failure(QStringLiteral("Wrong size  Hash size"));
        // read as unsigned and compared in 64 bits, so no length in the input can reach
        // past its end
        const qint64 digestSize = qFromLittleEndian<quint32>(rest.constData());
        rest.remove(0, 4);
        if (rest.size() <= digestSize)
            return failure(QStringLiteral("Wrong size Hash value"));
        const int size = static_cast<int>(digestSize);
        const QByteArray digest = rest.left(size);
        const QByteArray payload = rest.mid(size);
        if (md5(payload) != digest)
            return failure(QStringLiteral("Wrong hash"));
        return qMakePair(payload, QString());
    }
    case '0':
        return qMakePair(rest.mid(1), QString());
    default:
        return failure(unknown("hash", flag));
    }
}
