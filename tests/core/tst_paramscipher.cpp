/*
 * Tests ParamsCipher from both sides: what encrypt writes is peeled layer by layer with QBlowfish
 * and qUncompress, and what decrypt reads is also built by hand from the helpers below. A
 * container is a version character and an encoding flag, then nested layers for cipher,
 * compression and hash, each opened by a flag of its own, with the payload innermost. Decrypt
 * returns a pair of payload and error text. The tests of bad input collect Qt's messages between a
 * start and a stop call, in variables the file shares.
 */
#include "paramscipher.h"
#include "qblowfish.h"

#include <QtTest>

#include <random>

namespace {

QByteArray le32(quint32 value)
{
    char bytes[4];
    qToLittleEndian<quint32>(value, bytes);
    // The explicit length keeps zero bytes: le32(16) is 10 00 00 00 in hex, which a constructor
    // looking for a terminator would cut to one byte.
    return QByteArray(bytes, 4);
}

QByteArray md5(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5);
}

// A hash layer as the writer makes it.
QByteArray hashLayer(const QByteArray &payload)
{
    // Flag "1", the digest's length in four bytes, the digest, then the payload: 21 bytes stand
    // before the payload.
    return "1" + le32(16) + md5(payload) + payload;
}

// A container without encoding, cipher or compression: every layer readable in the test.
QByteArray plainContainer(const QByteArray &hashLayer)
{
    // The four characters are version 1, encoding 0, cipher 0 and compression 0, so the hash layer
    // starts at offset 4. Wrapping one literal in QByteArray makes + join text, as two bare
    // literals cannot be added.
    return "10" + QByteArray("0") + "0" + hashLayer;
}

// Advances the caller's generator, so with a fixed seed the bytes depend on the order of the calls
// before it.
QByteArray randomBytes(std::mt19937 &random, int size)
{
    QByteArray bytes(size, '\0');
    for (char &c : bytes)
        c = static_cast<char>(random() & 0xff);
    return bytes;
}

// Undoes encoding and cipher of a written container: returns the compression layer, and the
// key in `key`.
QByteArray compressionLayerOf(const QByteArray &container, QByteArray *key = nullptr)
{
    const QByteArray cipherLayer =
        QByteArray::fromBase64(container.mid(2), QByteArray::Base64UrlEncoding);
    // The key lies in two halves around the ciphertext: 16 bytes after the cipher flag and the
    // last 16 bytes of the layer.
    const QByteArray k = cipherLayer.mid(1, 16) + cipherLayer.right(16);
    if (key)
        *key = k;
    QBlowfish blowfish(k);
    blowfish.setPaddingEnabled(true);
    // The ciphertext starts at 17, after the flag and the first half of the key; 33 is that flag
    // plus both halves. A layer of 121 bytes thus holds 88 bytes of ciphertext.
    return blowfish.decrypted(cipherLayer.mid(17, cipherLayer.size() - 33));
}

// The reader reports through its error text only: the application writes every framework
// message into the log, so a corrupt container must not produce one.
QtMessageHandler previousHandler = nullptr;
// Keeps its messages after collecting stops, so that a test can compare them then; the next start
// clears it.
QStringList frameworkMessages;

// A plain function, because Qt takes the handler as a function pointer that can carry no state;
// hence the list outside it.
void collectMessages(QtMsgType, const QMessageLogContext &, const QString &message)
{
    frameworkMessages << message;
}

void startCollectingMessages()
{
    frameworkMessages.clear();
    previousHandler = qInstallMessageHandler(collectMessages);
}

// Call it before the first check that can fail: QVERIFY and QCOMPARE return from the test at once
// and would leave the collecting handler installed.
void stopCollectingMessages()
{
    qInstallMessageHandler(previousHandler);
}

} // namespace

