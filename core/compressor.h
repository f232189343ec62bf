#ifndef COMPRESSOR_H
#define COMPRESSOR_H

#include <QByteArray>
#include <QObject>

class Compressor : public QObject
{
    Q_OBJECT

public:
    explicit Compressor(QObject *parent = nullptr);

    // A broker's transport script is a few kilobytes; anything that unpacks to more than this
    // is treated as corrupt so that a hostile reply cannot exhaust memory.
    static constexpr int MaxDecompressedSize = 64 * 1024 * 1024;

    // The unpacked bytes, empty on any error. `result` receives the bzip2 library's code: the
    // failing code on error, the code of ending the stream otherwise.
    static QByteArray bz2Decompress(const QByteArray &data, int *result = nullptr);
};

#endif // COMPRESSOR_H
