#include "compressor.h"
#include "residentsize.h"

#include <QtTest>

#include <bzlib.h>

namespace {

QByteArray bz2Compress(const QByteArray &plain)
{
    // bzip2's documented worst case: 1% larger plus 600 bytes
    QByteArray packed(plain.size() + plain.size() / 100 + 601, '\0');
    unsigned int packedSize = static_cast<unsigned int>(packed.size());
    const int code =
        BZ2_bzBuffToBuffCompress(packed.data(), &packedSize, const_cast<char *>(plain.constData()),
                                 static_cast<unsigned int>(plain.size()), 9, 0, 0);
    if (code != BZ_OK)
        qFatal("bzip2 compression of the fixture failed: %d", code);
    packed.truncate(static_cast<int>(packedSize));
    return packed;
}

// Streams the zeros from one small buffer, so the test touches no more memory than the
// decompressor does.
QByteArray bz2CompressZeros(int size)
{
    const QByteArray zeros(1 << 20, '\0');
    QByteArray packed(1 << 16, '\0');
    bz_stream stream = {};
    if (BZ2_bzCompressInit(&stream, 9, 0, 0) != BZ_OK)
        qFatal("bzip2 compression of the fixture failed");
    stream.next_out = packed.data();
    stream.avail_out = static_cast<unsigned int>(packed.size());
    int remaining = size;
    int code = BZ_RUN_OK;
    while (code != BZ_STREAM_END) {
        if (stream.avail_in == 0 && remaining > 0) {
            const int chunk = qMin(remaining, zeros.size());
            stream.next_in = const_cast<char *>(zeros.constData());
            stream.avail_in = static_cast<unsigned int>(chunk);
            remaining -= chunk;
        }
        code = BZ2_bzCompress(&stream, remaining > 0 ? BZ_RUN : BZ_FINISH);
        if (code < 0 || stream.avail_out == 0)
            qFatal("bzip2 compression of the fixture failed: %d", code);
    }
    packed.truncate(packed.size() - static_cast<int>(stream.avail_out));
    BZ2_bzCompressEnd(&stream);
    return packed;
}

// Not compressible by run-length coding, so the stream spans many output chunks.
QByteArray patterned(int size)
{
    QByteArray bytes(size, '\0');
    quint32 x = 2463534242u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>('a' + x % 7);
    }
    return bytes;
}

// One bzip2 stream of `blocks` blocks of one byte each: a block costs the unpacking its tables
// whatever it holds, so many of them take time out of all proportion to what they unpack to.
// The one block of a packed "A" is repeated bit for bit, the stream's CRC combined anew.
QByteArray bz2OneByteBlocks(int blocks)
{
    const QByteArray single = bz2Compress(QByteArrayLiteral("A"));
    auto bitAt = [&single](int i) { return (single.at(i / 8) >> (7 - i % 8)) & 1; };
    const int blockStart = 32; // after "BZh9"
    // the stream's end: 48 bits of marker and 32 of CRC, then padding to a byte; the block ends
    // where the marker begins
    const quint64 endMarker = 0x177245385090ull;
    int markerAt = -1;
    for (int i = blockStart; i + 48 <= single.size() * 8 && markerAt < 0; ++i) {
        quint64 word = 0;
        for (int j = 0; j < 48; ++j)
            word = (word << 1) | quint64(bitAt(i + j));
        if (word == endMarker)
            markerAt = i;
    }
    if (markerAt < 0)
        qFatal("no end marker in the packed fixture");
    quint32 blockCrc = 0;
    for (int j = 0; j < 32; ++j)
        blockCrc = (blockCrc << 1) | quint32(bitAt(blockStart + 48 + j));

    QByteArray out;
    int used = 0;
    auto put = [&out, &used](int bit) {
        if (used % 8 == 0)
            out.append('\0');
        if (bit)
            out[used / 8] = static_cast<char>(out.at(used / 8) | (1 << (7 - used % 8)));
        ++used;
    };
    for (int i = 0; i < blockStart; ++i)
        put(bitAt(i));
    quint32 combined = 0;
    for (int b = 0; b < blocks; ++b) {
        for (int i = blockStart; i < markerAt; ++i)
            put(bitAt(i));
        combined = ((combined << 1) | (combined >> 31)) ^ blockCrc;
    }
    for (int j = 47; j >= 0; --j)
        put(int((endMarker >> j) & 1));
    for (int j = 31; j >= 0; --j)
        put(int((combined >> j) & 1));
    return out;
}

} // namespace

class TestCompressor : public QObject
{
    Q_OBJECT

private slots:
    void decompress_data();
    void decompress();
    void sizeLimit_data();
    void sizeLimit();
    void bombCostsNoMemory();
    void packedSizeLimit();
};

