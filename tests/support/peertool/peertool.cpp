// peer-tool: the other end of the client's single-instance channel, for tests.
//
//   peer-tool listen ID                 become the primary for ID, print its socket's path and
//                                       every message
//   peer-tool send ID MESSAGE TIMEOUT   send MESSAGE (percent-encoded, so "a%00b" holds a zero
//                                       byte) with TIMEOUT ms, print the result
//   peer-tool raw ID HEX [HOLD-MS]      connect to ID's socket, write the bytes HEX, keep the
//                                       connection for HOLD-MS ms (default 0), print what came
//   peer-tool connect SOCKET-NAME       try to connect to the socket of that exact name
//   peer-tool squat NAME MODE SOCKET    play another user who took the names: create the lock
//                                       file NAME-lockfile with MODE (octal, "-" for none) and
//                                       hold a lock on it, and with SOCKET "socket" listen on
//                                       NAME for everybody, print "got <hex>" for every byte
//                                       that arrives and answer "ack"; MODE "read" opens the
//                                       existing lock file for reading and holds a read lock,
//                                       MODE "link=TARGET" puts a symbolic link to TARGET there,
//                                       and so does SOCKET "link=TARGET" at NAME
//
//   peer-tool --hold listen|send ...    the same, but once the peer has chosen where its names go,
//                                       print "names <socket path>" and wait for a line on
//                                       standard input before asking whether a client runs, so
//                                       that a test can let two starts ask at once
//   peer-tool --home-lock-error ERROR ...
//                                       the same, on a home folder whose lock calls fail with
//                                       ERROR (ENOLCK, EIO, EAGAIN or EACCES), as an NFS home
//                                       without its lock manager does
//
// Every line starts with the monotonic clock in ms (QElapsedTimer's reference), so that a test
// can order what two processes saw. Qt's warnings are printed as "<ms> warning <text>"; the log
// is echoed as it is, with the logger's prefix.

#include "logs_cli.h"
#include "qtlocalpeer.h"
#include "qtlockedfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMap>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace {

void say(const QByteArray &line)
{
    QElapsedTimer clock;
    clock.start();
    std::printf("%lld %s\n", static_cast<long long>(clock.msecsSinceReference()), line.constData());
    std::fflush(stdout);
}

void printWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtDebugMsg)
        say("warning " + text.toUtf8());
}

// Set by --hold: wait for the test's word between choosing the names and asking.
bool holdBeforeAsking = false;

void holdIfAsked(const QtLocalPeer &peer)
{
    if (!holdBeforeAsking)
        return;
    say("names " + peer.socketPath().toUtf8());
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        say("no word on standard input");
}

int usage()
{
    std::fprintf(stderr, "usage: peer-tool [--hold] [--home-lock-error ERROR] listen ID"
                         " | send ID MESSAGE TIMEOUT"
                         " | raw ID HEX [HOLD-MS] | connect SOCKET-NAME"
                         " | squat NAME MODE|read|link=TARGET|- socket|link=TARGET|-\n");
    return 64;
}

int listen(QCoreApplication &app, const QString &id)
{
    QtLocalPeer peer(nullptr, id);
    holdIfAsked(peer);
    if (peer.isClient()) {
        say("client");
        return 2;
    }
    QObject::connect(&peer, &QtLocalPeer::messageReceived, [](const QString &message) {
        say("message " + message.toUtf8().toPercentEncoding());
    });
    say("primary " + peer.socketPath().toUtf8());
    return app.exec();
}

int send(const QString &id, const QByteArray &encoded, int timeout)
{
    QtLocalPeer peer(nullptr, id);
    holdIfAsked(peer);
    const QString message = QString::fromUtf8(QByteArray::fromPercentEncoding(encoded));
    QElapsedTimer took;
    took.start();
    const bool sent = peer.sendMessage(message, timeout);
    say(QByteArray(sent ? "sent true " : "sent false ") + QByteArray::number(took.elapsed()));
    return sent ? 0 : 1;
}

