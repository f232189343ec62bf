#ifndef TOOLRUN_H
#define TOOLRUN_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs a tool of the system (unzip, python3) to check what a test produced; false, with a
// warning naming it, when it failed or is missing. `output` receives its standard output.
bool runTool(const QString &program, const QStringList &arguments, QByteArray *output = nullptr);

#endif // TOOLRUN_H
