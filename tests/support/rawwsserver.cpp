#include "rawwsserver.h"

#include "testbroker.h"

#include <QCryptographicHash>
#include <QSslCertificate>
#include <QSslKey>
#include <QtEndian>

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One connection: the thread that upgrades it and sends its script, and the one that reads it.
struct RawConnection
{
    int fd = -1;
    std::thread worker;
    std::thread reader;
    // over TLS: the peer's socket, whose plain bytes `fd` carries through a socket pair
    int tlsFd = -1;
    std::thread tls;
    // the script's steps and the answers to the peer's control frames take turns
    std::mutex sending;
    // the upgrade is answered: from now on the script's reading may be held back
    std::atomic<bool> upgraded{false};
    // the script ends with a reset of TCP, once all before it has gone out
    std::atomic<bool> resets{false};
};

// A reset of the TCP connection `fd` from its own side, as its kernel sends when a close finds
// bytes unread, while the descriptor stays valid for the threads that still use it.
void resetTcp(int fd)
{
    sockaddr unspecified = {};
    unspecified.sa_family = AF_UNSPEC;
    ::connect(fd, &unspecified, sizeof unspecified);
}

// All of `bytes` in one call, as a blocking socket takes them; false when the peer is gone.
bool sendAll(RawConnection &connection, const QByteArray &bytes)
{
    std::lock_guard<std::mutex> lock(connection.sending);
    for (qint64 offset = 0; offset < bytes.size();) {
        const ssize_t written = ::send(connection.fd, bytes.constData() + offset,
                                       size_t(bytes.size() - offset), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        offset += written;
    }
    return true;
}

// What the peer says to the "Sec-WebSocket-Key" of its upgrade request.
QByteArray acceptKey(const QByteArray &request)
{
    for (const QByteArray &line : request.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "sec-websocket-key") {
            const QByteArray key = line.mid(colon + 1).trimmed();
            return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                            QCryptographicHash::Sha1)
                .toBase64();
        }
    }
    return QByteArray();
}

// The certificate and key of the test broker, for a TLS server.
SSL_CTX *serverContext()
{
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    const QByteArray certificate = TestBroker::certificate().toPem();
    const QByteArray key = TestBroker::privateKey().toPem();
    BIO *certificateBio = BIO_new_mem_buf(certificate.constData(), certificate.size());
    BIO *keyBio = BIO_new_mem_buf(key.constData(), key.size());
    X509 *x509 = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    EVP_PKEY *pkey = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    if (!x509 || !pkey || SSL_CTX_use_certificate(context, x509) != 1
        || SSL_CTX_use_PrivateKey(context, pkey) != 1) {
        SSL_CTX_free(context);
        context = nullptr;
    }
    X509_free(x509);
    EVP_PKEY_free(pkey);
    BIO_free(certificateBio);
    BIO_free(keyBio);
    return context;
}

