/*
 * Checks a viewer's connection file against an expected text kept in the source tree. read() fills
 * in the placeholders and cuts the text into named parts; the compare methods hold those parts
 * against real bytes through firstDifference() and return the first mismatch as a message. For
 * enciphered files decode() unwraps the container, so that the payload can be compared. A golden
 * that failed to load has no parts and would compare as empty text, so check isValid() first.
 * checkTmpFile() stands apart: it judges the name, mode and content of a file on disk.
 */
#include "filegolden.h"

#include "paramscipher.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QRegularExpression>

#include <sys/stat.h>

namespace {

const QByteArray containerKey = "slvn_viewer_data=";

} // namespace

FileGolden FileGolden::read(const QString &kind, const QString &name,
                            const QMap<QString, QString> &placeholders)
{
    FileGolden golden;
    golden.path = qEnvironmentVariable("SLVN_TEST_SOURCE_DIR")
                  + QStringLiteral("/tests/connect/viewers/golden/%1/%2").arg(kind, name);
    QFile file(golden.path);
    if (!file.open(QIODevice::ReadOnly)) {
        golden.error = QStringLiteral("cannot read the golden file %1 (SLVN_TEST_SOURCE_DIR)")
                           .arg(golden.path);
        return golden;
    }
    QByteArray text = file.readAll();
    // Runs on the whole text before it is split, one key after another in key order, so a value
    // may itself contain a later key's placeholder. A placeholder without a value stays as
    // written.
    for (auto it = placeholders.cbegin(); it != placeholders.cend(); ++it)
        text.replace("${" + it.key().toUtf8() + "}", it.value().toUtf8());
    QString current = QStringLiteral("file");
    QByteArray content;
    // Text ending in a newline splits into one empty piece too many: "a\nb\n" gives three pieces
    // but has two newlines, so two are kept. A last line without a newline is dropped, so a golden
    // file must end with one.
    for (const QByteArray &line : text.split('\n').mid(0, text.count('\n'))) {
        if (line.startsWith("--- ")) {
            golden.parts.insert(current, content);
            current = QString::fromUtf8(line.mid(4));
            content.clear();
            continue;
        }
        content += line + '\n';
    }
    golden.parts.insert(current, content);
    return golden;
}

bool FileGolden::isEnciphered() const
{
    return parts.contains(QStringLiteral("plain"));
}

QString FileGolden::firstDifference(const QString &what, const QByteArray &expected,
                                    const QByteArray &actual)
{
    if (expected == actual)
        return QString();
    const QList<QByteArray> want = expected.split('\n');
    const QList<QByteArray> got = actual.split('\n');
    for (int i = 0; i < qMax(want.size(), got.size()); ++i) {
        if (want.value(i) != got.value(i) || i >= want.size() || i >= got.size())
            return QStringLiteral("%1, line %2: expected \"%3\", got \"%4\"")
                .arg(what)
                .arg(i + 1)
                .arg(i < want.size() ? QString::fromUtf8(want.at(i)) : QStringLiteral("<end>"),
                     i < got.size() ? QString::fromUtf8(got.at(i)) : QStringLiteral("<end>"));
    }
    return QStringLiteral("%1 differs").arg(what);
}

QByteArray FileGolden::decode(const QByteArray &fileData, QString *error)
{
    if (!fileData.startsWith(containerKey) || !fileData.endsWith('\n')
        || fileData.count('\n') != 1) {
        if (error)
            *error = QStringLiteral("not one line \"slvn_viewer_data=<container>\": %1")
                         .arg(QString::fromUtf8(fileData.left(80)));
        return QByteArray();
    }
    // The pair holds the payload and an error text; an empty error means success, so an empty
    // payload alone is no failure.
    const QPair<QByteArray, QString> decrypted =
        ParamsCipher::decrypt(fileData.mid(containerKey.size()).chopped(1));
    if (!decrypted.second.isEmpty()) {
        if (error)
            *error = QStringLiteral("the container does not decode: %1").arg(decrypted.second);
        return QByteArray();
    }
    return decrypted.first;
}

// A part the golden lacks counts as empty, so without a "log" part the log copy must be empty. The
// log is compared only once the file matches.
QString FileGolden::comparePlain(const QByteArray &fileData, const QByteArray &logFileData) const
{
    QString difference = firstDifference(path + QStringLiteral(" (file)"),
                                         parts.value(QStringLiteral("file")), fileData);
    if (difference.isEmpty())
        difference = firstDifference(path + QStringLiteral(" (log)"),
                                     parts.value(QStringLiteral("log")), logFileData);
    return difference;
}

QString FileGolden::compareDecoded(const QByteArray &fileData) const
{
    QString problem;
    const QByteArray plain = decode(fileData, &problem);
    if (!problem.isEmpty())
        return path + QStringLiteral(": ") + problem;
    return firstDifference(path + QStringLiteral(" (plain)"), parts.value(QStringLiteral("plain")),
                           plain);
}

QString FileGolden::compareEnciphered(const QByteArray &fileData, const QByteArray &logFileData,
                                      const QByteArray &unencryptedLogFileData) const
{
    // ${CONTAINER} has to survive read() unreplaced, so it must not be among the placeholders
    // passed there.
    if (parts.value(QStringLiteral("file")) != containerKey + "${CONTAINER}\n")
        return path + QStringLiteral(": the file part is not \"slvn_viewer_data=${CONTAINER}\"");
    if (logFileData != fileData)
        return QStringLiteral("the log copy of an enciphered file is not the file");
    QString difference = compareDecoded(fileData);
    if (difference.isEmpty())
        difference =
            firstDifference(path + QStringLiteral(" (unencrypted log)"),
                            parts.value(QStringLiteral("unencrypted log")), unencryptedLogFileData);
    return difference;
}

QString FileGolden::checkTmpFile(const QString &path, const QString &program, const QString &ending,
                                 const QByteArray &data)
{
    const QRegularExpression name(QStringLiteral("^%1/%2-[A-Za-z0-9]{6}%3$")
                                      .arg(QRegularExpression::escape(QDir::tempPath()),
                                           QRegularExpression::escape(program),
                                           QRegularExpression::escape(ending)));
    if (!name.match(path).hasMatch())
        return QStringLiteral("the file \"%1\" is not named %2/%3-XXXXXX%4")
            .arg(path, QDir::tempPath(), program, ending);
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("the file \"%1\" is not there").arg(path);
    // 07777 also covers the set-user-ID, set-group-ID and sticky bits, so 0600 must be the full
    // mode; the message prints it in octal, 0644 as 644.
    if ((status.st_mode & 07777) != 0600)
        return QStringLiteral("the file \"%1\" has the mode %2, not 600")
            .arg(path)
            .arg(status.st_mode & 07777, 0, 8);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.readAll() != data)
        return QStringLiteral("the file \"%1\" does not hold what was prepared").arg(path);
    return QString();
}
