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

// The value an environment variable gets in the archive: the one masking's value under its name
// ("*****" for a secret name, a "*_proxy" variable's address without its user information), and
// no workplace link with its ticket and scrambler.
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

// Where a task's files are collected.
struct TechInfoFolder
{
    // the task's folder, readable by the user alone; empty when none could be made
    QString path;
    // a folder made for this task alone around `path`, to be removed with it; empty when the
    // task folder lies where it was asked for
    QString freshParent;
};

// Creates the task's folder, named as `folderPath` says, readable by the user alone: at
// `folderPath`, under the organisation folder, when that is a folder of this user's own that
// nobody else can change (then narrowed to the user alone). An organisation folder that another
// user made or could change, a link or a file in its place, or a task folder that already
// exists is never used: the task folder then lies in a fresh folder of the user's own beside it,
// so that nothing collected is exposed or redirected, and nobody can keep the user from
// collecting.
TechInfoFolder createTechInfoFolder(const QString &organisationPath, const QString &folderPath);

#endif // TECHINFOARCHIVE_H
