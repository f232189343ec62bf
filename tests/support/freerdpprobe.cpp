/*
 * Runs the installed xfreerdp with given arguments against a listener on the loopback address, to
 * learn whether it accepts them. Arguments starting with "/v:" are redirected to that listener,
 * then one wait ends as soon as the program sends a first byte 0x03, exits or runs out of time.
 * The outcome is read from the connection and the merged output together.
 */
#include "freerdpprobe.h"

#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

QString FreeRdpProbe::programPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("xfreerdp"));
}

FreeRdpProbe::Result FreeRdpProbe::run(const QStringList &arguments, int timeoutMs)
{
    Result result;
    QTcpServer listener;
    if (!listener.listen(QHostAddress::LocalHost)) {
        result.output = "no loopback listener: " + listener.errorString().toUtf8();
        return result;
    }
    // the peers are the listener's children and go with it
    QObject::connect(&listener, &QTcpServer::newConnection, &listener, [&] {
        while (QTcpSocket *peer = listener.nextPendingConnection()) {
            QObject::connect(peer, &QTcpSocket::readyRead, peer, [&result, peer] {
                // peek() leaves the byte in the buffer, so a later readyRead looks at the same
                // first byte again.
                const QByteArray first = peer->peek(1);
                if (!first.isEmpty() && first.at(0) == 0x03)
                    result.connected = true;
            });
        }
    });

    QStringList line = arguments;
    const QString server = QStringLiteral("/v:127.0.0.1:%1").arg(listener.serverPort());
    for (QString &argument : line) {
        // Only a "/v:" already present is rewritten; none is added.
        if (argument.startsWith(QLatin1String("/v:")))
            argument = server;
    }

    const QString program = programPath();
    if (program.isEmpty()) {
        result.output = "xfreerdp is not installed (Debian package freerdp2-x11)";
        return result;
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WLOG_LEVEL"), QStringLiteral("DEBUG"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, line);
    if (!process.waitForStarted()) {
        result.output = "xfreerdp did not start: " + process.errorString().toUtf8();
        return result;
    }
    result.started = true;
    // With its input closed, a program that prompts reads end of file and does not wait for an
    // answer.
    process.closeWriteChannel();
    // a program still running at the end is ended below; the result tells what it did
    (void)QTest::qWaitFor(
        [&] { return result.connected || process.state() == QProcess::NotRunning; }, timeoutMs);
    if (process.state() != QProcess::NotRunning) {
        // its own pid, never a name: other tests may run an xfreerdp of their own
        process.kill();
        process.waitForFinished();
    }
    result.output = process.readAll();
    // The output is searched because a program killed above has no exit code of its own.
    result.refused = result.output.contains("Failed at index")
                     || result.output.contains("A Free Remote Desktop Protocol Implementation");
    return result;
}
