#ifndef QTLOCALPEER_H
#define QTLOCALPEER_H

#include "applicationpeer.h"

#include <memory>

class QtLocalPeerPrivate;

// One client per user: the start that takes the lock file in a folder of the user's home, as the
// user database names it, is the primary and listens on a local socket named after the id and
// the user; a later start finds that lock taken and hands the primary a message through the
// socket. Each message is its length (4 bytes, big-endian) and its UTF-8 bytes, answered with
// "ack".
// Nobody else can make, hold, replace or remove a name in that folder, and every start of the
// user finds it whatever its environment says, so whatever stands in the system's temporary
// folder, two starts of one user never both run. The socket lives in /tmp, in a folder of this
// user's alone named after the user id, or, when something else stands at that folder's name, in
// /tmp itself, beside a lock file of its own: there the names only serve to reach the running
// client, and a name another user took costs a later start its message, never its check. A client
// of the user's without that lock (of an older build, or whose home folder could not hold it) is
// still found by its own lock file or socket in /tmp, and where the home folder cannot hold the
// lock (no folder of the user's alone there, or a lock call that fails otherwise than for a lock
// held elsewhere), the names in /tmp decide alone. A start listens only where nothing stands at
// its socket's name, and removes a socket of the user's there only once nothing answers on it.
// Wherever a start looks in /tmp, a lock file, a lock on it
// or a socket counts only when it is this user's own (the opened file's owner, the lock holder's
// process, the socket file's owner and the listener's credentials), a symbolic link at a name is
// never followed, and a lock file that cannot be opened is no sign of a running client. Lock files
// are the user's alone (0600).
class QtLocalPeer : public ApplicationPeer
{
    Q_OBJECT

public:
    static const char *const ack;
    // The longest message either side accepts, in UTF-8 bytes.
    static const int MaxMessageBytes = 65536;
    // The longest time the primary spends on the length and the text of one connection.
    static const int ReceiveLimitMs = 5000;
    // How long a start that finds the deciding lock held waits, once, for the running client's
    // socket: the client that holds it may still be deciding and listen a moment later.
    static const int SocketWaitMs = 1000;

    // For tests: every later start of this process waits `ms` for the running client's socket in
    // place of SocketWaitMs.
    static void setSocketWaitForTests(int ms);
    // For tests: the lock call on the deciding lock of every later start of this process fails
    // with `error` (errno) without asking the system, as on a home folder whose locks fail; 0
    // asks the system again.
    static void setDecidingLockErrorForTests(int error);

    // An empty id stands for the executable's path.
    QtLocalPeer(QObject *parent, const QString &appId);
    ~QtLocalPeer() override;

    QString socketName() const;
    // This start's socket's and lock file's full paths, in the folder chosen at construction.
    QString socketPath() const;
    QString lockFilePath() const;

    // The deciding lock file, in the folder of the user's home; empty when the home folder cannot
    // hold it.
    QString decidingLockPath() const;

    // What a start found as it looked, each fact taken at its moment; decide() makes the role of
    // it.
    struct Facts
    {
        // the lock in the user's home folder: taken by this start, held by another process, not
        // to be had (no home folder of the user's alone, no lock file), or its lock call failed
        // with an error that names no holder (an NFS home whose lock manager cannot be reached)
        enum Deciding { DecidingTaken, DecidingHeld, DecidingUnusable, DecidingLockFails };
        // the lock file of one place in /tmp
        enum PlaceLock { LockNotCounted, LockTaken, LockHeldByUser, LockHeldByOtherUser };
        struct Place
        {
            PlaceLock lock = LockNotCounted;
            // this user's own socket stands at the socket's name
            bool ownSocket = false;
            // and this user's client answered on it; asked only where no lock of the user's tells
            bool answers = false;
        };
        Deciding deciding = DecidingUnusable;
        // /tmp/qtsingleapp-<uid>, and /tmp itself
        Place usersFolder;
        Place temporaryFolder;
    };
    struct Decision
    {
        enum Where { Nowhere, UsersFolder, TemporaryFolder };
        bool primary = false;
        // where a client reaches the running client first; Nowhere when it cannot
        Where reachAt = Nowhere;
    };
    static Decision decide(const Facts &facts);

    // True while another process holds the lock; the first call that finds it free makes this
    // process the primary, which then listens.
    bool isClient() override;
    // Whether the running client, found by the last isClient(), can be handed a message.
    bool canReachPrimary() const override;
    // False at once in the primary; otherwise true when the primary answered "ack".
    bool sendMessage(const QString &message, int timeout) override;

protected slots:
    void receiveConnection();

private:
    friend class QtLocalPeerPrivate;
    const std::unique_ptr<QtLocalPeerPrivate> d;
};

#endif // QTLOCALPEER_H