// The layers are checked against ones the test builds itself, since a mistake made alike in
// encrypt and decrypt would survive a mere round trip.
class TestParamsCipher : public QObject
{
    Q_OBJECT

private slots:
    void encryptWritesUrlSafeText();
    void roundTrip_data();
    void roundTrip();
    void freshKeyPerContainer();
    void readerAcceptsAlternatives_data();
    void readerAcceptsAlternatives();
    void malformed_data();
    void malformed();
    void tamperedCiphertextFailsHash();
    void truncatedAndRandomInputNeverCrash();
};

void TestParamsCipher::encryptWritesUrlSafeText()
{
    // No data gives no container at all, not a container with an empty payload.
    QVERIFY(ParamsCipher::encrypt(QByteArray()).isEmpty());

    // Version 1 and encoding 1, then the URL-safe Base64 alphabet, with "=" allowed at the end
    // only.
    const QRegularExpression shape(QStringLiteral("^11[A-Za-z0-9_-]+=*$"));
    for (int size : {1, 2, 3, 7, 100, 1000}) {
        const QByteArray container = ParamsCipher::encrypt(QByteArray(size, '\xfb'));
        QVERIFY2(shape.match(QString::fromLatin1(container)).hasMatch(), container.constData());
        // Padded Base64 has a length divisible by 4, and the two leading characters add 2.
        QCOMPARE(container.size() % 4, 2);
    }
}

void TestParamsCipher::roundTrip_data()
{
    QTest::addColumn<QByteArray>("data");
    // The flag the writer must choose: '1' for the 4800 repetitive bytes, '0' for data in which
    // compression finds nothing to save.
    QTest::addColumn<char>("compressionFlag");

    std::mt19937 random(7);
    QByteArray allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes.append(static_cast<char>(i));

    QTest::newRow("one byte") << QByteArray("x") << '0';
    QTest::newRow("few random bytes") << randomBytes(random, 12) << '0';
    QTest::newRow("every byte value") << allBytes << '0';
    QTest::newRow("repetitive parameters")
        << QByteArray("host=10.0.0.1;port=3389;").repeated(200) << '1';
    QTest::newRow("large random") << randomBytes(random, 70000) << '0';
}

void TestParamsCipher::roundTrip()
{
    QFETCH(QByteArray, data);
    QFETCH(char, compressionFlag);

    const QByteArray container = ParamsCipher::encrypt(data);
    // Looks into the container before decrypt does, so that a fault in the writer shows apart from
    // one in the reader.
    const QByteArray compressionLayer = compressionLayerOf(container);
    QVERIFY(!compressionLayer.isEmpty());
    QCOMPARE(compressionLayer.at(0), compressionFlag);
    if (compressionFlag == '0')
        QCOMPARE(compressionLayer.mid(1), hashLayer(data));
    else
        QCOMPARE(qUncompress(compressionLayer.mid(1)), hashLayer(data));

    const auto result = ParamsCipher::decrypt(container);
    QCOMPARE(result.second, QString());
    QCOMPARE(result.first, data);
}

void TestParamsCipher::freshKeyPerContainer()
{
    const QByteArray data = "user=alice;ticket=canary-tk-91c2";
    QByteArray previous;
    // A set drops duplicates, so 200 entries at the end mean that no two containers share a key;
    // the comparison with `previous` covers neighbours only.
    QSet<QByteArray> keys;
    for (int i = 0; i < 200; ++i) {
        const QByteArray container = ParamsCipher::encrypt(data);
        QVERIFY(container != previous);
        previous = container;
        QCOMPARE(ParamsCipher::decrypt(container).first, data);

        QByteArray key;
        compressionLayerOf(container, &key);
        QCOMPARE(key.size(), 32);
        // each byte is a draw from -127..127: 0x80 cannot occur
        QVERIFY(!key.contains('\x80'));
        keys.insert(key);
    }
    QCOMPARE(keys.size(), 200);
}

