/*
 * Runs a program to its end, blocking the caller, and folds a failed start, a timeout, a crash and
 * a nonzero exit code into one false result.
 */
#include "toolrun.h"

#include <QProcess>

bool runTool(const QString &program, const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    process.start(program, arguments);
    const bool ran = process.waitForFinished(120000);
    if (!ran || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("%s %s failed (is it installed?): %s", qPrintable(program),
                 qPrintable(arguments.join(QLatin1Char(' '))),
                 process.readAllStandardError().constData());
        return false;
    }
    // Written only on success.
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}
