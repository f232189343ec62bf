/*
 * Reads permission bits without following a final link, and swaps the process umask for the
 * lifetime of a ScopedUmask.
 */
#include "filemodes.h"

#include <QFile>

#include <sys/stat.h>

int fileModeOf(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

ScopedUmask::ScopedUmask(mode_t mask)
    : saved(::umask(mask))
{
}

ScopedUmask::~ScopedUmask()
{
    ::umask(saved);
}
