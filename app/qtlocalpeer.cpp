#include "qtlocalpeer.h"

#include "logs_cli.h"
#include "qtlockedfile.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

const char *const QtLocalPeer::ack = "ack";

namespace {

const int SecondConnectDelayMs = 250;
// Without more data for this long, the message is what has arrived.
const int PieceWaitMs = 2000;
const int AckWaitMs = 1000;
// How long a peer without a lock file looks for a primary that answers on the socket.
const int SocketProbeMs = 1000;
// How often a start that found the deciding lock held looks for the running client's socket.
const int SocketPollMs = 10;
// Set by tests only.
int socketWaitMs = QtLocalPeer::SocketWaitMs;
int decidingLockErrorForTests = 0;
const QString ReceptionFailed = QStringLiteral("QtLocalPeer: Message reception failed %1");
const uid_t NoUser = uid_t(-1);

// The user of the process at the other end of a connected local socket, as the kernel recorded
// it when that process listened; NoUser when it cannot tell.
uid_t peerUser(const QLocalSocket &socket)
{
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (socket.socketDescriptor() < 0
        || ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                        &length)
               != 0)
        return NoUser;
    return credentials.uid;
}

// The user of a process, real and effective alike, from its status in /proc; NoUser when it
// cannot tell: the process has gone, lies outside this process's view (a pid of 0), or runs with
// two users.
uid_t processUser(pid_t pid)
{
    if (pid <= 0)
        return NoUser;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return NoUser;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("Uid:"))
            continue;
        // real, effective, saved and file system user
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        bool realOk = false;
        bool effectiveOk = false;
        const uint real = ids.value(0).toUInt(&realOk);
        const uint effective = ids.value(1).toUInt(&effectiveOk);
        return realOk && effectiveOk && real == effective ? uid_t(real) : NoUser;
    }
    return NoUser;
}

// Why the file `info` describes is not the socket of this user's client; empty when it may be.
QString notOwnSocket(const struct stat &info)
{
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("a symbolic link stands at its name");
    if (!S_ISSOCK(info.st_mode))
        return QStringLiteral("it is no socket");
    if (info.st_uid != ::getuid())
        return QStringLiteral("it belongs to user %1, not to this user").arg(info.st_uid);
    // A hard link that another user put there to a socket of this user's elsewhere, whose
    // server would answer as this user's client.
    if (info.st_nlink != 1)
        return QStringLiteral("it has other names as well");
    return QString();
}

// Why the opened file `info` describes is not a lock file of this user's client; empty when it
// may be.
QString notOwnLockFile(const struct stat &info)
{
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("is no plain file");
    // a hard link that another user put there to some file of this user's, whose mode a start
    // would change
    if (info.st_nlink != 1)
        return QStringLiteral("has other names as well");
    if (info.st_uid != ::getuid())
        return QStringLiteral("belongs to user %1, not to this user").arg(info.st_uid);
    return QString();
}

// The system's temporary folder itself, never TMPDIR: every start of the user, from whatever
// shell, su or sudo, has to come to the same names.
const QString SystemTemporaryFolder = QStringLiteral("/tmp");

// The name of the folder of this user's single-instance names.
QString usersFolder()
{
    return SystemTemporaryFolder + QStringLiteral("/qtsingleapp-%1").arg(::getuid(), 0, 16);
}

// A folder of this user's alone, made when missing: the folder of the single-instance names in
// the system's temporary folder, named after the user id alone, so that every start of the user
// finds it however its environment names the runtime and temporary folders (XDG_RUNTIME_DIR,
// TMPDIR), or the folder of the deciding lock in the home folder. Nobody else can put or replace a
// name in it, and as the temporary folder is sticky and the home folder the user's, nobody else
// can move it away. Empty, with the reason in `why`, when something else stands at its name:
// another user may have put it there first.
QString ownFolder(const QString &folder, QString *why)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), S_IRWXU) != 0 && errno != EEXIST) {
        *why = QStringLiteral("cannot make the folder %1: %2")
                   .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return QString();
    }
    // What is looked at is what the names go to: a link at the name is not followed.
    const int opened = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) {
        const int error = errno;
        struct stat info = {};
        if (::lstat(path.constData(), &info) == 0 && S_ISLNK(info.st_mode))
            *why =
                QStringLiteral("a symbolic link stands at the name of the folder %1").arg(folder);
        else if (error == ENOTDIR)
            *why = QStringLiteral("%1 is not a folder").arg(folder);
        else
            *why = QStringLiteral("the folder %1 cannot be opened: %2")
                       .arg(folder, QString::fromLocal8Bit(std::strerror(error)));
        return QString();
    }
    struct stat info = {};
    if (::fstat(opened, &info) != 0)
        *why = QStringLiteral("the folder %1 cannot be looked at: %2")
                   .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    else if (info.st_uid != ::getuid())
        *why = QStringLiteral("the folder %1 belongs to user %2, not to this user")
                   .arg(folder)
                   .arg(info.st_uid);
    // also when an older run, another program or the process mask left it otherwise
    else if ((info.st_mode & 07777) != S_IRWXU && ::fchmod(opened, S_IRWXU) != 0)
        *why = QStringLiteral("the folder %1 cannot be made private: %2")
                   .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    ::close(opened);
    return why->isEmpty() ? folder : QString();
}

