#include "settingsfile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>

SettingsFile::SettingsFile()
    : hadConfigHome(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    , savedConfigHome(qgetenv("XDG_CONFIG_HOME"))
{
    QCoreApplication::setApplicationName(QStringLiteral("Selvarine Client"));
    QCoreApplication::setOrganizationName(QStringLiteral("VELQA"));
    if (!dir.isValid())
        return;
    // The folder is the user's configuration home. QSettings takes that path from the
    // environment only once per process, so later fixtures of the same process also point the
    // user scope at their folder explicitly.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
}

SettingsFile::~SettingsFile()
{
    // Nothing may write beside the temporary folder once it is gone.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       dir.path() + QStringLiteral("/gone"));
    if (hadConfigHome)
        qputenv("XDG_CONFIG_HOME", savedConfigHome);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

bool SettingsFile::isValid() const
{
    return dir.isValid();
}

QString SettingsFile::path() const
{
    return dir.filePath(QStringLiteral("VELQA/Selvarine Client.ini"));
}

bool SettingsFile::exists() const
{
    return QFile::exists(path());
}

bool SettingsFile::write(const QByteArray &contents)
{
    QDir().mkpath(dir.filePath(QStringLiteral("VELQA")));
    QFile file(path());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (file.write(contents) != contents.size() || !file.flush())
        return false;
    // QSettings reads the file again only when its size or modification time changed; two
    // writes of the same size within one tick of the file system's clock look unchanged to it.
    // Each write gets a time of its own (after the flush, which would set the time again).
    static QDateTime last;
    QDateTime stamp = QDateTime::currentDateTimeUtc();
    if (last.isValid() && stamp <= last.addMSecs(10))
        stamp = last.addMSecs(11);
    last = stamp;
    return file.setFileTime(stamp, QFileDevice::FileModificationTime);
}

QByteArray SettingsFile::read() const
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QStringList SettingsFile::section(const QString &name) const
{
    QStringList lines;
    bool inside = false;
    const QString header = QLatin1Char('[') + name + QLatin1Char(']');
    for (const QString &raw : QString::fromUtf8(read()).split(QLatin1Char('\n'))) {
        const QString text = raw.trimmed();
        if (text.isEmpty())
            continue;
        if (text.startsWith(QLatin1Char('['))) {
            inside = text == header;
            continue;
        }
        if (inside)
            lines.append(text);
    }
    return lines;
}

QString SettingsFile::line(const QString &sectionName, const QString &key) const
{
    for (const QString &text : section(sectionName)) {
        if (text.startsWith(key + QLatin1Char('=')))
            return text;
    }
    return QString();
}