void TestParamsCipher::readerAcceptsAlternatives_data()
{
    QTest::addColumn<QByteArray>("container");
    QTest::addColumn<QByteArray>("payload");

    const QByteArray payload = "viewer parameters";
    // The same 32 bytes of 'k' as the raw cipher layer row splits into two halves of 16 around its
    // ciphertext.
    QBlowfish blowfish(QByteArray(32, 'k'));
    blowfish.setPaddingEnabled(true);

    QTest::newRow("nothing but a hash") << plainContainer(hashLayer(payload)) << payload;
    QTest::newRow("no hash, no check") << plainContainer("0" + payload) << payload;
    QTest::newRow("compressed, no cipher")
        << "10" + QByteArray("0") + "1" + qCompress(hashLayer(payload), 9) << payload;
    // The inner "00" are the cipher and compression flags: with encoding 1 they lie inside the
    // Base64 text, and only version and encoding stay outside.
    QTest::newRow("Base64 without cipher")
        << "11" + ("00" + hashLayer(payload)).toBase64(QByteArray::Base64UrlEncoding) << payload;
    QTest::newRow("raw cipher layer")
        << "10" + QByteArray("1") + QByteArray(16, 'k')
               + blowfish.encrypted("0" + hashLayer(payload)) + QByteArray(16, 'k')
        << payload;
    QTest::newRow("one-byte payload") << plainContainer(hashLayer("p")) << QByteArray("p");
    // the framework's own reader takes the announced length as a hint only
    QByteArray understated = qCompress(hashLayer(payload), 9);
    // qCompress puts the length in four big-endian bytes before the stream, so index 3 is the
    // lowest: the 38 bytes of this hash layer are announced as 2.
    understated[3] = 2;
    QTest::newRow("announced length too small") << "1001" + understated << payload;
}

void TestParamsCipher::readerAcceptsAlternatives()
{
    QFETCH(QByteArray, container);
    QFETCH(QByteArray, payload);

    const auto result = ParamsCipher::decrypt(container);
    QCOMPARE(result.second, QString());
    QCOMPARE(result.first, payload);
}