void TestCompressor::decompress_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("expectedCode");

    const QByteArray script = "#!/bin/sh\nexec viewer --host 10.0.0.1\n";
    const QByteArray large = patterned(100000);
    const QByteArray packedLarge = bz2Compress(large);
    QByteArray corrupt = packedLarge;
    corrupt[corrupt.size() / 2] = static_cast<char>(corrupt.at(corrupt.size() / 2) ^ 0x55);

    QTest::newRow("short script") << bz2Compress(script) << script << int(BZ_OK);
    QTest::newRow("many output chunks in order") << packedLarge << large << int(BZ_OK);
    QTest::newRow("trailing bytes after the stream are ignored")
        << bz2Compress(script) + "junk" << script << int(BZ_OK);
    QTest::newRow("not bzip2") << QByteArray("plain text, not packed") << QByteArray()
                               << int(BZ_DATA_ERROR_MAGIC);
    QTest::newRow("empty") << QByteArray() << QByteArray() << int(BZ_UNEXPECTED_EOF);
    QTest::newRow("header only") << QByteArray("BZh9") << QByteArray() << int(BZ_UNEXPECTED_EOF);
    QTest::newRow("truncated in the middle")
        << packedLarge.left(packedLarge.size() / 2) << QByteArray() << int(BZ_UNEXPECTED_EOF);
    QTest::newRow("last byte missing")
        << packedLarge.left(packedLarge.size() - 1) << QByteArray() << int(BZ_UNEXPECTED_EOF);
    QTest::newRow("corrupt block") << corrupt << QByteArray() << int(BZ_DATA_ERROR);
}

void TestCompressor::decompress()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(int, expectedCode);

    int code = 12345;
    const QByteArray output = Compressor::bz2Decompress(input, &code);
    QCOMPARE(output.size(), expected.size());
    QVERIFY(output == expected);
    QCOMPARE(code, expectedCode);
    QCOMPARE(Compressor::bz2Decompress(input), expected);
}

void TestCompressor::sizeLimit_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("exactly the limit") << Compressor::MaxDecompressedSize << true;
    QTest::newRow("one byte over") << Compressor::MaxDecompressedSize + 1 << false;
    QTest::newRow("one chunk over") << Compressor::MaxDecompressedSize + 8192 << false;
}

void TestCompressor::sizeLimit()
{
    QFETCH(int, size);
    QFETCH(bool, accepted);
    // what a transport script or a streaming configuration needs, many times over
    QCOMPARE(Compressor::MaxDecompressedSize, 256 * 1024);

    // zeros pack into a stream of a few hundred bytes
    const QByteArray packed = bz2CompressZeros(size);
    QVERIFY(packed.size() < 4096);

    int code = 12345;
    const QByteArray output = Compressor::bz2Decompress(packed, &code);
    if (accepted) {
        QCOMPARE(code, int(BZ_OK));
        QCOMPARE(output.size(), size);
        QCOMPARE(output.count('\0'), size);
    } else {
        QCOMPARE(code, Compressor::TooLarge);
        QVERIFY(output.isEmpty());
    }
}

// A broker's few hundred bytes that unpack to 63 MiB are refused once the bound is passed: what
// they would make is never held.
void TestCompressor::bombCostsNoMemory()
{
    const QByteArray packed = bz2CompressZeros(63 * 1024 * 1024);
    QVERIFY(packed.size() < 4096);

    ResidentSize memory;
    QVERIFY2(memory.restart(), "the resident size is read from /proc/self/status after a reset "
                               "of its peak through /proc/self/clear_refs");
    int code = 12345;
    const QByteArray output = Compressor::bz2Decompress(packed, &code);
    const qint64 growth = memory.peakGrowth();
    QCOMPARE(code, Compressor::TooLarge);
    QVERIFY(output.isEmpty());
    QVERIFY2(growth < 2 * Compressor::MaxDecompressedSize + 8 * 1024 * 1024
                          + ResidentSize::SanitizerSlack,
             qPrintable(QStringLiteral("%1 bytes more").arg(growth)));
}

// A stream of many small blocks unpacks to little but costs time by its number of blocks (a
// second for a quarter of a million of them): what is larger packed than the bound's worth of
// data that bzip2 cannot pack is refused before it is unpacked.
void TestCompressor::packedSizeLimit()
{
    const QByteArray few = bz2OneByteBlocks(3);
    int code = 0;
    QCOMPARE(Compressor::bz2Decompress(few, &code), QByteArrayLiteral("AAA"));
    QCOMPARE(code, int(BZ_OK));

    // unpacks to no more than the bound, yet is far too large to be a script
    const QByteArray many = bz2OneByteBlocks(Compressor::MaxDecompressedSize / 8);
    QVERIFY(many.size() > Compressor::MaxPackedSize);
    code = 0;
    QVERIFY(Compressor::bz2Decompress(many, &code).isEmpty());
    QCOMPARE(code, Compressor::TooLarge);

    // what bzip2 cannot pack, at the bound, still unpacks
    QByteArray noise(Compressor::MaxDecompressedSize, '\0');
    quint32 x = 88172645u;
    for (char &byte : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<char>(x);
    }
    const QByteArray packed = bz2Compress(noise);
    QVERIFY(packed.size() > noise.size());
    QVERIFY(packed.size() <= Compressor::MaxPackedSize);
    QCOMPARE(Compressor::bz2Decompress(packed, &code), noise);
}

QTEST_GUILESS_MAIN(TestCompressor)
#include "tst_compressor.moc"