// Carries the plain bytes between the peer's TLS on `outer` and the script's end of `inner`,
// until both ways have ended or the server stops. The peer's close_notify ends the way in; the
// script's end of TCP sends ours, unless `closeNotify` is false and TCP ends without it. Both
// sockets are non-blocking and each way keeps what it could not pass on yet, so that the two
// ways never wait on each other: a script that reads nothing holds back the peer's bytes through
// TCP, as a proxy that reads nothing does, and its own steps still go out meanwhile, also while
// the peer takes nothing. While `reads` says no, the peer's bytes are not taken at all, so that
// a script whose reading is held back holds them in TCP as a plain connection's does.
void pumpTls(SSL_CTX *context, int outer, int inner, bool closeNotify,
             const std::atomic<bool> &stopping, const std::function<bool()> &reads,
             const std::atomic<bool> &resets)
{
    // a write to a peer that has gone fails, rather than ending the test with SIGPIPE
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    SSL *ssl = SSL_new(context);
    SSL_set_fd(ssl, outer);
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    bool in = SSL_accept(ssl) == 1;
    bool out = in;
    if (!in)
        ::shutdown(inner, SHUT_RDWR);
    ::fcntl(outer, F_SETFL, ::fcntl(outer, F_GETFL) | O_NONBLOCK);
    ::fcntl(inner, F_SETFL, ::fcntl(inner, F_GETFL) | O_NONBLOCK);
    // what each way has taken and not yet passed on
    QByteArray toInner;
    QByteArray toOuter;
    // the script has ended: our close_notify, where it is sent, then the end of TCP
    bool ending = false;
    char buffer[65536];
    while ((in || out) && !stopping) {
        short outerEvents = 0;
        short innerEvents = 0;
        if (in) {
            if (!toInner.isEmpty()) {
                const ssize_t sent =
                    ::send(inner, toInner.constData(), size_t(toInner.size()), MSG_NOSIGNAL);
                if (sent > 0)
                    toInner.remove(0, int(sent));
                else if (errno != EAGAIN && errno != EINTR)
                    toInner.clear();
                if (!toInner.isEmpty())
                    innerEvents |= POLLOUT;
            }
            // a script that reads nothing yet holds the peer's bytes back in TCP, not here
            while (in && toInner.isEmpty() && reads()) {
                const int got = SSL_read(ssl, buffer, sizeof buffer);
                if (got > 0) {
                    toInner.append(buffer, got);
                    innerEvents |= POLLOUT;
                    break;
                }
                const int error = SSL_get_error(ssl, got);
                if (error == SSL_ERROR_WANT_READ) {
                    outerEvents |= POLLIN;
                } else if (error == SSL_ERROR_WANT_WRITE) {
                    outerEvents |= POLLOUT;
                } else {
                    in = false;
                    ::shutdown(inner, SHUT_WR);
                }
                break;
            }
        }
        if (out) {
            if (toOuter.isEmpty() && !ending) {
                const ssize_t got = ::recv(inner, buffer, sizeof buffer, 0);
                if (got > 0)
                    toOuter.append(buffer, int(got));
                else if (got == 0 || (errno != EAGAIN && errno != EINTR))
                    ending = true;
                else
                    innerEvents |= POLLIN;
            }
            if (!toOuter.isEmpty()) {
                const int sent = SSL_write(ssl, toOuter.constData(), toOuter.size());
                // the rest, or the next bytes of the script, at once
                if (sent > 0) {
                    toOuter.remove(0, sent);
                    continue;
                }
                const int error = SSL_get_error(ssl, sent);
                if (error == SSL_ERROR_WANT_WRITE)
                    outerEvents |= POLLOUT;
                else if (error == SSL_ERROR_WANT_READ)
                    outerEvents |= POLLIN;
                else
                    toOuter.clear();
            }
            if (toOuter.isEmpty() && ending && resets) {
                resetTcp(outer);
                in = out = false;
            } else if (toOuter.isEmpty() && ending) {
                const int shut = closeNotify ? SSL_shutdown(ssl) : 0;
                const int error = shut < 0 ? SSL_get_error(ssl, shut) : SSL_ERROR_NONE;
                if (error == SSL_ERROR_WANT_WRITE) {
                    outerEvents |= POLLOUT;
                } else {
                    out = false;
                    ::shutdown(outer, SHUT_WR);
                }
            }
        }
        if (!in && !out)
            break;
        if (SSL_pending(ssl) > 0 && in && toInner.isEmpty())
            continue;
        // a socket that nothing is waited on is left out: one that has ended would wake the
        // poll for good
        pollfd fds[2] = {{outerEvents ? outer : -1, outerEvents, 0},
                         {innerEvents ? inner : -1, innerEvents, 0}};
        ::poll(fds, 2, 200);
    }
    SSL_free(ssl);
}

} // namespace

class RawWsServerPrivate
{
public:
    void serve();
    void run(RawConnection *connection);
    // Reads the request and answers it; what came after the request goes to `rest`.
    bool upgrade(RawConnection *connection, QByteArray &rest);
    void read(RawConnection *connection, QByteArray pending);
    // Takes the frames at the front of `pending`; false once the peer has closed.
    bool takeFrames(RawConnection *connection, QByteArray &pending);

