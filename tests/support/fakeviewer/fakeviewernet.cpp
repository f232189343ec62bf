#include "fakeviewernet.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// A proxy or viewer that nobody talks to must not outlive the test.
const int lifetimeMs = 30000;
// A proxy whose viewer never connects ends sooner, so that a demo whose viewer failed does not
// wait for it.
const int firstConnectionMs = 10000;

int fail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "fakeviewer: %s: %s\n", what, qPrintable(detail));
    return 3;
}

// "key = value" and "key=value" lines of one section of an ini text.
QMap<QString, QString> iniSection(const QByteArray &text, const QString &section)
{
    QMap<QString, QString> values;
    QString current;
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromLocal8Bit(raw).trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            current = line.mid(1, line.size() - 2);
            continue;
        }
        const int at = line.indexOf(QLatin1Char('='));
        if (current == section && at > 0 && !values.contains(line.left(at).trimmed()))
            values.insert(line.left(at).trimmed(), line.mid(at + 1).trimmed());
    }
    return values;
}

QHostAddress resolved(const QString &host)
{
    // This constructor parses numeric addresses only; a host name leaves the address null and goes
    // through the blocking lookup. If that finds nothing, the null address is returned.
    QHostAddress address(host);
    if (address.isNull()) {
        const QList<QHostAddress> found = QHostInfo::fromName(host).addresses();
        if (!found.isEmpty())
            address = found.first();
    }
    return address;
}

// One forwarded connection: what the viewer sends before the WebSocket is open waits.
struct Tunnel
{
    // Stays null until the viewer connects, which is what the first-connection timer checks.
    QTcpSocket *client = nullptr;
    QWebSocket *socket = nullptr;
    QByteArray pending;
    bool open = false;
    bool clientGone = false;
};

} // namespace

int runFakeProxy(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int i = 1;
    if (i < argc && qstrcmp(argv[i], "--debug") == 0)
        ++i;
    // Three arguments must follow: "-c", the ini file and the viewer. With "--debug" in front, i
    // is 2, so argc must be at least 5.
    if (i + 2 >= argc || qstrcmp(argv[i], "-c") != 0)
        return fail("proxy", QStringLiteral("usage: [--debug] -c <ini> <viewer> [arguments]"));
    QFile ini(QString::fromLocal8Bit(argv[i + 1]));
    if (!ini.open(QIODevice::ReadOnly))
        return fail("proxy: cannot read the ini file", ini.fileName());
    const QMap<QString, QString> config = iniSection(ini.readAll(), QStringLiteral("section_1"));
    const QString viewer = QString::fromLocal8Bit(argv[i + 2]);
    QStringList viewerArguments;
    for (int k = i + 3; k < argc; ++k)
        viewerArguments.append(QString::fromLocal8Bit(argv[k]));

    const QString listen = config.value(QStringLiteral("listen"));
    const int colon = listen.lastIndexOf(QLatin1Char(':'));
    QTcpServer server;
    // the client's own listening socket, handed down, in place of binding the port
    bool inherited = false;
    const int descriptor = config.value(QStringLiteral("listen-fd")).toInt(&inherited);
    // A missing or non-numeric "listen-fd" leaves inherited false, and the "listen" address is
    // used instead. The inherited descriptor is marked close-on-exec so that the viewer started
    // below does not hold the listening socket too.
    if (inherited) {
        ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
        if (!server.setSocketDescriptor(descriptor))
            return fail("proxy: cannot take the listening socket",
                        QString::number(descriptor) + QStringLiteral(" ") + server.errorString());
    } else if (colon < 0
               || !server.listen(resolved(listen.left(colon)),
                                 quint16(listen.mid(colon + 1).toUInt()))) {
        return fail("proxy: cannot listen", listen + QStringLiteral(" ") + server.errorString());
    }
    // The server must already be listening here: a viewer that connects before the event loop runs
    // then waits in the socket's backlog instead of being refused.
    if (!QProcess::startDetached(viewer, viewerArguments))
        return fail("proxy: cannot start", viewer);

    const QUrl target(config.value(QStringLiteral("proxy")));
    // Only the exact value "0" turns verification off; without the key, certificate errors end the
    // connection.
    const bool verify = config.value(QStringLiteral("ssl-verify")) != QLatin1String("0");
    auto tunnel = std::make_shared<Tunnel>();
    // Runs both when the viewer disconnects and when the WebSocket opens, and acts on whichever
    // comes last. A viewer that sends its line and leaves early thus still has its bytes delivered
    // before the close. The 200 ms keep the event loop turning while the close goes out.
    const auto closeWhenDone = [tunnel, &app] {
        if (tunnel->open && tunnel->clientGone) {
            tunnel->socket->flush();
            tunnel->socket->close();
            QTimer::singleShot(200, &app, &QCoreApplication::quit);
        }
    };
    QObject::connect(&server, &QTcpServer::newConnection, &app, [&, tunnel, closeWhenDone] {
        tunnel->client = server.nextPendingConnection();
        // One tunnel serves one connection, so listening ends with the first. The accepted socket
        // is a child of the server object and stays valid after this close.
        server.close();
        tunnel->socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, &app);
        if (!verify)
            QObject::connect(tunnel->socket,
                             QOverload<const QList<QSslError> &>::of(&QWebSocket::sslErrors),
                             tunnel->socket, [tunnel] { tunnel->socket->ignoreSslErrors(); });
        QObject::connect(tunnel->client, &QTcpSocket::readyRead, &app, [tunnel] {
            const QByteArray bytes = tunnel->client->readAll();
            if (tunnel->open)
                tunnel->socket->sendBinaryMessage(bytes);
            else
                tunnel->pending += bytes;
        });
        QObject::connect(tunnel->client, &QTcpSocket::disconnected, &app, [tunnel, closeWhenDone] {
            tunnel->clientGone = true;
            closeWhenDone();
        });
        QObject::connect(tunnel->socket, &QWebSocket::connected, &app, [tunnel, closeWhenDone] {
            // Setting the flag and sending the pending bytes happen in one handler, so no later
            // read can overtake what was queued.
            tunnel->open = true;
            if (!tunnel->pending.isEmpty())
                tunnel->socket->sendBinaryMessage(tunnel->pending);
            tunnel->pending.clear();
            closeWhenDone();
        });
        QObject::connect(tunnel->socket, &QWebSocket::binaryMessageReceived, &app,
                         [tunnel](const QByteArray &message) { tunnel->client->write(message); });
        QObject::connect(tunnel->socket, &QWebSocket::disconnected, &app, [tunnel, &app] {
            if (tunnel->client)
                tunnel->client->disconnectFromHost();
            QTimer::singleShot(200, &app, &QCoreApplication::quit);
        });
        tunnel->socket->open(target);
    });
    QTimer::singleShot(firstConnectionMs, &app, [tunnel, &app] {
        if (!tunnel->client)
            app.quit();
    });
    // Caps the whole run, even with a tunnel still open. Ending through quit() makes exec() return
    // 0, so a timeout is not reported as a failure.
    QTimer::singleShot(lifetimeMs, &app, &QCoreApplication::quit);
    return app.exec();
}