// The user's home folder as the user database names it, never HOME: every start of the user, from
// whatever shell, su or sudo, comes to the same lock. Empty, with the reason in `why`, when it is
// not the user's own or others may write into it, as they could then move the lock's folder away
// and put another in its place.
QString homeFolder(QString *why)
{
    const struct passwd *entry = ::getpwuid(::getuid());
    if (!entry || !entry->pw_dir || entry->pw_dir[0] != '/') {
        *why = QStringLiteral("the user database names no home folder for user %1").arg(::getuid());
        return QString();
    }
    const QString home = QFile::decodeName(entry->pw_dir);
    struct stat info = {};
    if (::stat(entry->pw_dir, &info) != 0)
        *why = QStringLiteral("the home folder %1 cannot be looked at: %2")
                   .arg(home, QString::fromLocal8Bit(std::strerror(errno)));
    else if (!S_ISDIR(info.st_mode))
        *why = QStringLiteral("the home folder %1 is not a folder").arg(home);
    else if (info.st_uid != ::getuid())
        *why = QStringLiteral("the home folder %1 belongs to user %2, not to this user")
                   .arg(home)
                   .arg(info.st_uid);
    else if (info.st_mode & (S_IWGRP | S_IWOTH))
        *why = QStringLiteral("other users may write into the home folder %1").arg(home);
    return why->isEmpty() ? home : QString();
}

// The folder of the deciding lock, in the home folder.
const QString DecidingFolderName = QStringLiteral("/.qtsingleapp");

// Whether the system names a process that holds a lock on the file; false also when it cannot
// tell.
bool lockHolderNamed(const QtLP_Private::QtLockedFile &file)
{
    struct flock holder = {};
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    holder.l_start = 0;
    holder.l_len = 0;
    return ::fcntl(file.handle(), F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
}

// A socket that listens, bound in a folder of this process's own beside `path` and moved to `path`
// by a rename that fails with EEXIST where anything stands there: it answers as soon as it has
// the name, and it never takes the place of another file. Made the user's alone before it gets
// the name. The descriptor, with the file at the name in `linked`; -1 with errno on failure.
int listenAtFreeName(const QByteArray &path, struct stat *linked)
{
    QByteArray folder = path.left(path.lastIndexOf('/') + 1) + ".qtsingleapp-XXXXXX";
    if (!::mkdtemp(folder.data()))
        return -1;
    const QByteArray bound = folder + "/s";
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    int error = 0;
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listening < 0 || size_t(qMax(bound.size(), path.size())) >= sizeof address.sun_path) {
        error = listening < 0 ? errno : ENAMETOOLONG;
    } else {
        std::memcpy(address.sun_path, bound.constData(), size_t(bound.size()));
        if (::bind(listening, reinterpret_cast<const struct sockaddr *>(&address), sizeof address)
                != 0
            || ::chmod(bound.constData(), S_IRWXU) != 0 || ::listen(listening, 50) != 0
            || ::lstat(bound.constData(), linked) != 0)
            error = errno;
        // Renamed, the socket never has two names, which would make it look like another
        // program's socket linked at the name to a start that looks meanwhile; linked where the
        // file system cannot rename without replacing.
        else if (::renameat2(AT_FDCWD, bound.constData(), AT_FDCWD, path.constData(),
                             RENAME_NOREPLACE)
                     != 0
                 && (errno != EINVAL || ::link(bound.constData(), path.constData()) != 0))
            error = errno;
    }
    ::unlink(bound.constData());
    ::rmdir(folder.constData());
    if (error == 0)
        return listening;
    if (listening >= 0)
        ::close(listening);
    *linked = {};
    errno = error;
    return -1;
}

// What stands at a socket's name that a start found taken as it went to listen.
enum SocketFound {
    // a socket of this user's on which this user's process listens
    SocketAnswers,
    // a socket file of this user's on which nothing listens: left by a client that ended
    SocketSilent,
    // a socket file of this user's with other names as well: another program's socket linked
    // there, which a client of the user's never has at its name
    SocketLinked,
    // gone meanwhile
    NoSocket,
    // anything else, which is left alone; why in `reason`
    NotOwnSocket,
};

