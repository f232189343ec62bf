#ifndef FILEMODES_H
#define FILEMODES_H

#include <QString>

#include <sys/types.h>

// The permission bits of `path` itself (a link's own, never its target's), or -1 when nothing
// is there.
int fileModeOf(const QString &path);

// Sets the process's umask for a scope: files the code under test makes are judged under the
// mask a user may have, and the next test gets the old one back.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask);
    ~ScopedUmask();
    Q_DISABLE_COPY(ScopedUmask)

private:
    const mode_t saved;
};

#endif // FILEMODES_H
