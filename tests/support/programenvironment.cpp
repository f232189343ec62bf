/*
 * Builds the environment in three steps on a copy of the test's own: inherited variables are taken
 * out, the private folders are made, and the variables that point to them are set.
 */
#include "programenvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

QProcessEnvironment programEnvironment(const QTemporaryDir &root, const QString &display,
                                       const QString &busAddress)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing entries does not disturb the loop.
    for (const QString &name : environment.keys()) {
        // LC_ variables and LANGUAGE take precedence over LANG, so the C.UTF-8 set below would not
        // hold with them.
        if (name.startsWith(QLatin1String("SLVN_")) || name.startsWith(QLatin1String("LC_"))
            || name == QLatin1String("LANGUAGE") || name == QLatin1String("FONTCONFIG_FILE"))
            environment.remove(name);
    }
    for (const char *folder : {"home", "config", "run", "tmp"}) {
        const QString path = root.filePath(QString::fromLatin1(folder));
        QDir().mkpath(path);
        // mkpath() leaves the mode to the umask, while a runtime folder must be open to its owner
        // alone.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                        | QFileDevice::ExeOwner);
    }
    environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("run")));
    environment.insert(QStringLiteral("TMPDIR"), root.filePath(QStringLiteral("tmp")));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    return environment;
}