// Asks without waiting: a listener whose queue is full answers too, and a connection whose user
// the system cannot tell does not count as the user's. `found` describes the file asked.
SocketFound socketAt(const QByteArray &path, struct stat *found, QString *reason)
{
    const int name = ::open(path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (name < 0) {
        if (errno == ENOENT)
            return NoSocket;
        *reason = errno == ELOOP ? QStringLiteral("a symbolic link stands at its name")
                                 : QString::fromLocal8Bit(std::strerror(errno));
        return NotOwnSocket;
    }
    SocketFound result = NotOwnSocket;
    if (::fstat(name, found) != 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
    } else if (!S_ISSOCK(found->st_mode) || found->st_uid != ::getuid()) {
        *reason = notOwnSocket(*found);
    } else if (found->st_nlink != 1) {
        result = SocketLinked;
    } else {
        // through the very file looked at, as the name may change meanwhile
        const QByteArray opened = "/proc/self/fd/" + QByteArray::number(name);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, opened.constData(), size_t(opened.size()));
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (probe < 0) {
            *reason = QString::fromLocal8Bit(std::strerror(errno));
        } else if (::connect(probe, reinterpret_cast<const struct sockaddr *>(&address),
                             sizeof address)
                   == 0) {
            struct ucred credentials = {};
            socklen_t length = sizeof credentials;
            if (::getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
                && credentials.uid == ::getuid())
                result = SocketAnswers;
            else
                *reason = QStringLiteral("it is served by another user");
        } else if (errno == EAGAIN) {
            result = SocketAnswers;
        } else if (errno == ECONNREFUSED) {
            result = SocketSilent;
        } else if (errno == ENOENT) {
            result = NoSocket;
        } else {
            *reason = QString::fromLocal8Bit(std::strerror(errno));
        }
        if (probe >= 0)
            ::close(probe);
    }
    ::close(name);
    return result;
}

// Whether this user's own socket stands at the name, without connecting to it.
bool ownSocketStands(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && notOwnSocket(info).isEmpty();
}

// Whether the folder itself stands at `folder` and is this user's, without making or changing it:
// what another user put at its name is not looked into.
bool isUsersOwn(const QString &folder)
{
    const int opened = ::open(QFile::encodeName(folder).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0)
        return false;
    struct stat info = {};
    const bool own = ::fstat(opened, &info) == 0 && info.st_uid == ::getuid();
    ::close(opened);
    return own;
}

// One of the two places where a start of the user keeps its names: the user's folder, or the
// temporary folder itself when something else stood at the folder's name as the start chose.
struct Place
{
    QString socketPath;
    QString lockPath() const { return socketPath + QLatin1String("-lockfile"); }
    // Set where the place is the user's folder and the start chose the temporary folder: whatever
    // stands at that name now is looked at first, as another user may still hold it.
    QString folderToCheck;
    // What does not count at the start's own place is worth a warning; at the other place it is
    // what a start finds most of the time.
    int logLevel = LOG_LEVEL_WARNING;
};

} // namespace

class QtLocalPeerPrivate
{
public:
    using Facts = QtLocalPeer::Facts;
    using Decision = QtLocalPeer::Decision;

    explicit QtLocalPeerPrivate(QtLocalPeer *q)
        : q(q)
    {
    }

    QString openDecidingFile();
    void openLockFile();
    Facts look(QtLP_Private::QtLockedFile &lookedAt);
    Facts::Deciding takeDecidingLock();
    Facts::Place lookAt(const Place &place, QtLP_Private::QtLockedFile &file);
    bool openOtherLockFile(QtLP_Private::QtLockedFile &file) const;
    Facts::PlaceLock tryLock(QtLP_Private::QtLockedFile &file, const Place &place) const;
    bool apply(Decision decision, Facts facts);
    enum Listened { Listening, NameAnswers, ListenFailed };
    Listened startListening();
    void removeOwnSocketFile();
    const Place &usersPlace() const { return other.folderToCheck.isEmpty() ? home : other; }
    const Place &temporaryPlace() const { return other.folderToCheck.isEmpty() ? other : home; }
    bool ownSocketAt(const Place &place) const;
    // who holds the lock that this peer did not get
    enum Holder { OwnUser, OtherUser, Released };
    Holder lockHolder(const QtLP_Private::QtLockedFile &file, const Place &place) const;
    bool primaryAnswers(const Place &place) const;
    bool connectToPrimary(QLocalSocket &socket, const Place &place, int timeoutMs) const;
    bool connectedToOwnUser(const QLocalSocket &socket, const Place &place) const;
    void dropConnection(QLocalSocket *socket, const QString &warning);

    void warnHomeCannotHold(const QString &why);

    QtLocalPeer *const q;
    QString id;
    QString socketName;
    // where this start keeps its names, and where another start of the user may keep its own
    Place home;
    Place other;
    QLocalServer *server = nullptr;
    // the socket file this primary put at its name; st_ino 0 before
    struct stat ownSocketFile = {};
    // the lock that decides, in the folder of the user's home; not open when it cannot be had
    QtLP_Private::QtLockedFile decidingFile;
    QtLP_Private::QtLockedFile lockFile;
    bool lockFileOpen = false;
    // Set once by the decision that makes this process the primary: it keeps the role.
    bool primary = false;
    Decision::Where reachAt = Decision::Nowhere;
    bool toldUnreachable = false;
    bool toldHomeCannotHold = false;
    // The wait for the running client's socket is spent once: a later question of the same start
    // (the message it sends) looks without waiting.
    bool socketWaitSpent = false;
};

