#ifndef WEBCALLBACKLISTENER_H
#define WEBCALLBACKLISTENER_H

#include <QObject>
#include <QString>

#include <memory>

class QTcpSocket;
class WebCallbackRequest;
class WebCallbackListenerPrivate;

// The loopback listener of the web login in the user's own browser, which the broker's page posts
// the login to. Any user of the machine can connect to a loopback port: a connection that another
// user's program opened is closed before anything of it is read, so that nobody else can answer
// in this user's place. A browser needs few connections and fills them at once: they are bounded
// in number, and one that stays silent is closed. Each complete request is handed on with its
// connection.
class WebCallbackListener : public QObject
{
    Q_OBJECT

public:
    // A browser opens a handful for one page; more are held by something that is no browser.
    static constexpr int MaxConnections = 16;
    // A browser sends its request as soon as it has connected.
    static constexpr int IdleTimeoutMs = 30000;

    explicit WebCallbackListener(QObject *parent = nullptr);
    ~WebCallbackListener() override;

    // On 127.0.0.1, on a port the system picks.
    bool listen();
    bool isListening() const;
    QString errorString() const;
    // "http://127.0.0.1:<port>": the listener's own address. A name such as "localhost" may
    // mean the other loopback family first, where another user could listen on the same port.
    QString callbackAddress() const;
    // Stops listening; the open connections stay until the listener goes, so that a reply being
    // written reaches its browser.
    void close();
    int connectionCount() const;

    // For tests: the idle time-out in milliseconds; 0 restores IdleTimeoutMs.
    static void setIdleTimeoutForTesting(int ms);

signals:
    // A complete request on `socket`. The receiver answers it (WebCallbackRequest::markAnswered)
    // or leaves it: a request left unanswered is dropped and the next one on the connection is
    // read.
    void requestReceived(QTcpSocket *socket, WebCallbackRequest *request);

private:
    friend class WebCallbackListenerPrivate;
    const std::unique_ptr<WebCallbackListenerPrivate> d;
};

#endif // WEBCALLBACKLISTENER_H
