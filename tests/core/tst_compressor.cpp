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

QTEST_GUILESS_MAIN(TestCompressor)
#include "tst_compressor.moc"