QtLocalPeer::QtLocalPeer(QObject *parent, const QString &appId)
    : ApplicationPeer(appId, parent)
    , d(new QtLocalPeerPrivate(this))
{
    d->id = appId;
    QString prefix = appId;
    if (d->id.isEmpty()) {
        d->id = QCoreApplication::applicationFilePath();
        prefix = d->id.section(QLatin1Char('/'), -1);
    }
    prefix.remove(QRegularExpression(QStringLiteral("[^a-zA-Z]")));
    prefix.truncate(6);

    const QByteArray idc = d->id.toUtf8();
    const quint16 checksum = qChecksum(idc.constData(), idc.size());
    d->socketName = QLatin1String("qtsingleapp-") + prefix + QLatin1Char('-')
                    + QString::number(checksum, 16) + QLatin1Char('-')
                    + QString::number(::getuid(), 16);

    if (const QString why = d->openDecidingFile(); !why.isEmpty())
        d->warnHomeCannotHold(why);

    // The user's own folder takes the names; the shared temporary folder, where anybody may put
    // something at a name first, only when another user took the folder's name.
    QString why;
    QString folder = ownFolder(usersFolder(), &why);
    if (folder.isEmpty()) {
        folder = SystemTemporaryFolder;
        LOG_INFO("Single instance: %s; the names go to the temporary folder %s, where only this "
                 "user's own files count\n",
                 qUtf8Printable(why), qUtf8Printable(folder));
    }
    // Chosen once: this start's lock and socket stay there. A client of the user's that started
    // while the name stood otherwise runs at the other place, where a start looks too.
    const QString otherFolder =
        folder == SystemTemporaryFolder ? usersFolder() : SystemTemporaryFolder;
    d->home.socketPath = folder + QLatin1Char('/') + d->socketName;
    d->other.socketPath = otherFolder + QLatin1Char('/') + d->socketName;
    if (otherFolder != SystemTemporaryFolder)
        d->other.folderToCheck = otherFolder;
    d->other.logLevel = LOG_LEVEL_INFO;
    d->server = new QLocalServer(this);
    d->lockFile.setFileName(d->home.lockPath());
    d->openLockFile();
}

void QtLocalPeerPrivate::warnHomeCannotHold(const QString &why)
{
    if (toldHomeCannotHold)
        return;
    toldHomeCannotHold = true;
    LOG_WARNING("Single instance: %s; only the names in the temporary folder tell whether the "
                "client runs, and another user may keep them from telling\n",
                qUtf8Printable(why));
}

void QtLocalPeer::setSocketWaitForTests(int ms)
{
    socketWaitMs = ms;
}

void QtLocalPeer::setDecidingLockErrorForTests(int error)
{
    decidingLockErrorForTests = error;
}

// The reason why the deciding lock cannot be had; empty when it is open.
QString QtLocalPeerPrivate::openDecidingFile()
{
    QString why;
    const QString homeFolderPath = homeFolder(&why);
    if (homeFolderPath.isEmpty())
        return why;
    const QString folder = ownFolder(homeFolderPath + DecidingFolderName, &why);
    if (folder.isEmpty())
        return why;
    decidingFile.setFileName(folder + QLatin1Char('/') + socketName + QLatin1String("-lockfile"));
    if (!decidingFile.open(QIODevice::ReadWrite))
        return QStringLiteral("cannot open the lock file %1: %2")
            .arg(decidingFile.fileName(), decidingFile.errorString());
    struct stat opened = {};
    if (::fstat(decidingFile.handle(), &opened) != 0)
        why = QStringLiteral("cannot tell whose the lock file %1 is: %2")
                  .arg(decidingFile.fileName(), QString::fromLocal8Bit(std::strerror(errno)));
    else if (const QString notOwn = notOwnLockFile(opened); !notOwn.isEmpty())
        why = QStringLiteral("the lock file %1 %2").arg(decidingFile.fileName(), notOwn);
    else if ((opened.st_mode & 07777) != (S_IRUSR | S_IWUSR)
             && ::fchmod(decidingFile.handle(), S_IRUSR | S_IWUSR) != 0)
        why = QStringLiteral("cannot make the lock file %1 private: %2")
                  .arg(decidingFile.fileName(), QString::fromLocal8Bit(std::strerror(errno)));
    if (!why.isEmpty())
        decidingFile.close();
    else
        decidingFile.failLocksWith(decidingLockErrorForTests);
    return why;
}

void QtLocalPeerPrivate::openLockFile()
{
    lockFileOpen = lockFile.open(QIODevice::ReadWrite);
    // A lock file that cannot be had is no sign of a running client: another user's file or a
    // link at the name must not keep this user from ever running it.
    if (!lockFileOpen) {
        qWarning("%s", qPrintable(QStringLiteral("QtLocalPeer: cannot open lock file %1: %2")
                                      .arg(lockFile.fileName(), lockFile.errorString())));
        return;
    }
    // Anybody may create a file of that name in a shared temporary folder and hold a lock on it:
    // only this user's own file says whether this user's client runs. The owner of the opened
    // file counts, not of whatever the name pointed to a moment before.
    struct stat opened = {};
    if (::fstat(lockFile.handle(), &opened) != 0) {
        LOG_WARNING("Single instance: cannot tell whose the lock file %s is: %s; it does not "
                    "count\n",
                    qUtf8Printable(lockFile.fileName()), std::strerror(errno));
    } else if (const QString why = notOwnLockFile(opened); !why.isEmpty()) {
        LOG_WARNING("Single instance: the lock file %s %s; it is left alone and does not count\n",
                    qUtf8Printable(lockFile.fileName()), qUtf8Printable(why));
    } else {
        // Whoever may open the file may lock it: it is this user's alone, also when an older run
        // or the process mask left it wider.
        if ((opened.st_mode & 07777) != (S_IRUSR | S_IWUSR)
            && ::fchmod(lockFile.handle(), S_IRUSR | S_IWUSR) != 0)
            LOG_WARNING("Single instance: cannot make the lock file %s private: %s\n",
                        qUtf8Printable(lockFile.fileName()), std::strerror(errno));
        return;
    }
    lockFile.close();
    lockFileOpen = false;
}

