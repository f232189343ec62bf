#ifndef LOGCAPTURE_H
#define LOGCAPTURE_H

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Starts the process logger the way the application does (CLI mode, every level of the
// application's mask plus debug) writing into a log file in a temporary folder, and stops it
// again when destroyed. Tests read back what reached the log, for example to prove a secret
// never did. Only one capture may be alive at a time.
class LogCapture
{
public:
    LogCapture();
    // Writes at `filePath` instead (its folder is made when missing), for flows that read the
    // client's log where the application keeps it.
    explicit LogCapture(const QString &filePath);
    ~LogCapture();

    bool isValid() const;
    QString filePath() const;
    QByteArray contents() const;
    // The records written so far, each without its logger prefix and final line feed; the lines
    // of a record of several stand joined by line feeds, without the tab that folds them.
    QStringList lines() const;
    // Records containing `text`, without their prefixes, as lines() gives them.
    QStringList linesContaining(const QString &text) const;
    // The records written at `level` ("CRITICAL", "ERROR", "WARNING", "INFO", "DEBUG"), as
    // lines() gives them.
    QStringList linesAtLevel(const QString &level) const;
    // Each of `secrets` that reached the log, with the lines that show it; empty when none did.
    QStringList leakedSecrets(const QStringList &secrets) const;
    // The tasks of `className` ("TaskRequestLogout") that the log shows started and not yet
    // finished, by their names in the log ("TaskRequestLogout(<id>)"). A task nobody waits for
    // deletes itself when it finishes; a test waits for this list to empty before it ends, or the
    // task outlives it.
    QStringList unfinishedTasks(const QString &className) const;

private:
    QTemporaryDir dir;
    QString path;
    bool valid = false;

    Q_DISABLE_COPY(LogCapture)
};

#endif // LOGCAPTURE_H