int raw(QCoreApplication &app, const QString &id, const QByteArray &hex, int holdMs)
{
    QtLocalPeer names(nullptr, id);
    QLocalSocket socket;
    socket.connectToServer(names.socketPath());
    if (!socket.waitForConnected(3000)) {
        say("refused " + socket.errorString().toUtf8());
        return 1;
    }
    say("connected");
    QObject::connect(&socket, &QLocalSocket::readyRead,
                     [&socket] { say("read " + socket.readAll()); });
    QObject::connect(&socket, &QLocalSocket::disconnected, [&app] {
        say("closed by primary");
        app.quit();
    });
    socket.write(QByteArray::fromHex(hex));
    socket.flush();
    QTimer::singleShot(holdMs, &app, &QCoreApplication::quit);
    app.exec();
    say("done");
    return 0;
}

int connectTo(const QString &name)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (socket.waitForConnected(3000)) {
        say("connected");
        return 0;
    }
    say("refused " + socket.errorString().toUtf8());
    return 1;
}

int squat(QCoreApplication &app, const QString &name, const QString &mode,
          const QString &socketMode)
{
    const bool socket = socketMode == QLatin1String("socket");
    if (socketMode.startsWith(QLatin1String("link="))
        && !QFile::link(socketMode.mid(5), QDir::tempPath() + QLatin1Char('/') + name)) {
        say("refused socket link");
        return 1;
    }
    QtLP_Private::QtLockedFile lockFile(QDir::tempPath() + QLatin1Char('/') + name
                                        + QLatin1String("-lockfile"));
    if (mode == QLatin1String("read")) {
        if (!lockFile.open(QIODevice::ReadOnly)
            || !lockFile.lock(QtLP_Private::QtLockedFile::ReadLock, false)) {
            say("refused lock file " + lockFile.errorString().toUtf8());
            return 1;
        }
    } else if (mode.startsWith(QLatin1String("link="))) {
        if (!QFile::link(mode.mid(5), lockFile.fileName())) {
            say("refused link");
            return 1;
        }
    } else if (mode != QLatin1String("-")) {
        bool octal = false;
        const uint permissions = mode.toUInt(&octal, 8);
        if (!octal || !lockFile.open(QIODevice::ReadWrite)
            || ::fchmod(lockFile.handle(), mode_t(permissions)) != 0
            || !lockFile.lock(QtLP_Private::QtLockedFile::WriteLock, false)) {
            say("refused lock file " + lockFile.errorString().toUtf8());
            return 1;
        }
    }
    QLocalServer server;
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    if (socket && !server.listen(name)) {
        say("refused socket " + server.errorString().toUtf8());
        return 1;
    }
    QObject::connect(&server, &QLocalServer::newConnection, [&server] {
        while (QLocalSocket *connection = server.nextPendingConnection()) {
            say("connection");
            QObject::connect(connection, &QLocalSocket::readyRead, [connection] {
                say("got " + connection->readAll().toHex());
                connection->write(QtLocalPeer::ack);
            });
        }
    });
    say("squatting");
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(printWarnings);
    log_params logParams;
    get_default_log_params(&logParams);
    logParams.cli_mode = 1;
    logParams.echo_stdout = 1;
    init_logger(&logParams);
    QStringList args = app.arguments().mid(1);
    const QMap<QString, int> lockErrors = {{QStringLiteral("ENOLCK"), ENOLCK},
                                           {QStringLiteral("EIO"), EIO},
                                           {QStringLiteral("EAGAIN"), EAGAIN},
                                           {QStringLiteral("EACCES"), EACCES}};
    for (;;) {
        if (args.value(0) == QLatin1String("--hold")) {
            holdBeforeAsking = true;
            args.removeFirst();
        } else if (args.value(0) == QLatin1String("--home-lock-error")) {
            if (!lockErrors.contains(args.value(1)))
                return usage();
            QtLocalPeer::setDecidingLockErrorForTests(lockErrors.value(args.value(1)));
            args.erase(args.begin(), args.begin() + 2);
        } else {
            break;
        }
    }
    const QString command = args.value(0);
    if (command == QLatin1String("listen") && args.size() == 2)
        return listen(app, args.at(1));
    if (command == QLatin1String("send") && args.size() == 4)
        return send(args.at(1), args.at(2).toUtf8(), args.at(3).toInt());
    if (command == QLatin1String("raw") && (args.size() == 3 || args.size() == 4))
        return raw(app, args.at(1), args.at(2).toLatin1(), args.value(3).toInt());
    if (command == QLatin1String("connect") && args.size() == 2)
        return connectTo(args.at(1));
    if (command == QLatin1String("squat") && args.size() == 4)
        return squat(app, args.at(1), args.at(2), args.at(3));
    return usage();
}
