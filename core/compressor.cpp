#include "compressor.h"

#include <bzlib.h>

namespace {

constexpr int ChunkSize = 8192;

} // namespace

Compressor::Compressor(QObject *parent)
    : QObject(parent)
{
}

QByteArray Compressor::bz2Decompress(const QByteArray &data, int *result)
{
    if (data.size() > MaxPackedSize) {
        if (result)
            *result = TooLarge;
        return QByteArray();
    }
    bz_stream stream = {};
    int code = BZ2_bzDecompressInit(&stream, 0, 0);
    if (code != BZ_OK) {
        if (result)
            *result = code;
        return QByteArray();
    }

    stream.next_in = const_cast<char *>(data.constData());
    stream.avail_in = static_cast<unsigned int>(data.size());

    // Each round offers the next 8192 bytes at the end of the output, so nothing is copied, and
    // never more than one byte past the bound: that byte tells data over the bound from data
    // that ends at it.
    constexpr int Room = MaxDecompressedSize + 1;
    QByteArray output;
    int produced = 0;
    int failure = BZ_OK;
    do {
        const unsigned int inBefore = stream.avail_in;
        const int offered = qMin(ChunkSize, Room - produced);
        output.resize(produced + offered);
        stream.next_out = output.data() + produced;
        stream.avail_out = static_cast<unsigned int>(offered);
        code = BZ2_bzDecompress(&stream);
        if (code != BZ_OK && code != BZ_STREAM_END) {
            failure = code;
            break;
        }
        const int chunk = offered - static_cast<int>(stream.avail_out);
        // Input that stops before the stream does leaves the library waiting for bytes that
        // will never come: it reports BZ_OK without consuming or producing anything.
        if (code == BZ_OK && chunk == 0 && stream.avail_in == inBefore) {
            failure = BZ_UNEXPECTED_EOF;
            break;
        }
        produced += chunk;
        if (produced > MaxDecompressedSize) {
            failure = TooLarge;
            break;
        }
    } while (code == BZ_OK);
    output.truncate(produced);

    const int endCode = BZ2_bzDecompressEnd(&stream);
    if (failure != BZ_OK) {
        output.clear();
        output.squeeze();
    }
    if (result)
        *result = failure != BZ_OK ? failure : endCode;
    return output;
}
