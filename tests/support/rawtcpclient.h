#ifndef RAWTCPCLIENT_H
#define RAWTCPCLIENT_H

#include <QByteArray>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A blocking loopback connection of the test, with a receive buffer of the given size (0: the
// kernel's), every wait bounded by 30 s; it tells an end of stream from a reset, which QTcpSocket
// reports alike.
class RawTcpClient
{
public:
    enum class End {
        // neither came: a time-out or the limit
        None,
        // the peer ended its stream
        Clean,
        // the peer reset the connection
        Reset,
        // another error
        Failed,
    };

    RawTcpClient() = default;
    ~RawTcpClient()
    {
        if (fd >= 0)
            ::close(fd);
    }
    RawTcpClient(const RawTcpClient &) = delete;
    RawTcpClient &operator=(const RawTcpClient &) = delete;

    bool connectTo(quint16 port, int receiveBuffer = 0)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        const timeval limit = {30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }

    bool send(const QByteArray &bytes)
    {
        const ssize_t sent = ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
        if (sent < 0)
            sendError = errno;
        return sent == bytes.size();
    }

    // As much of `bytes` as the socket takes without waiting; -1 when it takes nothing.
    qint64 sendWithoutWaiting(const QByteArray &bytes)
    {
        const ssize_t sent =
            ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno != EAGAIN)
            sendError = errno;
        return sent;
    }

    // The error of the last send() that failed with one; 0 before one did. A send() that the
    // peer cut short after some of its bytes returns false without one: the next one tells it.
    int lastSendError() const { return sendError; }

    void shutdownSending() { ::shutdown(fd, SHUT_WR); }
    // Also wakes a send() that waits on another thread.
    void shutdownBoth() { ::shutdown(fd, SHUT_RDWR); }

    // What comes until the end of the stream, a reset or `limit` bytes, and how it ended.
    QByteArray read(qint64 limit, End *end)
    {
        QByteArray got;
        char buffer[65536];
        *end = End::None;
        while (got.size() < limit) {
            const ssize_t size =
                ::recv(fd, buffer, size_t(std::min<qint64>(sizeof buffer, limit - got.size())), 0);
            if (size < 0 && errno == EINTR)
                continue;
            if (size == 0)
                *end = End::Clean;
            else if (size < 0 && errno == ECONNRESET)
                *end = End::Reset;
            else if (size < 0 && errno != EAGAIN)
                *end = End::Failed;
            if (size <= 0)
                break;
            got.append(buffer, int(size));
        }
        return got;
    }

    // Closes with a reset, as a program that is killed or breaks off its stream.
    void reset()
    {
        const linger cut = {1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &cut, sizeof cut);
        close();
    }

    void close()
    {
        ::close(fd);
        fd = -1;
    }

private:
    int fd = -1;
    int sendError = 0;
};

#endif // RAWTCPCLIENT_H
