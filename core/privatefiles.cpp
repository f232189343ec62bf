#include "privatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString absoluteClean(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The path itself and each folder above it, the top first ("/a", "/a/b", "/a/b/c").
QStringList pathsDownTo(const QString &path)
{
    QStringList paths;
    int slash = path.indexOf(QLatin1Char('/'), 1);
    while (slash > 0) {
        paths.append(path.left(slash));
        slash = path.indexOf(QLatin1Char('/'), slash + 1);
    }
    paths.append(path);
    return paths;
}

// Creates each missing folder down to `folder`. A folder made here gets exactly FolderMode: a
// umask as 0277 would leave even its owner without the right to write into it.
bool createMissingFolders(const QString &folder)
{
    for (const QString &path : pathsDownTo(folder)) {
        const QByteArray name = QFile::encodeName(path);
        struct stat info;
        if (::lstat(name.constData(), &info) == 0)
            continue;
        if (errno != ENOENT)
            return false;
        if (::mkdir(name.constData(), PrivateFiles::FolderMode) != 0) {
            // made by someone else in the meantime: taken as it is, as an existing one would be
            if (errno == EEXIST)
                continue;
            return false;
        }
        ::chmod(name.constData(), PrivateFiles::FolderMode);
    }
    struct stat info;
    return ::stat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool narrowOpen(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return false;
    if (info.st_uid != ::geteuid() || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
        return true;
    const mode_t mode = info.st_mode & 07777;
    if ((mode & 077) == 0)
        return true;
    return ::fchmod(fd, mode & ~mode_t(077)) == 0;
}

} // namespace

bool PrivateFiles::makeFolder(const QString &folder, const QString &ownedFrom)
{
    const QString target = absoluteClean(folder);
    if (!createMissingFolders(target))
        return false;
    const QString root = ownedFrom.isEmpty() ? target : absoluteClean(ownedFrom);
    const bool below = target == root || target.startsWith(root + QLatin1Char('/'));
    bool narrowed = true;
    for (const QString &path : pathsDownTo(target)) {
        if (path == target || (below && path.size() >= root.size()))
            narrowed = narrow(path) && narrowed;
    }
    return narrowed;
}

bool PrivateFiles::makeFile(const QString &file)
{
    const QString target = absoluteClean(file);
    if (!createMissingFolders(QFileInfo(target).absolutePath()))
        return false;
    const QByteArray name = QFile::encodeName(target);
    const int fd =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FileMode);
    if (fd >= 0) {
        const bool exact = ::fchmod(fd, FileMode) == 0;
        ::close(fd);
        return exact;
    }
    if (errno != EEXIST)
        return false;
    struct stat info;
    return narrow(target) && ::lstat(name.constData(), &info) == 0 && !S_ISLNK(info.st_mode);
}

bool PrivateFiles::narrow(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // Through a descriptor, so that what is checked is what is changed.
    const int fd =
        ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        const bool narrowed = narrowOpen(fd);
        ::close(fd);
        return narrowed;
    }
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
        return true;
    if (errno != EACCES)
        return false;
    // A file of ours that its owner may not read: its rights are changed by name.
    struct stat info;
    if (::lstat(name.constData(), &info) != 0)
        return errno == ENOENT;
    if (info.st_uid != ::geteuid() || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
        || (info.st_mode & 077) == 0)
        return true;
    return ::chmod(name.constData(), (info.st_mode & 07777) & ~mode_t(077)) == 0;
}