// Rows follow the layers from the outside in. The number in an "Unknown" error is the flag's byte
// in hex, two places wide and filled with a space: '2' gives [32], byte 5 gives [ 5].
void TestParamsCipher::malformed_data()
{
    QTest::addColumn<QByteArray>("container");
    QTest::addColumn<QString>("error");

    const QByteArray key(16, 'k');
    const QByteArray fullKey(32, 'k');
    QBlowfish raw(fullKey);
    // deciphers to a block ending in 9: more padding than the block holds
    const QByteArray badPadding = raw.encrypted(QByteArray(7, 'a') + '\x09');
    const QByteArray good = hashLayer("payload");

    QTest::newRow("empty") << QByteArray() << "Wrong size Version";
    QTest::newRow("version only") << QByteArray("1") << "Wrong size Version";
    QTest::newRow("version 2") << QByteArray("2" + good) << "Unknown version [32]";
    QTest::newRow("control character as version")
        << QByteArray("\x05xyz") << "Unknown version [ 5]";
    QTest::newRow("encoding without body") << QByteArray("11") << "Wrong size Encoding";
    QTest::newRow("encoding 2") << QByteArray("12abc") << "Unknown encoder [32]";
    QTest::newRow("cipher flag only") << QByteArray("101") << "Wrong size Cipher";
    QTest::newRow("Base64 of a flag only") << QByteArray("11MQ==") << "Wrong size Cipher";
    // Qt's Base64 decoder skips characters outside its alphabet, so "!!" decodes to nothing and
    // even the cipher flag is absent.
    QTest::newRow("Base64 of nothing") << QByteArray("11!!") << "Wrong size Cipher";
    QTest::newRow("key shorter than 32") << "101" + key + key.left(15) << "Wrong size Key";
    // All 32 key bytes are there but no ciphertext between the halves, which still counts as a key
    // error; one byte more moves the error on to "Encrypted".
    QTest::newRow("exactly a key") << "101" + key + key << "Wrong size Key";
    QTest::newRow("one enciphered byte") << "101" + key + "x" + key << "Wrong size Encrypted";
    // 12 bytes are no multiple of the 8-byte block. Deciphering yields nothing, and the error
    // comes from the compression layer that finds itself empty.
    QTest::newRow("partial block")
        << "101" + key + QByteArray(12, 'c') + key << "Wrong size Compress";
    QTest::newRow("bad padding") << "101" + key + badPadding + key << "Wrong size Compress";
    QTest::newRow("cipher 7") << "107" + good << "Unknown cipher [37]";
    QTest::newRow("compression flag only") << QByteArray("1001") << "Wrong size Compress";
    QTest::newRow("compression 5") << "1005" + good << "Unknown compressor [35]";
    // Literals with zero bytes inside need their length spelled out, or they would end at the
    // first zero.
    QTest::newRow("corrupt zlib") << QByteArray("1001\0\0\0\x10garbage!", 15) << "Wrong size Hash";
    // Announces 2147483647 bytes ahead of an intact stream: the reader has to report an error,
    // without a message from Qt about the size.
    QTest::newRow("compressed size lies")
        << "1001" + QByteArray("\x7f\xff\xff\xff") + qCompress(good).mid(4) << "Wrong size Hash";
    QTest::newRow("compressed stream cut short")
        << "1001" + qCompress(good).left(qCompress(good).size() - 3) << "Wrong size Hash";
    QTest::newRow("compressed form without a stream")
        << QByteArray("1001\0\0", 6) << "Wrong size Hash";
    QTest::newRow("hash flag only") << QByteArray("10001") << "Wrong size Hash";
    // Three of the four length bytes. The two spaces in the expected text belong to it, as the
    // comparison is exact.
    QTest::newRow("hash size cut short")
        << QByteArray("10001\x10\0\0", 8) << "Wrong size  Hash size";
    QTest::newRow("hash size without digest") << "10001" + le32(16) << "Wrong size  Hash size";
    // The digest of nothing is correct here, yet an empty payload is refused.
    QTest::newRow("digest without payload")
        << "10001" + le32(16) + md5("") << "Wrong size Hash value";
    QTest::newRow("digest cut short")
        << "10001" + le32(16) + md5("x").left(10) << "Wrong size Hash value";
    // Read as unsigned, the length is 4294967295, far more than the six bytes that follow; as a
    // signed -1 it could pass a check for "too long".
    QTest::newRow("length -1 is not negative") << "10001" + le32(0xffffffffu) + "abcdef"
                                               << "Wrong size Hash value";
    QTest::newRow("length 2^31") << "10001" + le32(0x80000000u) + "abcdef"
                                 << "Wrong size Hash value";
    // The three bytes are a true beginning of the payload's digest: a matching prefix must not
    // pass for the whole.
    QTest::newRow("digest of another length") << "10001" + le32(3) + md5("x").left(3) + "x"
                                              << "Wrong hash";
    QTest::newRow("hash 9") << QByteArray("10009payload") << "Unknown hash [39]";
    QTest::newRow("hash 0xff") << QByteArray("1000\xffpayload") << "Unknown hash [ff]";

    QByteArray changedPayload = plainContainer(hashLayer("payload of the viewer"));
    changedPayload[changedPayload.size() - 3] = 'X';
    QTest::newRow("one payload byte changed") << changedPayload << "Wrong hash";
    QByteArray changedDigest = plainContainer(hashLayer("payload of the viewer"));
    // The digest starts at offset 9, after four container flags, the hash flag and four length
    // bytes, so 12 is its fourth byte. Flipping a bit always changes it.
    changedDigest[12] = static_cast<char>(changedDigest.at(12) ^ 1);
    QTest::newRow("one digest byte changed") << changedDigest << "Wrong hash";
}

void TestParamsCipher::malformed()
{
    QFETCH(QByteArray, container);
    QFETCH(QString, error);

    startCollectingMessages();
    const auto result = ParamsCipher::decrypt(container);
    stopCollectingMessages();
    QCOMPARE(result.second, error);
    QVERIFY(result.first.isEmpty());
    QCOMPARE(frameworkMessages, QStringList());
}

