#ifndef MISSINGPROGRAMS_H
#define MISSINGPROGRAMS_H

#include <QList>
#include <QString>
#include <QStringList>

// A program a test starts itself, and the Debian package that brings it.
struct NeededProgram
{
    QString program;
    QString package;
};

// What a test that starts real components lacks: the fixtures' own reports (their
// missingPrograms(), empty when complete), then each of `needed` not on PATH as
// "program (Debian package p)", joined by ", "; empty when nothing is missing.
//
//   const QString missing = missingPrograms({ShadowRdpServer::missingPrograms()},
//                                           {{"remote-viewer", "virt-viewer"}});
//   if (!missing.isEmpty())
//       QFAIL(qPrintable("this test needs programs that are missing: " + missing));
QString missingPrograms(const QStringList &fixtureReports, const QList<NeededProgram> &needed = {});

#endif // MISSINGPROGRAMS_H
