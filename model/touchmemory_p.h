#ifndef TOUCHMEMORY_P_H
#define TOUCHMEMORY_P_H

#include <QString>

#include <cstddef>

// Where the vendors' configuration files are looked for. Only tests point these elsewhere, to
// configuration files naming libraries they built; the client always reads the fixed paths.
namespace TouchMemoryConfig {

QString winnetFile();
QString vitaminFile();

void setFilesForTesting(const QString &winnetFile, const QString &vitaminFile);
void resetFiles();

// Sees every buffer of a vendor call just before it is freed, so that tests can check that no
// password is left behind in released memory. Null by default.
using BufferReleaseObserver = void (*)(const char *buffer, size_t size);
void setBufferReleaseObserverForTesting(BufferReleaseObserver observer);

} // namespace TouchMemoryConfig

#endif // TOUCHMEMORY_P_H
