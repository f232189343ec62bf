#ifndef TECHINFOARCHIVE_H
#define TECHINFOARCHIVE_H

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

class QDir;

namespace YAML {
class Node;
}

// What the collection job needs, copied so that it reads nothing of the task from its thread.
struct TechInfoCollectParams
{
    QString folderPath;
    QDateTime startTime;
    // seconds east of UTC of startTime
    int utcOffset = 0;
    QString clientLogFile;
};

// How writing the archive ended; anything but Written leaves no archive worth sending.
enum class TechInfoArchiveOutcome {
    Written,
    Failed,
    Cancelled,
};

// Writes "ApplicationInfo.yml", "EnvironmentList.yml", "ApplicationList.yml" and the copies of
// the logs into the folder. Gives way to an interruption request of the current thread between
// its stages.
void collectTechInfo(TechInfoCollectParams params);

// Packs the folder into a zip archive whose entries all lie under the folder's name. A failure
// removes the archive it had begun; a cancelled one is left to the caller.
TechInfoArchiveOutcome compressFolder(const QString &folderPath, const QString &zipFilePath);

// The start time as support reads it, with the offset as sign, hours and minutes.
QString techInfoDateTime(const QDateTime &startTime, int utcOffset);

// The value an environment variable gets in the archive: "*****" for a secret name, and in any
// other value the password of a URL's user information masked.
QString maskEnvironmentValue(const QString &name, const QString &value);

// The log and its rotated backups ".1" to ".3".
QStringList logFileNames(const QString &fileName);

// Folders before their contents, each ending in "/"; false when interrupted.
bool listFolderRecursive(const QDir &dir, QStringList &list, const QString &prefix);

// Copies the plain files of `from` that match the filters (no hidden files, no sub-folders)
// into `to`, created when missing. Fails on a target that already exists.
bool copyTechInfoDir(const QString &from, const QString &to, const QStringList &nameFilters);

// Writes a file readable by the user alone (0600), created with that mode so that it is never
// readable by others while it is filled. Never follows a symbolic link.
bool writeTechInfoFile(const QByteArray &data, const QString &path);
bool writeTechInfoFile(const YAML::Node &node, const QString &path);

// Creates the task's folder under the organisation folder, both readable by the user alone.
// Refuses an organisation folder that another user could have placed or could change, and a
// task folder that already exists, so that nothing collected is exposed or redirected.
bool createTechInfoFolder(const QString &organisationPath, const QString &folderPath);

#endif // TECHINFOARCHIVE_H