    mutable std::mutex mutex;
    std::condition_variable changed;
    QList<RawWsStep> script;
    bool released = false;
    std::atomic<bool> stopping{false};
    int listener = -1;
    quint16 listenPort = 0;
    std::thread acceptor;
    std::list<std::unique_ptr<RawConnection>> connections;
    int accepted = 0;
    int upgrades = 0;
    int steps = 0;
    QByteArray received;
    QList<QByteArray> pongs;
    QList<int> closeCodes;
    QByteArray upgradeAnswer;
    bool upgradeGated = false;
    QString error;
    int receiveBuffer = 0;
    bool readGated = false;
    bool readReleased = false;
    int readPieceBytes = 0;
    int readPauseMs = 0;
    bool echo = false;
    qint64 pingEvery = 0;
    bool keepsTcp = false;
    bool keepsTcpAfterAnswer = false;
    bool endsTcp = false;
    SSL_CTX *tls = nullptr;
    bool closeNotify = true;
    int gone = 0;
    int pings = 0;
};

void RawWsServerPrivate::serve()
{
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 && errno == EINTR)
            continue;
        if (fd < 0 || stopping) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        // each step leaves at once, as one write of a proxy that wants to be quick does
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard<std::mutex> lock(mutex);
        ++accepted;
        connections.push_back(std::make_unique<RawConnection>());
        RawConnection *connection = connections.back().get();
        connection->fd = fd;
        int pair[2] = {-1, -1};
        if (tls && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
            connection->tlsFd = fd;
            connection->fd = pair[0];
            connection->tls =
                std::thread([this, connection, fd, inner = pair[1], notify = closeNotify] {
                    pumpTls(
                        tls, fd, inner, notify, stopping,
                        [this, connection] {
                            std::lock_guard<std::mutex> lock(mutex);
                            return !connection->upgraded || !readGated || readReleased;
                        },
                        connection->resets);
                    ::close(inner);
                });
        }
        connection->worker = std::thread([this, connection] { run(connection); });
    }
}

bool RawWsServerPrivate::upgrade(RawConnection *connection, QByteArray &rest)
{
    QByteArray request;
    char buffer[4096];
    int end = -1;
    while ((end = request.indexOf("\r\n\r\n")) < 0 && request.size() < 65536) {
        const ssize_t got = ::recv(connection->fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        request.append(buffer, int(got));
    }
    const QByteArray key = acceptKey(request.left(end));
    if (end < 0 || key.isEmpty()) {
        sendAll(*connection, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        return false;
    }
    rest = request.mid(end + 4);
    QByteArray answer;
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return stopping || !upgradeGated || released; });
        if (stopping)
            return false;
        answer = upgradeAnswer;
    }
    if (answer.isEmpty())
        answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                 "Connection: Upgrade\r\nSec-WebSocket-Accept: {accept}\r\n\r\n";
    const bool sent = sendAll(*connection, answer.replace("{accept}", key));
    if (sent) {
        std::lock_guard<std::mutex> lock(mutex);
        ++upgrades;
    }
    return sent;
}

void RawWsServerPrivate::run(RawConnection *connection)
{
    QByteArray rest;
    if (!upgrade(connection, rest)) {
        ::shutdown(connection->fd, SHUT_RDWR);
        return;
    }
    connection->upgraded = true;
    QList<RawWsStep> steps;
    {
        std::lock_guard<std::mutex> lock(mutex);
        steps = script;
    }
    connection->reader = std::thread([this, connection, rest] { read(connection, rest); });
    for (const RawWsStep &step : steps) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            const auto due =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(step.delayMs);
            changed.wait_until(lock, due, [this] { return bool(stopping); });
            changed.wait(lock, [this, &step] { return stopping || !step.gated || released; });
            if (stopping)
                return;
        }
        for (int sent = 0; step.repeat == RawWsStep::Forever || sent < step.repeat; ++sent) {
            if (stopping || !sendAll(*connection, step.bytes))
                return;
            std::lock_guard<std::mutex> lock(mutex);
            ++this->steps;
        }
        if (step.endsTcp) {
            ::shutdown(connection->fd, SHUT_WR);
            return;
        }
        if (step.resetsTcp) {
            connection->resets = true;
            // over TLS the pump resets once it has passed all before on
            if (connection->tlsFd >= 0)
                ::shutdown(connection->fd, SHUT_WR);
            else
                resetTcp(connection->fd);
            return;
        }
    }
}

