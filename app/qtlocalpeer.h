#ifndef QTLOCALPEER_H
#define QTLOCALPEER_H

#include "applicationpeer.h"

#include <memory>

class QtLocalPeerPrivate;

// One client per user: the process that takes the lock file in the temporary folder is the
// primary and listens on a local socket named after the id and the user; a later process finds
// the lock taken and hands the primary a message through that socket. Each message is its
// length (4 bytes, big-endian) and its UTF-8 bytes, answered with "ack".
// The names are easy to guess and the folder is shared: a lock file, a lock on it or a listening
// socket counts only when it is this user's own (the opened file's owner, the lock holder's
// process, the listener's credentials), and a message goes to no other user's socket. The lock
// file is the user's alone (0600) and a symbolic link at its name is never followed.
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
