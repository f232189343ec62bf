/*
 * Sends the process's logger to a file and reads that file back as records for tests to search.
 * The logger calls take no handle, so captures share one logger and should not overlap: the
 * constructor resets and starts it, the destructor shuts it down. Each query reads the file again
 * and so sees what was written up to then; contents() gives the raw bytes, and the line queries
 * build on the records split from them.
 */
#include "logcapture.h"

#include "logs_cli.h"
#include "logs_cli_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

LogCapture::LogCapture()
    : LogCapture(QString())
{
}

LogCapture::LogCapture(const QString &filePath)
{
    reset_logger_state();
    // The temporary folder must exist even when the caller names a file elsewhere.
    if (!dir.isValid())
        return;
    path = filePath.isEmpty() ? dir.filePath(QStringLiteral("logs/client.log")) : filePath;
    if (!filePath.isEmpty() && !QDir().mkpath(QFileInfo(filePath).absolutePath()))
        return;
    const QByteArray nativePath = QFile::encodeName(path);
    log_params params;
    // Fills in the whole structure, so it has to come before the fields set below.
    get_default_log_params(&params);
    params.path = nativePath.constData();
    params.mask = 2071 | LOG_LEVEL_DEBUG;
    params.cli_mode = 1;
    params.echo_stdout = 0;
    // The logger copies the path, so the local buffer may go.
    valid = init_logger(&params) == 0;
}

LogCapture::~LogCapture()
{
    deinit_logger();
    reset_logger_state();
}

bool LogCapture::isValid() const
{
    return valid;
}

QString LogCapture::filePath() const
{
    return path;
}

QByteArray LogCapture::contents() const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

namespace {

// The records of a log, each with its first line and, joined by line feeds, the further lines of
// its own that begin with a tab.
QStringList recordsOf(const QByteArray &contents)
{
    QStringList records;
    // Example: "one", "<tab>two", "three" give two records, "one\ntwo" and "three". Empty lines
    // are dropped, and a tabbed line with no record before it becomes a record itself.
    for (const QByteArray &line : contents.split('\n')) {
        if (line.startsWith('\t') && !records.isEmpty())
            records.last() += QLatin1Char('\n') + QString::fromUtf8(line.mid(1));
        else if (!line.isEmpty())
            records << QString::fromUtf8(line);
    }
    return records;
}

} // namespace

QStringList LogCapture::lines() const
{
    // Cuts "[a] [PID:12] [b] text" down to "text". A record without this beginning stays whole.
    static const QRegularExpression prefix(
        QStringLiteral("^\\[[^\\]]*\\] \\[PID:\\d+\\] \\[[^\\]]*\\] "));
    QStringList result;
    for (QString record : recordsOf(contents()))
        result << record.remove(prefix);
    return result;
}

// Example: Job(1) and Job(2) start and Job(1) finishes, which leaves "Job(2)". One finish removes
// all earlier starts with the same text.
QStringList LogCapture::unfinishedTasks(const QString &className) const
{
    const QRegularExpression step(QStringLiteral("^(%1\\([^)]*\\)): TASK (STARTING|FINISHED)")
                                      .arg(QRegularExpression::escape(className)));
    QStringList running;
    for (const QString &line : lines()) {
        const QRegularExpressionMatch match = step.match(line);
        if (!match.hasMatch())
            continue;
        if (match.captured(2) == QLatin1String("STARTING"))
            running << match.captured(1);
        else
            running.removeAll(match.captured(1));
    }
    return running;
}

// Searches the text after the prefix, with case, and returns whole records including their further
// lines.
QStringList LogCapture::linesContaining(const QString &text) const
{
    QStringList result;
    for (const QString &line : lines()) {
        if (line.contains(text))
            result << line;
    }
    return result;
}

QStringList LogCapture::linesAtLevel(const QString &level) const
{
    // The level must fill its brackets exactly; escaping makes its characters count literally.
    const QRegularExpression prefix(QStringLiteral("^\\[[^\\]]*\\] \\[PID:\\d+\\] \\[%1\\] ")
                                        .arg(QRegularExpression::escape(level)));
    QStringList result;
    for (const QString &record : recordsOf(contents())) {
        const QRegularExpressionMatch match = prefix.match(record);
        if (match.hasMatch())
            result << record.mid(match.capturedLength());
    }
    return result;
}

// Searches the raw bytes, so a secret inside a prefix is found too, though then no line follows
// its colon. Pass no empty string: every text contains it.
QStringList LogCapture::leakedSecrets(const QStringList &secrets) const
{
    const QByteArray written = contents();
    QStringList leaks;
    for (const QString &secret : secrets) {
        if (written.contains(secret.toUtf8()))
            leaks << secret + QStringLiteral(": ")
                         + linesContaining(secret).join(QLatin1Char('\n'));
    }
    return leaks;
}