void RawWsServerPrivate::read(RawConnection *connection, QByteArray pending)
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return stopping || !readGated || readReleased; });
    }
    std::vector<char> buffer(65536);
    std::size_t piece = buffer.size();
    int pauseMs = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (readPieceBytes > 0)
            piece = std::min(piece, std::size_t(readPieceBytes));
        pauseMs = readPauseMs;
    }
    while (takeFrames(connection, pending)) {
        if (pauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        const ssize_t got = ::recv(connection->fd, buffer.data(), piece, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            std::lock_guard<std::mutex> lock(mutex);
            ++gone;
            return;
        }
        pending.append(buffer.data(), int(got));
    }
}

bool RawWsServerPrivate::takeFrames(RawConnection *connection, QByteArray &pending)
{
    for (;;) {
        if (pending.size() < 2)
            return true;
        const auto *bytes = reinterpret_cast<const uchar *>(pending.constData());
        const quint8 opcode = bytes[0] & 0x0f;
        const bool masked = bytes[1] & 0x80;
        quint64 length = bytes[1] & 0x7f;
        int header = 2;
        if (length == 126) {
            if (pending.size() < 4)
                return true;
            length = qFromBigEndian<quint16>(bytes + 2);
            header = 4;
        } else if (length == 127) {
            if (pending.size() < 10)
                return true;
            length = qFromBigEndian<quint64>(bytes + 2);
            header = 10;
        }
        const int maskAt = header;
        if (masked)
            header += 4;
        if (quint64(pending.size()) < header + length)
            return true;
        QByteArray payload = pending.mid(header, int(length));
        if (masked) {
            for (int i = 0; i < payload.size(); ++i)
                payload[i] = char(payload.at(i) ^ pending.at(maskAt + i % 4));
        }
        pending.remove(0, header + int(length));
        switch (opcode) {
        case RawWsServer::Continuation:
        case RawWsServer::Text:
        case RawWsServer::Binary: {
            qint64 before = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                before = received.size();
                received += payload;
            }
            if (!echo)
                break;
            if (!payload.isEmpty() && !sendAll(*connection, RawWsServer::binary(payload)))
                return false;
            if (pingEvery <= 0 || (before + payload.size()) / pingEvery == before / pingEvery)
                break;
            if (!sendAll(*connection, RawWsServer::ping(QByteArray::number(before))))
                return false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++pings;
            }
            break;
        }
        case RawWsServer::Ping:
            sendAll(*connection, RawWsServer::pong(payload));
            break;
        case RawWsServer::Pong: {
            std::lock_guard<std::mutex> lock(mutex);
            pongs << payload;
            break;
        }
        case RawWsServer::Close: {
            std::lock_guard<std::mutex> lock(mutex);
            closeCodes << (payload.size() >= 2 ? qFromBigEndian<quint16>(payload.constData()) : 0);
        }
            if (keepsTcp)
                break;
            if (keepsTcpAfterAnswer) {
                sendAll(*connection, RawWsServer::frame(RawWsServer::Close, payload.left(2)));
                break;
            }
            if (endsTcp) {
                ::shutdown(connection->fd, SHUT_RDWR);
                return false;
            }
            // the closing handshake: the peer's close is answered, and the server ends the
            // TCP connection, as a server does
            sendAll(*connection, RawWsServer::frame(RawWsServer::Close, payload.left(2)));
            ::shutdown(connection->fd, SHUT_RDWR);
            return false;
        default:
            break;
        }
    }
}

RawWsServer::RawWsServer()
    : d(std::make_unique<RawWsServerPrivate>())
{
}

RawWsServer::~RawWsServer()
{
    stop();
    SSL_CTX_free(d->tls);
}

void RawWsServer::setScript(const QList<RawWsStep> &steps)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->script = steps;
}

void RawWsServer::setReceiveBuffer(int bytes)
{
    d->receiveBuffer = bytes;
}

void RawWsServer::setReadGated(bool gated)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->readGated = gated;
}

void RawWsServer::setReadSlowly(int pieceBytes, int pauseMs)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->readPieceBytes = pieceBytes;
    d->readPauseMs = pauseMs;
}

void RawWsServer::releaseReading()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->readReleased = true;
    }
    d->changed.notify_all();
}

