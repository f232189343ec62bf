#include "touchmemorystate.h"

#include "passtypewrapper.h"
#include "touchmemory_p.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

bool decide(const QString &library, bool wanted, QString *error)
{
    static bool decided = false;
    if (decided) {
        if (error)
            *error = QStringLiteral("the touch-memory library was already looked for in this "
                                    "process");
        return false;
    }
    decided = true;

    QTemporaryDir dir;
    if (!dir.isValid()) {
        if (error)
            *error = QStringLiteral("no temporary folder for the vendor configuration");
        return false;
    }
    const QString winnet = dir.filePath(QStringLiteral("winnetlinux.cfg"));
    if (!library.isEmpty()) {
        QFile file(winnet);
        if (!file.open(QIODevice::WriteOnly)) {
            if (error)
                *error = QStringLiteral("cannot write %1").arg(winnet);
            return false;
        }
        file.write("[WINNET_LIB_PATHNAME] = " + QFile::encodeName(library) + "\n");
    }
    TouchMemoryConfig::setFilesForTesting(winnet, dir.filePath(QStringLiteral("none.cfg")));
    const bool loaded = PassTypeWrapper::instance()->isWinnetLoaded();
    TouchMemoryConfig::resetFiles();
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
    return decide(library, true, error);
}

bool TouchMemoryState::useNoLibrary(QString *error)
{
    return decide(QString(), false, error);
}
