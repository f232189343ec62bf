/*
 * Pipes text through a bzip2 child process and encodes what comes back.
 */
#include "brokerpacking.h"

#include <QProcess>

QString packForBroker(const QByteArray &text)
{
    QProcess bzip2;
    bzip2.start(QStringLiteral("bzip2"), {QStringLiteral("-c")});
    if (!bzip2.waitForStarted(5000))
        return QString();
    bzip2.write(text);
    // bzip2 finishes only once it sees the end of its input.
    bzip2.closeWriteChannel();
    if (!bzip2.waitForFinished(10000) || bzip2.exitCode() != 0)
        return QString();
    return QString::fromLatin1(bzip2.readAllStandardOutput().toBase64());
}