QtLocalPeer::~QtLocalPeer()
{
    d->server->close();
    d->removeOwnSocketFile();
}

QString QtLocalPeer::socketName() const
{
    return d->socketName;
}

QString QtLocalPeer::socketPath() const
{
    return d->home.socketPath;
}

QString QtLocalPeer::lockFilePath() const
{
    return d->lockFile.fileName();
}

QString QtLocalPeer::decidingLockPath() const
{
    return d->decidingFile.isOpen() ? d->decidingFile.fileName() : QString();
}

QtLocalPeer::Decision QtLocalPeer::decide(const Facts &facts)
{
    Decision decision;
    const auto runs = [](const Facts::Place &place) {
        return place.lock == Facts::LockHeldByUser || place.answers;
    };
    Decision::Where found = Decision::Nowhere;
    // Nobody but this user can hold the lock in the home folder: whatever stands in /tmp, a start
    // of the user's runs. Without it, or with it taken, a client of the user's that holds a lock
    // in /tmp or answers on its socket there runs all the same: one that started when the home
    // folder could not hold the lock, or of an older build.
    if (facts.deciding == Facts::DecidingHeld || runs(facts.usersFolder))
        found = Decision::UsersFolder;
    else if (runs(facts.temporaryFolder))
        found = Decision::TemporaryFolder;
    else {
        decision.primary = true;
        return decision;
    }
    const Facts::Place &there =
        found == Decision::UsersFolder ? facts.usersFolder : facts.temporaryFolder;
    const Facts::Place &elsewhere =
        found == Decision::UsersFolder ? facts.temporaryFolder : facts.usersFolder;
    const Decision::Where otherPlace =
        found == Decision::UsersFolder ? Decision::TemporaryFolder : Decision::UsersFolder;
    if (there.ownSocket || there.answers)
        decision.reachAt = found;
    else if (elsewhere.ownSocket || elsewhere.answers)
        decision.reachAt = otherPlace;
    return decision;
}

bool QtLocalPeer::isClient()
{
    if (d->primary)
        return false;
    // a lock taken in /tmp while the start looks, held until it has decided
    QtLP_Private::QtLockedFile lookedAt;
    const Facts facts = d->look(lookedAt);
    return !d->apply(decide(facts), facts);
}

bool QtLocalPeer::canReachPrimary() const
{
    return !d->primary && d->reachAt != Decision::Nowhere;
}

// What this start finds: the deciding lock, then the user's folder in /tmp before /tmp itself,
// so that of two starts that take no deciding lock and chose different places, the one that
// takes the first lock has decided before the other may, and the other then finds it.
QtLocalPeer::Facts QtLocalPeerPrivate::look(QtLP_Private::QtLockedFile &lookedAt)
{
    Facts facts;
    facts.deciding = takeDecidingLock();
    if (facts.deciding == Facts::DecidingHeld) {
        // The start that holds it may still be deciding and listen a moment later; once waited
        // for, it is looked for without waiting.
        const QDeadlineTimer deadline(socketWaitSpent ? 0 : socketWaitMs);
        socketWaitSpent = true;
        do {
            facts.usersFolder.ownSocket = ownSocketAt(usersPlace());
            facts.temporaryFolder.ownSocket = ownSocketAt(temporaryPlace());
            if (facts.usersFolder.ownSocket || facts.temporaryFolder.ownSocket)
                break;
            QThread::msleep(SocketPollMs);
        } while (!deadline.hasExpired());
        return facts;
    }
    const bool homeIsUsersFolder = &usersPlace() == &home;
    facts.usersFolder = lookAt(usersPlace(), homeIsUsersFolder ? lockFile : lookedAt);
    if (facts.usersFolder.lock == Facts::LockHeldByUser || facts.usersFolder.answers)
        return facts;
    facts.temporaryFolder = lookAt(temporaryPlace(), homeIsUsersFolder ? lookedAt : lockFile);
    return facts;
}

// Only a lock held elsewhere makes the lock held: the answers EAGAIN and EACCES, or a holder that
// the system names. Any other failure (ENOLCK of an NFS home whose lock manager cannot be reached)
// says that the home folder cannot hold the lock, and then the names in /tmp decide.
QtLocalPeer::Facts::Deciding QtLocalPeerPrivate::takeDecidingLock()
{
    using QtLP_Private::QtLockedFile;
    if (!decidingFile.isOpen())
        return Facts::DecidingUnusable;
    // asked twice: a holder that let go just now does not count
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (decidingFile.lock(QtLockedFile::WriteLock, false))
            return Facts::DecidingTaken;
        const int error = decidingFile.lockError();
        if (error == EAGAIN || error == EACCES || error == EINTR)
            continue;
        if (lockHolderNamed(decidingFile))
            return Facts::DecidingHeld;
        warnHomeCannotHold(
            QStringLiteral("cannot lock the lock file %1: %2")
                .arg(decidingFile.fileName(), QString::fromLocal8Bit(std::strerror(error))));
        return Facts::DecidingLockFails;
    }
    return Facts::DecidingHeld;
}

