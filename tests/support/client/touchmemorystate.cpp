/*
 * Settles which vendor libraries PassTypeWrapper finds in a test process. The public methods all
 * go through decide(), which writes temporary configuration files, points TouchMemoryConfig at
 * them, asks the wrapper for its result and compares that with what the caller wanted.
 */
#include "touchmemorystate.h"

#include "passtypewrapper.h"
#include "touchmemory_p.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// Writes "<key> = <library>" into `path`; nothing for no library.
bool writeConfig(const QString &path, const QByteArray &key, const QString &library, QString *error)
{
    // No file is created in this case, so the path handed on names one that does not exist.
    if (library.isEmpty())
        return true;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    file.write(key + " = " + QFile::encodeName(library) + "\n");
    return true;
}

bool decide(const QString &library, bool wanted, const QString &vitamin, QString *error)
{
    static bool decided = false;
    if (decided) {
        if (error)
            *error = QStringLiteral("the touch-memory library was already looked for in this "
                                    "process");
        return false;
    }
    // Set before the work starts, so a failed try counts as well: a test program gets one choice
    // of libraries per process.
    decided = true;

    // Has to live until the wrapper has read the files; the folder is deleted on return.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        if (error)
            *error = QStringLiteral("no temporary folder for the vendor configuration");
        return false;
    }
    const QString winnet = dir.filePath(QStringLiteral("winnetlinux.cfg"));
    const QString vitaminConfig = dir.filePath(QStringLiteral("vitaminlclient.cfg"));
    if (!writeConfig(winnet, "[WINNET_LIB_PATHNAME]", library, error)
        || !writeConfig(vitaminConfig, "[VITAMIN_CLIENT_FREERDP_LIB_PATHNAME]", vitamin, error))
        return false;
    // The wrapper is asked while the temporary files are in force, and they are reset before a
    // check below can return.
    TouchMemoryConfig::setFilesForTesting(winnet, vitaminConfig);
    const bool loaded = PassTypeWrapper::instance()->isWinnetLoaded();
    const bool vitaminFound = PassTypeWrapper::instance()->isVitaminFound();
    TouchMemoryConfig::resetFiles();
    if (vitaminFound != !vitamin.isEmpty()) {
        if (error)
            *error = vitamin.isEmpty()
                         ? QStringLiteral("a Vitamin library was found although none was named")
                         : QStringLiteral("%1 is not found as the Vitamin library").arg(vitamin);
        return false;
    }
    if (loaded != wanted) {
        if (error)
            *error = wanted ? QStringLiteral("%1 does not load as the vendor library").arg(library)
                            : QStringLiteral("a vendor library loaded although none was named");
        return false;
    }
    return true;
}

} // namespace

bool TouchMemoryState::useLibrary(const QString &library, QString *error)
{
    return decide(library, true, QString(), error);
}

bool TouchMemoryState::useNoLibrary(QString *error)
{
    return decide(QString(), false, QString(), error);
}

bool TouchMemoryState::useLibraries(const QString &winnet, const QString &vitamin, QString *error)
{
    // An empty `winnet` means that no vendor library may load; `vitamin` is checked independently
    // of it.
    return decide(winnet, !winnet.isEmpty(), vitamin, error);
}
