#ifndef SETTINGSFILE_H
#define SETTINGSFILE_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The client's ini settings file in a fresh temporary folder, which serves as XDG_CONFIG_HOME:
// while the object lives, every QSettings of the user scope that the process opens lands there. The
// application and organisation names are set as the client sets them, so the file has its real
// name.
class SettingsFile
{
public:
    SettingsFile();
    ~SettingsFile();

    bool isValid() const;
    QString path() const;
    bool exists() const;

    // Replaces the file's bytes.
    bool write(const QByteArray &contents);
    QByteArray read() const;
    // The lines of one [section] of the raw file, in file order, without blank lines.
    QStringList section(const QString &name) const;
    // The raw line of `key` (as written in the file, e.g. "id\\Port") in `section`, or a null
    // text when the file has no such key.
    QString line(const QString &section, const QString &key) const;

private:
    QTemporaryDir dir;
    bool hadConfigHome;
    QByteArray savedConfigHome;
};

#endif // SETTINGSFILE_H