// The lock file and the socket of one place in /tmp, by the same rules at either place.
QtLocalPeer::Facts::Place QtLocalPeerPrivate::lookAt(const Place &place,
                                                     QtLP_Private::QtLockedFile &file)
{
    Facts::Place found;
    const bool counted = &place == &home ? lockFileOpen : openOtherLockFile(file);
    if (counted)
        found.lock = tryLock(file, place);
    found.ownSocket = ownSocketAt(place);
    // No lock of the user's there to tell: a client of the user's that could not have one
    // answers on its socket.
    if (found.lock == Facts::LockNotCounted || found.lock == Facts::LockHeldByOtherUser)
        found.answers = primaryAnswers(place);
    return found;
}

// The lock file of the place this start did not choose. In /tmp itself nothing is made or
// changed. The user's folder and its lock file are made when missing, as any start that chooses
// the folder makes them: a start that found nothing to hold there would take the lock in /tmp
// after a start that made the folder meanwhile had already looked there, and both would run.
bool QtLocalPeerPrivate::openOtherLockFile(QtLP_Private::QtLockedFile &file) const
{
    const bool inUsersFolder = !other.folderToCheck.isEmpty();
    QString why;
    if (inUsersFolder && ownFolder(other.folderToCheck, &why).isEmpty())
        return false;
    file.setFileName(other.lockPath());
    if (!file.open(inUsersFolder ? QIODevice::ReadWrite
                                 : QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return false;
    struct stat info = {};
    why = ::fstat(file.handle(), &info) != 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                             : notOwnLockFile(info);
    if (why.isEmpty())
        return true;
    LOG_INFO("Single instance: the lock file %s %s; it does not count\n",
             qUtf8Printable(file.fileName()), qUtf8Printable(why));
    file.close();
    return false;
}

QtLocalPeer::Facts::PlaceLock QtLocalPeerPrivate::tryLock(QtLP_Private::QtLockedFile &file,
                                                          const Place &place) const
{
    using QtLP_Private::QtLockedFile;
    if (file.lock(QtLockedFile::WriteLock, false))
        return Facts::LockTaken;
    switch (lockHolder(file, place)) {
    case OwnUser:
        return Facts::LockHeldByUser;
    case OtherUser:
        return Facts::LockHeldByOtherUser;
    case Released:
        break;
    }
    // Let go just now: asked once more; taken again at once, it counts as this user's.
    return file.lock(QtLockedFile::WriteLock, false) ? Facts::LockTaken : Facts::LockHeldByUser;
}

bool QtLocalPeerPrivate::ownSocketAt(const Place &place) const
{
    return (place.folderToCheck.isEmpty() || isUsersOwn(place.folderToCheck))
           && ownSocketStands(place.socketPath);
}

// Holds what the decision keeps and lets go of the rest; the lock taken elsewhere goes with the
// caller's file after this. A client of the user's that answers at this start's own socket name
// as it goes to listen is one more fact, and the decision is made again with it. True when this
// start is the primary.
bool QtLocalPeerPrivate::apply(Decision decision, Facts facts)
{
    using QtLP_Private::QtLockedFile;
    if (decision.primary) {
        Facts::Place &own = &usersPlace() == &home ? facts.usersFolder : facts.temporaryFolder;
        // Shared with the other user's read lock, this one keeps later starts of this user
        // without the deciding lock from taking the write lock once that lock is gone, while this
        // process runs.
        if (own.lock == Facts::LockHeldByOtherUser)
            lockFile.lock(QtLockedFile::ReadLock, false);
        // before the lock looked at goes: a start that takes it next finds this one listening
        if (startListening() != NameAnswers) {
            primary = true;
            reachAt = Decision::Nowhere;
            return true;
        }
        LOG_INFO("Single instance: a client of this user answers on the local socket %s, taken "
                 "while this start looked; it is the one that runs\n",
                 qUtf8Printable(home.socketPath));
        own.ownSocket = true;
        own.answers = true;
        decision = QtLocalPeer::decide(facts);
    }
    reachAt = decision.reachAt;
    if (decidingFile.isLocked())
        decidingFile.unlock();
    if (lockFile.isLocked())
        lockFile.unlock();
    if (reachAt == Decision::Nowhere && !toldUnreachable) {
        toldUnreachable = true;
        LOG_WARNING("Single instance: another client of this user runs, but nothing of this "
                    "user's listens at %s or %s; it cannot be asked to show its window\n",
                    qUtf8Printable(usersPlace().socketPath),
                    qUtf8Printable(temporaryPlace().socketPath));
    }
    return false;
}

// A lock on this user's file held by another user's process (who opened it while it was
// readable) says nothing about this user's client: then the socket decides, as for a lock file
// of another user.
QtLocalPeerPrivate::Holder QtLocalPeerPrivate::lockHolder(const QtLP_Private::QtLockedFile &file,
                                                          const Place &place) const
{
    struct flock holder = {};
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    holder.l_start = 0;
    holder.l_len = 0;
    if (::fcntl(file.handle(), F_GETLK, &holder) != 0) {
        LOG_MSG(place.logLevel,
                "Single instance: cannot tell who holds the lock file %s: %s; the local socket "
                "decides\n",
                qUtf8Printable(file.fileName()), std::strerror(errno));
        return OtherUser;
    }
    if (holder.l_type == F_UNLCK)
        return Released;
    const uid_t user = processUser(holder.l_pid);
    if (user == ::getuid())
        return OwnUser;
    if (user == NoUser)
        LOG_MSG(place.logLevel,
                "Single instance: the lock file %s is held by a process that cannot be looked up "
                "(%ld); the local socket decides\n",
                qUtf8Printable(file.fileName()), long(holder.l_pid));
    else
        LOG_MSG(place.logLevel,
                "Single instance: the lock file %s is held by process %ld of user %ld, not of "
                "this user; the local socket decides\n",
                qUtf8Printable(file.fileName()), long(holder.l_pid), long(user));
    return OtherUser;
}

bool QtLocalPeerPrivate::primaryAnswers(const Place &place) const
{
    QLocalSocket probe;
    return connectToPrimary(probe, place, SocketProbeMs);
}

// Connects only to a socket of this user's that stands at the name itself: connecting follows a
// symbolic link, which anybody may put at a name in a shared folder, to whatever socket it
// points at (the user's X server, say, whose process is this user's too). The name is opened
// without following a link and the connection goes through that very file, so that nothing can
// be put in its place between the look and the connection.
bool QtLocalPeerPrivate::connectToPrimary(QLocalSocket &socket, const Place &place,
                                          int timeoutMs) const
{
    if (!place.folderToCheck.isEmpty() && !isUsersOwn(place.folderToCheck))
        return false;
    const QByteArray path = QFile::encodeName(place.socketPath);
    const int name = ::open(path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (name < 0) {
        if (errno != ENOENT)
            LOG_MSG(place.logLevel,
                    "Single instance: cannot look at the local socket %s: %s; it is not "
                    "connected to\n",
                    path.constData(), std::strerror(errno));
        return false;
    }
    struct stat info = {};
    QString refused;
    if (::fstat(name, &info) != 0)
        refused = QString::fromLocal8Bit(std::strerror(errno));
    else
        refused = notOwnSocket(info);
    if (!refused.isEmpty()) {
        ::close(name);
        LOG_MSG(place.logLevel,
                "Single instance: the local socket %s is not this user's client and is not "
                "connected to: %s\n",
                path.constData(), qUtf8Printable(refused));
        return false;
    }
    socket.connectToServer(QStringLiteral("/proc/self/fd/%1").arg(name));
    const bool connected = socket.waitForConnected(timeoutMs);
    ::close(name);
    return connected && connectedToOwnUser(socket, place);
}

bool QtLocalPeerPrivate::connectedToOwnUser(const QLocalSocket &socket, const Place &place) const
{
    const uid_t user = peerUser(socket);
    if (user == ::getuid())
        return true;
    if (user == NoUser)
        LOG_MSG(place.logLevel,
                "Single instance: cannot tell whose the local socket %s is; it is not taken for "
                "this user's client and gets no message\n",
                qUtf8Printable(place.socketPath));
    else
        LOG_MSG(place.logLevel,
                "Single instance: the local socket %s is served by user %ld, not by this user; "
                "it is not this user's client and gets no message\n",
                qUtf8Printable(place.socketPath), long(user));
    return false;
}

// Listens at the socket's name, never in the place of what stands there: a socket that answers
// is a client of this user's that took the name while this start looked, and a socket is removed
// only once nothing answers on it, or where it has other names: another program's socket of the
// user's, linked at the name, would otherwise keep the client from ever running. Qt's own listen()
// would put its socket in the place of whatever file of the user's stood at the name, a live socket
// included.
QtLocalPeerPrivate::Listened QtLocalPeerPrivate::startListening()
{
    const QByteArray path = QFile::encodeName(home.socketPath);
    QString reason;
    // a socket left behind is removed once; a name taken again is another start's
    for (int attempt = 0; attempt < 3 && reason.isEmpty(); ++attempt) {
        const int listening = listenAtFreeName(path, &ownSocketFile);
        if (listening >= 0) {
            if (server->listen(qintptr(listening))) {
                QObject::connect(server, &QLocalServer::newConnection, q,
                                 &QtLocalPeer::receiveConnection);
                return Listening;
            }
            ::close(listening);
            removeOwnSocketFile();
            reason = server->errorString();
            break;
        }
        if (errno != EEXIST) {
            reason = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        struct stat found = {};
        switch (socketAt(path, &found, &reason)) {
        case SocketAnswers:
            return NameAnswers;
        case SocketSilent:
        case SocketLinked:
            // the very file looked at, not one that another start put there since; a linked
            // socket only loses this name and stays at its own
            if (struct stat now = {}; ::lstat(path.constData(), &now) == 0
                                      && now.st_dev == found.st_dev && now.st_ino == found.st_ino) {
                LOG_INFO("Single instance: %s %s; it is removed\n", path.constData(),
                         found.st_nlink != 1
                             ? "is another program's local socket linked at this name"
                             : "is a local socket on which nothing answers, left by a client "
                               "that ended");
                ::unlink(path.constData());
            }
            break;
        case NoSocket:
            break;
        case NotOwnSocket:
            break;
        }
        if (attempt == 2 && reason.isEmpty())
            reason = QStringLiteral("the name is taken again and again");
    }

    qWarning("QtSingleCoreApplication: listen on local socket failed, %s", qPrintable(reason));
    if (decidingFile.isLocked() || lockFile.isLocked())
        LOG_WARNING("Single instance: cannot listen on the local socket %s: %s; further "
                    "starts of the client find this one running but cannot reach it\n",
                    qUtf8Printable(home.socketPath), qUtf8Printable(reason));
    else
        LOG_WARNING("Single instance: cannot listen on the local socket %s: %s; the client "
                    "runs without the single-instance check\n",
                    qUtf8Printable(home.socketPath), qUtf8Printable(reason));
    return ListenFailed;
}

// The socket file this primary put at its name goes with it, and nothing that stands there in
// its place.
void QtLocalPeerPrivate::removeOwnSocketFile()
{
    if (ownSocketFile.st_ino == 0)
        return;
    const QByteArray path = QFile::encodeName(home.socketPath);
    struct stat now = {};
    if (::lstat(path.constData(), &now) == 0 && now.st_dev == ownSocketFile.st_dev
        && now.st_ino == ownSocketFile.st_ino)
        ::unlink(path.constData());
    ownSocketFile = {};
}

bool QtLocalPeer::sendMessage(const QString &message, int timeout)
{
    // the running client's socket name holds something else: said once as the start decided
    if (!isClient() || d->reachAt == Decision::Nowhere)
        return false;
    const QByteArray bytes = message.toUtf8();
    if (bytes.size() > MaxMessageBytes)
        return false;

    // A message goes to this user's client alone: first where it was found, then at the other
    // place, where a start that was still deciding as this one looked may have settled.
    const Place *const found =
        d->reachAt == Decision::TemporaryFolder ? &d->temporaryPlace() : &d->usersPlace();
    const Place *const places[] = {found, found == &d->home ? &d->other : &d->home};
    QLocalSocket socket;
    bool connected = false;
    for (int attempt = 0; attempt < 2 && !connected; ++attempt) {
        if (attempt > 0)
            QThread::msleep(SecondConnectDelayMs);
        const QDeadlineTimer deadline(timeout / 2);
        for (const Place *place : places) {
            connected =
                d->connectToPrimary(socket, *place, int(qMax<qint64>(0, deadline.remainingTime())));
            if (connected)
                break;
            socket.abort();
        }
    }
    if (!connected)
        return false;

    QDataStream stream(&socket);
    stream.writeBytes(bytes.constData(), uint(bytes.size()));
    if (!socket.waitForBytesWritten(timeout) || !socket.waitForReadyRead(timeout))
        return false;
    return socket.read(qstrlen(ack)) == ack;
}

void QtLocalPeerPrivate::dropConnection(QLocalSocket *socket, const QString &warning)
{
    qWarning("%s", warning.toLatin1().constData());
    delete socket;
}

void QtLocalPeer::receiveConnection()
{
    QLocalSocket *socket = d->server->nextPendingConnection();
    if (!socket)
        return;

    // A sender that connects and stays silent must not hold the main thread for long.
    QDeadlineTimer deadline(ReceiveLimitMs);
    while (socket->bytesAvailable() < int(sizeof(qint32))) {
        if (socket->state() == QLocalSocket::UnconnectedState) {
            d->dropConnection(socket, QStringLiteral("QtLocalPeer: Peer disconnected"));
            return;
        }
        if (deadline.hasExpired()) {
            d->dropConnection(socket, QStringLiteral("QtLocalPeer: Message reception timed out"));
            return;
        }
        socket->waitForReadyRead(int(deadline.remainingTime()));
    }

    QDataStream stream(socket);
    qint32 length = 0;
    stream >> length;
    // The buffer is sized by what the sender announces: bound it.
    if (length < 0 || length > MaxMessageBytes) {
        d->dropConnection(
            socket,
            ReceptionFailed.arg(QStringLiteral("message length %1 out of range").arg(length)));
        return;
    }
    QByteArray bytes(length, '\0');
    int received = 0;
    int got = 0;
    do {
        got = stream.readRawData(bytes.data() + received, length - received);
        if (got > 0)
            received += got;
    } while (received < length && got >= 0 && !deadline.hasExpired()
             && socket->waitForReadyRead(int(qMin<qint64>(PieceWaitMs, deadline.remainingTime()))));
    if (got < 0) {
        d->dropConnection(socket, ReceptionFailed.arg(socket->errorString()));
        return;
    }
    bytes.truncate(received);
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    const QString message = QString::fromUtf8(bytes);

    socket->write(ack, qstrlen(ack));
    socket->waitForBytesWritten(AckWaitMs);
    // so that the sender reads the answer before the socket goes
    socket->waitForDisconnected(AckWaitMs);
    delete socket;
    emit messageReceived(message);
}
