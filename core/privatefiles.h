#ifndef PRIVATEFILES_H
#define PRIVATEFILES_H

#include <QString>

// Files and folders that hold what is the user's alone: the settings file with its kept
// passwords, the logs with tickets and user names, the cached pictures. They are made readable by
// their owner only (folders 0700, files 0600) whatever the process's umask, and one that an older
// run left wider is narrowed. Only what belongs to this user is ever changed, and a symbolic
// link is never followed to change what it points at: a machine may have other users.
class PrivateFiles
{
public:
    static constexpr int FolderMode = 0700;
    static constexpr int FileMode = 0600;

    // Makes `folder` with every missing folder above it, each FolderMode. The existing folders
    // from `ownedFrom` (an ancestor of `folder`; empty for `folder` alone) down to `folder` are
    // the program's own: those of this user lose their group and other rights. True when
    // `folder` is a folder afterwards.
    static bool makeFolder(const QString &folder, const QString &ownedFrom = QString());

    // Makes an empty `file` with FileMode, and its missing folders with FolderMode, unless it
    // exists; an existing one is narrowed. True when `file` exists afterwards and is no link.
    static bool makeFile(const QString &file);

    // `path`, a file or a folder of this user, loses its group and other rights; anything else (a
    // link, another user's, nothing at all) stays as it is. False only when a change was due and
    // failed.
    static bool narrow(const QString &path);
};

#endif // PRIVATEFILES_H
