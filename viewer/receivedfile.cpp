#include "receivedfile.h"

#include "logs_cli.h"
#include "viewerarguments.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

// Closes the descriptor on every road out of read().
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : fd(fd)
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    const int fd;
};

} // namespace

bool ReceivedFile::read(const QString &path, qint64 limit, QByteArray *content, QString *error)
{
    content->clear();
    const auto refuse = [&](const QString &reason) {
        *error = QStringLiteral("the file \"%1\" %2").arg(path, reason);
        return false;
    };
    // The checks hold for what is opened, not for a name that may be swapped in between: no
    // link is followed, and the owner and the mode are those of the open file. Not blocking,
    // so that a FIFO under the name cannot hold the program before it is refused.
    const Descriptor file(::open(QFile::encodeName(path).constData(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd < 0) {
        const int number = errno;
        if (number == ENOENT)
            return refuse(QStringLiteral("does not exist"));
        if (number == ELOOP)
            return refuse(QStringLiteral("is a symbolic link; only a file of this user's is read"));
        return refuse(QStringLiteral("cannot be opened: %1").arg(systemError(number)));
    }
    struct stat status = {};
    if (::fstat(file.fd, &status) != 0)
        return refuse(QStringLiteral("cannot be examined: %1").arg(systemError(errno)));
    if (!S_ISREG(status.st_mode))
        return refuse(QStringLiteral("is not a regular file"));
    if (status.st_uid != ::geteuid())
        return refuse(QStringLiteral("belongs to another user (uid %1); only a file of this "
                                     "user's is read")
                          .arg(status.st_uid));
    const auto refuseOpenToOthers = [&] {
        return refuse(QStringLiteral("is open to other users (mode %1); only a file of this "
                                     "user's alone is read")
                          .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0')));
    };
    // Another user who may write the file may change what the viewer connects to. One who may
    // only read it learns nothing from a connection file a browser saved, but a parameter file
    // holds the session's secrets, and the client never makes one that others may read.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refuseOpenToOthers();

    content->resize(int(limit));
    qint64 total = 0;
    while (total < limit) {
        const ssize_t count = ::read(file.fd, content->data() + total, size_t(limit - total));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            const int number = errno;
            content->clear();
            return refuse(QStringLiteral("cannot be read: %1").arg(systemError(number)));
        }
        if (count == 0)
            break;
        total += count;
    }
    content->resize(int(total));
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0 && isParameterFile(*content)) {
        content->clear();
        return refuseOpenToOthers();
    }
    return true;
}

bool ReceivedFile::isParameterFile(const QByteArray &content)
{
    const QByteArray line = content.trimmed();
    return !line.isEmpty() && !line.contains('\n') && !line.contains('\r')
           && ViewerArguments::isUrl(QString::fromUtf8(line));
}

void ReceivedFile::discardParameterFile(const QString &path)
{
    if (path.isEmpty())
        return;
    QByteArray content;
    QString error;
    // a parameter file is one line of a few kilobytes
    if (!read(path, 1024 * 1024, &content, &error) || !isParameterFile(content))
        return;
    if (QFile::remove(path))
        LOG_INFO("Removed the unread parameter file %s\n", qUtf8Printable(path));
    else
        LOG_WARNING("Cannot remove the parameter file %s\n", qUtf8Printable(path));
}
