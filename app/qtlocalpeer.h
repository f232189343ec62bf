#ifndef QTLOCALPEER_H
#define QTLOCALPEER_H

#include "applicationpeer.h"

#include <memory>

class QtLocalPeerPrivate;

// One client per user: the process that takes the lock file is the primary and listens on a local
// socket named after the id and the user; a later process finds the lock taken and hands the
// primary a message through that socket. Each message is its length (4 bytes, big-endian) and
// its UTF-8 bytes, answered with "ack".
// Both names live in a folder of this user's alone in the system's temporary folder, named after
// the user id, so that every start of the user finds them, whatever its environment says. Only
// when something else stands at that folder's name do they go to the temporary folder itself,
// where the names are easy to guess and anybody may put something there first. A start chooses
// once and keeps its lock and socket there, but before it takes the role it looks for a running
// client of the user's at both places, as the folder's name may have stood otherwise when that
// client started. Wherever it looks, a lock file, a lock on it or a socket counts only when it is
// this user's own (the opened file's owner, the lock holder's process, the socket file's owner
// and the listener's credentials), a symbolic link at either name is never followed, and a lock
// file that cannot be opened is no sign of a running client. The lock file is the user's alone
// (0600).
class QtLocalPeer : public ApplicationPeer
{
    Q_OBJECT

public:
    static const char *const ack;
    // The longest message either side accepts, in UTF-8 bytes.
    static const int MaxMessageBytes = 65536;
    // The longest time the primary spends on the length and the text of one connection.
    static const int ReceiveLimitMs = 5000;

    // An empty id stands for the executable's path.
    QtLocalPeer(QObject *parent, const QString &appId);
    ~QtLocalPeer() override;

    QString socketName() const;
    // This start's socket's and lock file's full paths, in the folder chosen at construction.
    QString socketPath() const;
    QString lockFilePath() const;

    // True while another process holds the lock; the first call that finds it free makes this
    // process the primary, which then listens.
    bool isClient() override;
    // False at once in the primary; otherwise true when the primary answered "ack".
    bool sendMessage(const QString &message, int timeout) override;

protected slots:
    void receiveConnection();

private:
    friend class QtLocalPeerPrivate;
    const std::unique_ptr<QtLocalPeerPrivate> d;
};

#endif // QTLOCALPEER_H
