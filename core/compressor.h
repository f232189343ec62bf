#ifndef COMPRESSOR_H
#define COMPRESSOR_H

#include <QByteArray>
#include <QObject>

class Compressor : public QObject
{
    Q_OBJECT

public:
    explicit Compressor(QObject *parent = nullptr);

    // What the client unpacks, a broker's transport script with the viewer's connection file in
    // it and the streaming client's configuration, is a few kilobytes. Data that unpacks to more
    // is refused: unpacking stops one byte past this bound, so a small bomb costs neither memory
    // nor the time to unpack, copy and write what it would have made.
    static constexpr int MaxDecompressedSize = 256 * 1024;
    // bzip2 makes what it cannot pack at most 1 % and 600 bytes larger. A stream larger than
    // that for the bound is no script: its many small blocks would cost the time of their number
    // however little they unpack to.
    static constexpr int MaxPackedSize = MaxDecompressedSize + MaxDecompressedSize / 100 + 600;
    // The result code of data that unpacks to more than MaxDecompressedSize; none of the bzip2
    // library's codes.
    static constexpr int TooLarge = -100;

    // The unpacked bytes, empty on any error. `result` receives the bzip2 library's code: the
    // failing code on error (TooLarge past either bound), the code of ending the stream otherwise.
    static QByteArray bz2Decompress(const QByteArray &data, int *result = nullptr);
};

#endif // COMPRESSOR_H