namespace {

// "host:port" of an xfreerdp option, the host possibly in brackets
bool splitAddress(const QString &address, QString *host, quint16 *port)
{
    // The last colon separates the port, so "[::1]:3389" gives host "::1" and port 3389. Without a
    // colon, or with nothing before it, the outputs stay untouched.
    const int colon = address.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    *host = address.left(colon);
    if (host->startsWith(QLatin1Char('[')) && host->endsWith(QLatin1Char(']')))
        *host = host->mid(1, host->size() - 2);
    *port = quint16(address.mid(colon + 1).toUInt());
    return true;
}

} // namespace

int runFakeConnect(int argc, char **argv, const QByteArray &connectionFile, bool awaitReply)
{
    QCoreApplication app(argc, argv);
    QString host;
    quint16 port = 0;
    // A connection file takes precedence over the command line; the options are read only when it
    // is empty.
    if (!connectionFile.isEmpty()) {
        const QMap<QString, QString> spice =
            iniSection(connectionFile, QStringLiteral("virt-viewer"));
        host = spice.value(QStringLiteral("host"));
        port = quint16(spice.value(QStringLiteral("port")).toUInt());
        // A missing "port" reads as 0, so a file with only "tls-port=5901" connects to 5901. The
        // connection is plain TCP either way.
        if (port == 0)
            port = quint16(spice.value(QStringLiteral("tls-port")).toUInt());
    } else {
        // The outer loop goes over the options, so "/g:" wins wherever it stands: "/v:desk:3389
        // /g:gate:443" connects to gate:443. The first address that splits ends the search.
        for (const char *option : {"/g:", "/v:"}) {
            for (int i = 1; i < argc && host.isEmpty(); ++i) {
                const QString argument = QString::fromLocal8Bit(argv[i]);
                if (argument.startsWith(QLatin1String(option)))
                    splitAddress(argument.mid(3), &host, &port);
            }
        }
    }
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(10000))
        return fail("connect",
                    QStringLiteral("%1:%2 %3").arg(host).arg(port).arg(socket.errorString()));
    // Carries this process's id, for example "HELLO 4242", so the receiving end can tell which run
    // connected.
    socket.write("HELLO " + QByteArray::number(qint64(::getpid())) + '\n');
    if (!socket.waitForBytesWritten(10000))
        return fail("connect: cannot send", socket.errorString());
    // Any incoming data counts as the reply; its content is not read.
    if (awaitReply && !socket.waitForReadyRead(lifetimeMs)) {
        std::fprintf(stderr, "fakeviewer: connect: no reply from %s:%u: %s\n", qPrintable(host),
                     unsigned(port), qPrintable(socket.errorString()));
        return 4;
    }
    socket.disconnectFromHost();
    // The disconnect may already have finished, and waitForDisconnected() must not be called on an
    // unconnected socket.
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(lifetimeMs);
    return 0;
}
