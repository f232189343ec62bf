/*
 * Serves loopback TCP connections on a worker thread with blocking calls. listen() and
 * listenForEach() open the socket through listenOnly() and then start the worker in run() or
 * runEach(), which waits, accepts and calls the given function. The descriptor of the current
 * connection and the stopping flag are atomic, because the owner's thread uses them to end a
 * blocked worker.
 */
#include "threadedpeer.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QCryptographicHash>
#include <QList>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

ThreadedPeer::ThreadedPeer(int receiveBuffer)
    : receiveBuffer(receiveBuffer)
{
}

ThreadedPeer::~ThreadedPeer()
{
    // Set before the shutdowns, so that a worker they wake finds it. The shutdowns only wake; the
    // listener is closed after the join, when the worker can no longer use its number.
    stopping = true;
    if (listener >= 0)
        ::shutdown(listener, SHUT_RDWR);
    shutdownConnection();
    if (worker.joinable())
        worker.join();
    closeConnection();
    if (listener >= 0)
        ::close(listener);
}

bool ThreadedPeer::listen(Serve serve)
{
    if (!listenOnly())
        return false;
    worker = std::thread([this, serve = std::move(serve)] { run(serve); });
    return true;
}

bool ThreadedPeer::listenForEach(Serve serve)
{
    if (!listenOnly())
        return false;
    worker = std::thread([this, serve = std::move(serve)] { runEach(serve); });
    return true;
}

bool ThreadedPeer::listenOnly()
{
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return false;
    // an accepted socket takes its buffer sizes from the listener
    if (receiveBuffer > 0)
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, a free one; getsockname() then writes the port really
    // given into it.
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(listener, 4) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    listenPort = ntohs(address.sin_port);
    return true;
}

void ThreadedPeer::shutdownConnection()
{
    const int socket = connection;
    if (socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
}

void ThreadedPeer::closeConnection()
{
    // The exchange hands the descriptor to one caller only, so it is closed once even if two
    // threads get here.
    const int socket = connection.exchange(-1);
    if (socket >= 0)
        ::close(socket);
}

bool ThreadedPeer::answerUpgrade(int connection)
{
    QByteArray request;
    char byte = 0;
    // a byte at a time, so that nothing after the request is taken from the socket
    while (!request.contains("\r\n\r\n")) {
        if (::recv(connection, &byte, 1, 0) != 1)
            return false;
        request.append(byte);
    }
    QByteArray key;
    for (const QByteArray &line : request.split('\n')) {
        // Header names ignore case; trimmed() also takes off the CR that splitting at LF leaves.
        if (line.toLower().startsWith("sec-websocket-key:"))
            key = line.mid(line.indexOf(':') + 1).trimmed();
    }
    // The WebSocket handshake proves itself with the Base64 form of the SHA-1 over key and this
    // fixed text: 20 bytes become 28 characters.
    const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                       QCryptographicHash::Sha1)
                                  .toBase64();
    const QByteArray answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                              "Connection: Upgrade\r\nSec-WebSocket-Accept: "
                              + accept + "\r\n\r\n";
    // MSG_NOSIGNAL turns a vanished client into a failed send instead of a SIGPIPE that would end
    // the process.
    return ::send(connection, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL)
           == ssize_t(answer.size());
}

void ThreadedPeer::run(const Serve &serve)
{
    pollfd waiting = {listener, POLLIN, 0};
    if (::poll(&waiting, 1, 120000) != 1 || stopping)
        return;
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0)
        return;
    // Stored before stopping is tested: either this thread sees the flag, or the destructor sees
    // the descriptor and shuts it down.
    connection = accepted;
    if (!stopping)
        serve(accepted);
}

void ThreadedPeer::runEach(const Serve &serve)
{
    while (!stopping) {
        pollfd waiting = {listener, POLLIN, 0};
        if (::poll(&waiting, 1, 120000) != 1 || stopping)
            return;
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0)
            return;
        connection = accepted;
        if (!stopping)
            serve(accepted);
        // Closed before the next accept, so connections are served one at a time and others wait
        // in the backlog.
        closeConnection();
    }
}