void TestParamsCipher::tamperedCiphertextFailsHash()
{
    std::mt19937 random(11);
    // incompressible, so the digest and payload lie in the enciphered blocks as they are
    const QByteArray data = randomBytes(random, 64);
    const QByteArray container = ParamsCipher::encrypt(data);
    // Fails early if the data was compressed after all, since changed bytes could then break the
    // zlib stream and give another error than the hash's.
    QCOMPARE(compressionLayerOf(container).at(0), '0');

    QByteArray cipherLayer =
        QByteArray::fromBase64(container.mid(2), QByteArray::Base64UrlEncoding);
    // 11 blocks of ciphertext from offset 17: change one byte in each middle block in turn
    for (int block = 1; block < 10; ++block) {
        // Starts from the intact layer each time, so that a single byte differs. Block 0 holds the
        // flags and the length, and block 10 the padding; changes there could end in other errors,
        // so both are left out.
        QByteArray tampered = cipherLayer;
        // The last term moves the place within the block: block 1 is changed at 17 + 8 + 1 = 26,
        // block 8 at 17 + 64 + 0 = 81.
        const int at = 17 + block * 8 + block % 8;
        tampered[at] = static_cast<char>(tampered.at(at) ^ 0x20);
        const auto result =
            ParamsCipher::decrypt("11" + tampered.toBase64(QByteArray::Base64UrlEncoding));
        QCOMPARE(result.second, QStringLiteral("Wrong hash"));
        QVERIFY(result.first.isEmpty());
    }
}

void TestParamsCipher::truncatedAndRandomInputNeverCrash()
{
    std::mt19937 random(2024);
    const QByteArray payload = "host=10.0.0.1;port=3389;user=alice;";
    const QByteArray written = ParamsCipher::encrypt(payload);
    // The same container with its Base64 undone and encoding 0, so that cuts and changes hit the
    // cipher layer's bytes directly.
    const QByteArray writtenRaw =
        "10" + QByteArray::fromBase64(written.mid(2), QByteArray::Base64UrlEncoding);
    const QList<QByteArray> seeds = {
        written,
        writtenRaw,
        plainContainer(hashLayer(payload)),
        "1001" + qCompress(hashLayer(payload.repeated(20)), 9),
        "1001" + qCompress("0" + payload, 9),
    };
    const QList<QByteArray> prefixes = {"", "1", "10", "11", "101", "100", "1000", "1001", "10001"};

    // Asks for no particular error: a changed container without a hash may still be read, with
    // another payload.
    const auto check = [](const QByteArray &input) {
        const auto result = ParamsCipher::decrypt(input);
        // exactly one of payload and error
        return result.first.isEmpty() != result.second.isEmpty();
    };

    startCollectingMessages();
    int checked = 0;
    bool consistent = true;
    for (const QByteArray &seed : seeds) {
        for (int size = 0; size <= seed.size(); ++size) {
            // `&=` calls check even after a failure, so each input is still run and counted.
            consistent &= check(seed.left(size));
            ++checked;
        }
        for (int i = 0; i < 300; ++i) {
            QByteArray mutated = seed;
            const int changes = 1 + int(random() % 3);
            for (int c = 0; c < changes; ++c)
                mutated[int(random() % mutated.size())] = static_cast<char>(random() & 0xff);
            consistent &= check(mutated);
            ++checked;
        }
    }
    // Valid beginnings carry the random tail past the outer flags into deeper layers; pure noise
    // would mostly stop at the version.
    for (const QByteArray &prefix : prefixes) {
        for (int i = 0; i < 200; ++i) {
            const QByteArray tail = randomBytes(random, int(random() % 80));
            consistent &= check(prefix + tail);
            consistent &= check(prefix + tail.toBase64(QByteArray::Base64UrlEncoding));
            checked += 2;
        }
    }
    stopCollectingMessages();

    QVERIFY(consistent);
    // Guards against loops that silently shrink: the changed seeds give 5 * 300 and the prefixes 9
    // * 200 * 2 inputs, 5100 before any cut is counted.
    QVERIFY(checked > 5000);
    QCOMPARE(frameworkMessages, QStringList());
}

QTEST_GUILESS_MAIN(TestParamsCipher)
#include "tst_paramscipher.moc"
