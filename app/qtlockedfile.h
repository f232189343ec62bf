#ifndef QTLOCKEDFILE_H
#define QTLOCKEDFILE_H

#include <QFile>

namespace QtLP_Private {

// A file with an advisory whole-file record lock (fcntl). The lock belongs to the process: the
// system releases it however the process ends, and it does not keep threads of one process
// apart.
class QtLockedFile : public QFile
{
public:
    enum LockMode { NoLock = 0, ReadLock, WriteLock };

    QtLockedFile();
    explicit QtLockedFile(const QString &name);
    ~QtLockedFile() override;

    // Refuses Truncate: truncating would wipe a file whose lock another process may hold. Never
    // follows a symbolic link, so that nobody can have the file made or locked elsewhere, and
    // creates the file readable and writable by its owner alone.
    bool open(OpenMode mode) override;
    // QFile forgets the name of a file it opened by its descriptor: this one keeps it.
    QString fileName() const override;

    // With `block` false, a lock held by another process fails at once and without a warning.
    bool lock(LockMode mode, bool block = true);
    bool unlock();
    bool isLocked() const;
    LockMode lockMode() const;
    // Why the last lock() failed (errno): EAGAIN or EACCES for a lock held elsewhere, anything
    // else for a file system that cannot lock; 0 after a lock() that succeeded.
    int lockError() const;

    // For tests: every later lock() fails with `error` without asking the system, as on a file
    // system whose locks fail; 0 asks the system again.
    void failLocksWith(int error);

private:
    LockMode mode = NoLock;
    int lastLockError = 0;
    int injectedLockError = 0;
    QString openedName;
};

} // namespace QtLP_Private

#endif // QTLOCKEDFILE_H
