// The settings file as a user may have edited it: any bytes as the ini file, read at start-up
// (migration, the global values, every saved server), then one change of a loaded server written
// through to the file.

#include "fuzzsupport.h"
#include "server.h"
#include "servers.h"
#include "settings.h"
#include "settings_p.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

namespace {

// Every change is written out and synced; in memory that costs little.
QTemporaryDir &folder()
{
    static const QString shared = QStringLiteral("/dev/shm");
    static QTemporaryDir dir(QFileInfo(shared).isWritable()
                                 ? shared + QStringLiteral("/selvarine-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/selvarine-fuzz-XXXXXX"));
    return dir;
}

QString filePath()
{
    return folder().filePath(QStringLiteral("VELQA/Selvarine Client.ini"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::startApplication();
    QCoreApplication::setApplicationName(QStringLiteral("Selvarine Client"));
    QCoreApplication::setOrganizationName(QStringLiteral("VELQA"));
    QDir(folder().path()).mkpath(QStringLiteral("VELQA"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder().path());
    // A kept password that names the Secret Service must fail at once, not wait for a bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            QFile::encodeName(QStringLiteral("unix:path=")
                              + folder().filePath(QStringLiteral("no-bus"))));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        QFile file(filePath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
        // The settings layer keeps parsed files while their size and time stay the same; a
        // new time for every input makes each one read afresh.
        static qint64 stamp = 1000000000000;
        stamp += 1000;
        file.setFileTime(QDateTime::fromMSecsSinceEpoch(stamp), QFileDevice::FileModificationTime);
    }

    Settings settings;
    Settings::prepare();
    settings.getLanguage();
    settings.getStyle();
    settings.isSecureStorage();
    settings.getTicketHeartbeatTimeout();
    settings.getServersOrder();
    settings.getWorkplacesViewMode();
    settings.getGeometry(Settings::mainWindowGroup());

    Servers registry;
    SettingsPrivate::get(&settings)->load(&registry);
    if (!registry.getServers().isEmpty()) {
        Server *server = registry.getServers().first();
        server->setComment(server->getComment() + QStringLiteral(" (edited)"));
        FUZZ_CHECK(QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("VELQA"),
                             QStringLiteral("Selvarine Client"))
                       .value(Settings::serversGroup() + QLatin1Char('/') + server->getId()
                              + QLatin1Char('/') + Settings::serverComment())
                       .toString()
                   == server->getComment().left(Settings::getTextEditMaxLength()));
    }
    return 0;
}
