/*
 * Accepts local connections, collects the bytes of each in its own request record and emits the
 * requests as they become complete. accept() ties a socket to a record and an idle timer, and
 * onData() feeds the record. The list of records is ordered by activity, and the eviction at the
 * connection limit relies on that order. A record leaves the list before its socket is aborted,
 * and the handlers look the socket up again instead of keeping a pointer to its record.
 */
#include "webcallbacklistener.h"

#include "logs_cli.h"
#include "tcpsocketowner.h"
#include "webcallbackrequest.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <list>

namespace {

// Read when a connection is accepted, so a change does not affect timers that already exist.
int idleTimeoutForTesting = 0;

QString describe(const QTcpSocket *socket)
{
    return QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
}

} // namespace

class WebCallbackListenerPrivate
{
public:
    // The socket belongs to the server and the timer to the socket; the record owns only the
    // request.
    struct Connection
    {
        QTcpSocket *socket = nullptr;
        WebCallbackRequest request;
        QTimer *idle = nullptr;
    };

    explicit WebCallbackListenerPrivate(WebCallbackListener *q)
        : q(q)
    {
    }

    void accept();
    void onData(QTcpSocket *socket, bool ended);
    std::list<Connection>::iterator find(const QTcpSocket *socket);
    void forget(const QTcpSocket *socket);

    WebCallbackListener *const q;
    std::unique_ptr<QTcpServer> server = std::make_unique<QTcpServer>();
    // the least recently active first
    std::list<Connection> connections;
};

void WebCallbackListenerPrivate::accept()
{
    // One newConnection signal may stand for several waiting sockets, so the queue is emptied
    // here.
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        if (!isThisUsersConnection({socket->peerAddress(), socket->peerPort()},
                                   {socket->localAddress(), socket->localPort()},
                                   "Web login callback: connection")) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Makes room before adding: with 16 open, the front one goes and the new one brings the
        // count back to 16.
        if (int(connections.size()) >= WebCallbackListener::MaxConnections) {
            QTcpSocket *oldest = connections.front().socket;
            LOG_WARNING("Web login callback: %d connections are open, the one silent longest (%s) "
                        "is closed\n",
                        int(connections.size()), qUtf8Printable(describe(oldest)));
            // Forgotten before the abort, since abort() can emit signals that lead back into
            // onData(), which then finds no record and returns.
            forget(oldest);
            oldest->abort();
            oldest->deleteLater();
        }

        connections.push_back(Connection{socket, {}, new QTimer(socket)});
        Connection &connection = connections.back();
        connection.idle->setSingleShot(true);
        connection.idle->setInterval(
            idleTimeoutForTesting > 0 ? idleTimeoutForTesting : WebCallbackListener::IdleTimeoutMs);
        const int interval = connection.idle->interval();
        QObject::connect(connection.idle, &QTimer::timeout, q, [this, socket, interval] {
            LOG_WARNING("Web login callback: the connection from %s sent nothing for %d ms and is "
                        "closed\n",
                        qUtf8Printable(describe(socket)), interval);
            forget(socket);
            socket->abort();
            socket->deleteLater();
        });
        // Covers sockets that end by themselves: disconnected schedules the deletion, and the
        // deletion removes the record.
        QObject::connect(socket, &QObject::destroyed, q, [this, socket] { forget(socket); });
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QIODevice::readyRead, q,
                         [this, socket] { onData(socket, false); });
        QObject::connect(socket, &QIODevice::readChannelFinished, q,
                         [this, socket] { onData(socket, true); });
        connection.idle->start();
    }
}

void WebCallbackListenerPrivate::onData(QTcpSocket *socket, bool ended)
{
    const auto it = find(socket);
    if (it == connections.end())
        return;
    // Moves the record to the back as the most recently active. splice() relinks the node without
    // copying it, so pointers to its request stay valid.
    connections.splice(connections.end(), connections, it);
    Connection &connection = connections.back();
    connection.idle->start();

    WebCallbackRequest *request = &connection.request;
    WebCallbackRequest::State state = request->append(socket->readAll());
    // Once the peer has stopped sending, what has arrived is taken as the request, if there is
    // anything.
    if (ended && state == WebCallbackRequest::Incomplete)
        state = request->finish();
    if (state == WebCallbackRequest::TooLarge) {
        LOG_WARNING("Web login callback: request is larger than %d bytes, connection closed\n",
                    WebCallbackRequest::MaximumSize);
        forget(socket);
        socket->abort();
        socket->deleteLater();
        return;
    }

    const QPointer<WebCallbackListener> self(q);
    const QPointer<QTcpSocket> guard(socket);
    // Several requests may have arrived in one read. An answered one changes the state and ends
    // the loop; one left Complete is consumed and the next is tried.
    while (state == WebCallbackRequest::Complete) {
        emit q->requestReceived(socket, request);
        // the receiver may have let the listener or the connection go
        if (!self || !guard || find(socket) == connections.end())
            return;
        state = request->state() == WebCallbackRequest::Complete ? request->consume()
                                                                 : request->state();
    }
}

std::list<WebCallbackListenerPrivate::Connection>::iterator
WebCallbackListenerPrivate::find(const QTcpSocket *socket)
{
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (it->socket == socket)
            return it;
    }
    return connections.end();
}

// Does nothing for an unknown socket, so a second call from the destroyed handler is harmless.
void WebCallbackListenerPrivate::forget(const QTcpSocket *socket)
{
    const auto it = find(socket);
    if (it == connections.end())
        return;
    // The timer still exists even when the socket is being destroyed, because a QObject emits
    // destroyed before it deletes its children.
    it->idle->stop();
    connections.erase(it);
}

WebCallbackListener::WebCallbackListener(QObject *parent)
    : QObject(parent)
    , d(new WebCallbackListenerPrivate(this))
{
    connect(d->server.get(), &QTcpServer::newConnection, this, [this] { d->accept(); });
}

WebCallbackListener::~WebCallbackListener()
{
    // The connections are the server's children: they go while their records still exist.
    d->server.reset();
}

bool WebCallbackListener::listen()
{
    return d->server->listen(QHostAddress::LocalHost, 0);
}

bool WebCallbackListener::isListening() const
{
    return d->server->isListening();
}

QString WebCallbackListener::errorString() const
{
    return d->server->errorString();
}

// Meaningful only while listening; otherwise the server reports no address and port 0.
QString WebCallbackListener::callbackAddress() const
{
    return QStringLiteral("http://%1:%2")
        .arg(d->server->serverAddress().toString())
        .arg(d->server->serverPort());
}

void WebCallbackListener::close()
{
    d->server->close();
}

int WebCallbackListener::connectionCount() const
{
    return int(d->connections.size());
}

void WebCallbackListener::setIdleTimeoutForTesting(int ms)
{
    idleTimeoutForTesting = ms;
}
