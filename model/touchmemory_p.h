#ifndef TOUCHMEMORY_P_H
#define TOUCHMEMORY_P_H

#include <QString>

// Where the vendors' configuration files are looked for. Only tests point these elsewhere, to
// configuration files naming libraries they built; the client always reads the fixed paths.
namespace TouchMemoryConfig {

QString winnetFile();
QString vitaminFile();

void setFilesForTesting(const QString &winnetFile, const QString &vitaminFile);
void resetFiles();

} // namespace TouchMemoryConfig

#endif // TOUCHMEMORY_P_H
