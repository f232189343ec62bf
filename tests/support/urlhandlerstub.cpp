/*
 * Puts a small shell script named xdg-open in a temporary folder, places that folder at the front
 * of PATH and reads back what the script wrote down. The constructor does all the setup and stops
 * at the first problem, leaving its text in the error that isValid() tests. The record file is the
 * one link between the script's processes and urls().
 */
#include "urlhandlerstub.h"

#include <QDir>
#include <QFile>

UrlHandlerStub::UrlHandlerStub()
    : dir(QDir::tempPath() + QStringLiteral("/slvn-urlhandler-XXXXXX"))
{
    // Saved before the first early return, because the destructor restores these values even when
    // the setup failed.
    savedPath = qgetenv("PATH");
    hadBrowser = qEnvironmentVariableIsSet("BROWSER");
    savedBrowser = qgetenv("BROWSER");
    hadDefaultBrowser = qEnvironmentVariableIsSet("DEFAULT_BROWSER");
    savedDefaultBrowser = qgetenv("DEFAULT_BROWSER");
    if (!dir.isValid()) {
        error = QStringLiteral("no temporary folder for the URL handler stand-in");
        return;
    }
    recordPath = dir.filePath(QStringLiteral("opened.txt"));
    if (!QDir(dir.path()).mkpath(QStringLiteral("bin"))) {
        error = QStringLiteral("cannot make %1/bin").arg(dir.path());
        return;
    }
    QFile script(dir.filePath(QStringLiteral("bin/xdg-open")));
    if (!script.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot write %1").arg(script.fileName());
        return;
    }
    // The path stands in single quotes in the script, so a quote inside it must close the string,
    // add an escaped quote and reopen it: a'b becomes a'\''b.
    QByteArray quoted = QFile::encodeName(recordPath);
    quoted.replace('\'', "'\\''");
    script.write("#!/bin/sh\nfor argument in \"$@\"; do\n    printf '%s\\n' \"$argument\" >> '"
                 + quoted + "'\ndone\n");
    // Closing writes out the buffered text, so the script is complete before it becomes
    // executable.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!QFile::exists(QStringLiteral("/bin/sh"))) {
        error = QStringLiteral("the URL handler stand-in needs /bin/sh");
        return;
    }
    // The environment changes last, once the script is in place. The old PATH stays behind the new
    // folder, so other programs are still found.
    qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("bin"))) + ':' + savedPath);
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
}

UrlHandlerStub::~UrlHandlerStub()
{
    qputenv("PATH", savedPath);
    if (hadBrowser)
        qputenv("BROWSER", savedBrowser);
    if (hadDefaultBrowser)
        qputenv("DEFAULT_BROWSER", savedDefaultBrowser);
}

bool UrlHandlerStub::isValid() const
{
    return error.isEmpty();
}

QString UrlHandlerStub::errorString() const
{
    return error;
}

// No record file means nothing was opened yet, which gives an empty list. The script ends each
// line with a line break, so "a\nb\n" splits into "a", "b" and an empty piece that is dropped.
QStringList UrlHandlerStub::urls() const
{
    QFile record(recordPath);
    if (!record.open(QIODevice::ReadOnly))
        return QStringList();
    QStringList lines = QString::fromUtf8(record.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The script appends with >>, which creates the file again at the next URL.
void UrlHandlerStub::clear()
{
    QFile::remove(recordPath);
}
