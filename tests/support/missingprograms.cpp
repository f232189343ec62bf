/*
 * Filters out empty fixture reports before joining, so no stray comma appears, and looks up each
 * needed program separately, so one that a fixture also reports is listed twice.
 */
#include "missingprograms.h"

#include <QStandardPaths>

QString missingPrograms(const QStringList &fixtureReports, const QList<NeededProgram> &needed)
{
    QStringList missing;
    for (const QString &report : fixtureReports) {
        if (!report.isEmpty())
            missing << report;
    }
    for (const NeededProgram &program : needed) {
        if (QStandardPaths::findExecutable(program.program).isEmpty())
            missing
                << QStringLiteral("%1 (Debian package %2)").arg(program.program, program.package);
    }
    return missing.join(QStringLiteral(", "));
}
