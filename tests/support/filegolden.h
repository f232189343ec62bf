#ifndef FILEGOLDEN_H
#define FILEGOLDEN_H

#include <QByteArray>
#include <QMap>
#include <QString>

// The expected connection file of a viewer, written by hand under
// tests/connect/viewers/golden/<kind>/<case>. The file's exact bytes come first, then each
// further part after a line "--- <part>": "log" (the log copy) and, for a file enciphered as a
// whole, "plain" and "unencrypted log" (the text inside the container and its masked copy). An
// enciphered file's container is random, so its golden line reads "slvn_viewer_data=${CONTAINER}".
// Placeholders "${NAME}" in the text are replaced before comparing.
class FileGolden
{
public:
    static FileGolden read(const QString &kind, const QString &name,
                           const QMap<QString, QString> &placeholders = {});

    bool isValid() const { return error.isEmpty(); }
    bool isEnciphered() const;
    QByteArray part(const QString &name) const { return parts.value(name); }

    // Each returns what differs, naming the part and its first differing line; empty when all
    // matches.
    QString comparePlain(const QByteArray &fileData, const QByteArray &logFileData) const;
    QString compareEnciphered(const QByteArray &fileData, const QByteArray &logFileData,
                              const QByteArray &unencryptedLogFileData) const;
    // The payload of a file "slvn_viewer_data=<container>\n" compared with the part "plain".
    QString compareDecoded(const QByteArray &fileData) const;

    // The first differing line of two texts, or an empty text when they are equal.
    static QString firstDifference(const QString &what, const QByteArray &expected,
                                   const QByteArray &actual);
    // Empty when `path` is "<TMPDIR>/<program>-XXXXXX<ending>", readable and writable by its
    // owner alone, and holds exactly `data`; otherwise what is not so.
    static QString checkTmpFile(const QString &path, const QString &program, const QString &ending,
                                const QByteArray &data);
    // The payload of an enciphered file, or a null array with `error` set.
    static QByteArray decode(const QByteArray &fileData, QString *error = nullptr);

    QString error;

private:
    QString path;
    QMap<QString, QByteArray> parts;
};

#endif // FILEGOLDEN_H
