#ifndef APPLICATIONPEER_H
#define APPLICATIONPEER_H

#include <QObject>
#include <QString>

// The application's side of the single-instance check: whether another client process of this
// user holds the application's id, and the way to hand it a message. This base never finds
// another instance and reaches nobody: QtLocalPeer is the real one, and tests put in scripted
// ones through Application::setPeerFactory().
class ApplicationPeer : public QObject
{
    Q_OBJECT

public:
    explicit ApplicationPeer(const QString &id, QObject *parent = nullptr);
    ~ApplicationPeer() override;

    QString id() const;
    // Another instance holds the id.
    virtual bool isClient();
    // The running instance that isClient() found can be handed a message.
    virtual bool canReachPrimary() const;
    // True when the running instance acknowledged `message` within `timeoutMs`.
    virtual bool sendMessage(const QString &message, int timeoutMs);

signals:
    // A message from another instance.
    void messageReceived(const QString &message);

private:
    const QString peerId;
};

#endif // APPLICATIONPEER_H
