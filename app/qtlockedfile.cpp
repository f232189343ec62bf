/*
 * Opens a file through the system's open(), hands the descriptor to QFile, and takes or drops a
 * record lock on it with fcntl(). lock() and unlock() need an open file and keep the kind of lock
 * held in mode, so asking for the kind already held, or dropping a lock not held, succeeds without
 * a system call. A failed fcntl() in lock() leaves its errno in lastLockError, by which a caller
 * tells a lock held elsewhere from a file system that cannot lock.
 */
#include "qtlockedfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QtLP_Private {

namespace {

// The whole file, growth included: from offset 0 with length 0.
struct flock wholeFile(short type)
{
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_type = type;
    return lock;
}

} // namespace

QtLockedFile::QtLockedFile() = default;

QtLockedFile::QtLockedFile(const QString &name)
    : QFile(name)
    , openedName(name)
{
}

// Unlocks while the descriptor is still valid; a file that is not open skips this, as unlock()
// would warn about it.
QtLockedFile::~QtLockedFile()
{
    if (isOpen())
        unlock();
    QFile::close();
}

bool QtLockedFile::open(OpenMode mode)
{
    if (mode & QIODevice::Truncate) {
        qWarning("QtLockedFile::open(): Truncate mode not allowed.");
        return false;
    }
    if (isOpen()) {
        qWarning("QtLockedFile::open(): file is already open");
        return false;
    }
    // QFile drops its name when it opens by descriptor, so the name is saved first. On a second
    // open() QFile's name is already empty and the kept one serves again.
    if (!QFile::fileName().isEmpty())
        openedName = QFile::fileName();
    if ((mode & QIODevice::ReadWrite) == 0) {
        setErrorString(QStringLiteral("no access mode requested"));
        return false;
    }
    // QFile cannot refuse a symbolic link: the file is opened here and handed over.
    int flags = O_NOFOLLOW | O_CLOEXEC;
    // ReadWrite is the ReadOnly and WriteOnly bits together, so both must be set to match.
    // ReadOnly alone gives O_RDONLY without O_CREAT, and a missing file then fails to open.
    if ((mode & QIODevice::ReadWrite) == QIODevice::ReadWrite)
        flags |= O_RDWR;
    else
        flags |= (mode & QIODevice::WriteOnly) ? O_WRONLY : O_RDONLY;
    if ((mode & QIODevice::WriteOnly) && !(mode & QIODevice::ExistingOnly))
        flags |= O_CREAT;
    if (mode & QIODevice::NewOnly)
        flags |= O_CREAT | O_EXCL;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    int fd = -1;
    do {
        fd = ::open(QFile::encodeName(openedName).constData(), flags, S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        setErrorString(errno == ELOOP ? QStringLiteral("a symbolic link stands at its name")
                                      : QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // On success QFile owns the descriptor and closes it; on failure it still belongs to this
    // function, which must close it.
    if (!QFile::open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

QString QtLockedFile::fileName() const
{
    const QString name = QFile::fileName();
    return name.isEmpty() ? openedName : name;
}

bool QtLockedFile::lock(LockMode requested, bool block)
{
    if (!isOpen()) {
        qWarning("QtLockedFile::lock(): file is not opened");
        return false;
    }
    if (requested == NoLock)
        return unlock();
    if (requested == mode)
        return true;
    // fcntl() is asked for the new kind only after the old lock is given up: if the new one is
    // then refused, mode stays NoLock and nothing is held.
    if (mode != NoLock)
        unlock();

    struct flock lock = wholeFile(requested == ReadLock ? F_RDLCK : F_WRLCK);
    int result = -1;
    // With result still -1, setting errno sends a test's error down the same path as a real one.
    if (injectedLockError != 0)
        errno = injectedLockError;
    else
        result = ::fcntl(handle(), block ? F_SETLKW : F_SETLK, &lock);
    if (result == -1) {
        lastLockError = errno;
        // A lock held elsewhere is an answer, not a fault. POSIX lets F_SETLK report it with
        // EACCES as well as EAGAIN.
        if (errno != EINTR && errno != EAGAIN && errno != EACCES)
            qWarning("QtLockedFile::lock(): fcntl: %s", std::strerror(errno));
        return false;
    }
    lastLockError = 0;
    mode = requested;
    return true;
}

bool QtLockedFile::unlock()
{
    if (!isOpen()) {
        qWarning("QtLockedFile::unlock(): file is not opened");
        return false;
    }
    if (!isLocked())
        return true;
    struct flock lock = wholeFile(F_UNLCK);
    // On failure mode keeps its value, so a later unlock() asks the system again.
    if (::fcntl(handle(), F_SETLKW, &lock) == -1) {
        qWarning("QtLockedFile::unlock(): fcntl: %s", std::strerror(errno));
        return false;
    }
    mode = NoLock;
    return true;
}

bool QtLockedFile::isLocked() const
{
    return mode != NoLock;
}

QtLockedFile::LockMode QtLockedFile::lockMode() const
{
    return mode;
}

int QtLockedFile::lockError() const
{
    return lastLockError;
}

void QtLockedFile::failLocksWith(int error)
{
    injectedLockError = error;
}

} // namespace QtLP_Private