void RawWsServer::setEcho(bool echo, qint64 pingEvery)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->echo = echo;
    d->pingEvery = pingEvery;
}

void RawWsServer::setKeepsTcpAfterClose(bool keeps)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->keepsTcp = keeps;
}

void RawWsServer::setKeepsTcpAfterAnswer(bool keeps)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->keepsTcpAfterAnswer = keeps;
}

void RawWsServer::setTls(bool tls)
{
    if (tls && !d->tls)
        d->tls = serverContext();
}

void RawWsServer::setSendsCloseNotify(bool sends)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->closeNotify = sends;
}

void RawWsServer::setUpgradeAnswer(const QByteArray &answer)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->upgradeAnswer = answer;
}

void RawWsServer::setUpgradeGated(bool gated)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->upgradeGated = gated;
}

void RawWsServer::setEndsTcpAfterClose(bool ends)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->endsTcp = ends;
}

bool RawWsServer::start()
{
    d->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // before listening, so that the accepted sockets take it over and offer a window to match
    if (d->listener >= 0 && d->receiveBuffer > 0)
        ::setsockopt(d->listener, SOL_SOCKET, SO_RCVBUF, &d->receiveBuffer,
                     sizeof d->receiveBuffer);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (d->listener < 0 || ::bind(d->listener, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(d->listener, 16) != 0
        || ::getsockname(d->listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        d->error = QStringLiteral("the raw WebSocket server cannot listen: %1")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    d->listenPort = ntohs(address.sin_port);
    d->acceptor = std::thread([this] { d->serve(); });
    return true;
}

void RawWsServer::stop()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
        if (d->listener >= 0)
            ::shutdown(d->listener, SHUT_RDWR);
        for (const auto &connection : d->connections) {
            ::shutdown(connection->fd, SHUT_RDWR);
            if (connection->tlsFd >= 0)
                ::shutdown(connection->tlsFd, SHUT_RDWR);
        }
    }
    d->changed.notify_all();
    if (d->acceptor.joinable())
        d->acceptor.join();
    // no connection is added any more
    for (const auto &connection : d->connections) {
        if (connection->worker.joinable())
            connection->worker.join();
        if (connection->reader.joinable())
            connection->reader.join();
        if (connection->tls.joinable())
            connection->tls.join();
        ::close(connection->fd);
        if (connection->tlsFd >= 0)
            ::close(connection->tlsFd);
    }
    d->connections.clear();
    if (d->listener >= 0)
        ::close(d->listener);
    d->listener = -1;
}

QString RawWsServer::errorString() const
{
    return d->error;
}

quint16 RawWsServer::port() const
{
    return d->listenPort;
}

QUrl RawWsServer::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(d->tls ? QStringLiteral("wss") : QStringLiteral("ws"))
                    .arg(d->listenPort)
                    .arg(pathAndQuery));
}

void RawWsServer::release()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->released = true;
    }
    d->changed.notify_all();
}

int RawWsServer::connectionCount() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->accepted;
}

int RawWsServer::upgradeCount() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->upgrades;
}

int RawWsServer::stepsSent() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->steps;
}

QByteArray RawWsServer::received() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->received;
}

QList<QByteArray> RawWsServer::pongs() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->pongs;
}

QList<int> RawWsServer::closeCodes() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->closeCodes;
}

int RawWsServer::peersGone() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->gone;
}

int RawWsServer::pingsSent() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->pings;
}

QByteArray RawWsServer::frame(Opcode opcode, const QByteArray &payload, bool fin)
{
    return frameHeader(opcode, quint64(payload.size()), fin) + payload;
}

QByteArray RawWsServer::frameHeader(Opcode opcode, quint64 size, bool fin)
{
    QByteArray bytes;
    bytes.append(char((fin ? 0x80 : 0) | opcode));
    if (size < 126) {
        bytes.append(char(size));
    } else if (size <= 0xffff) {
        bytes.append(char(126));
        uchar length[2];
        qToBigEndian<quint16>(quint16(size), length);
        bytes.append(reinterpret_cast<const char *>(length), 2);
    } else {
        bytes.append(char(127));
        uchar length[8];
        qToBigEndian<quint64>(size, length);
        bytes.append(reinterpret_cast<const char *>(length), 8);
    }
    return bytes;
}
