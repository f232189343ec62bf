/*
 * Runs QEMU as a child process and asks it over a QMP socket in a temporary folder which SPICE
 * channels are open. The port doubles as the state: 0 means not started, so start() does nothing
 * while it is set and stop() clears it. Each query opens a QMP connection of its own and blocks
 * the caller until the answer, an error or the deadline.
 */
#include "qemuspiceserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

// One QMP command's answer; empty when QMP did not answer in time. The greeting and each answer
// are told apart by what they carry, so that a slow greeting cannot pass for an answer.
QJsonObject qmp(const QString &socketPath, const QByteArray &command)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    // One deadline covers the connection, the greeting and both answers, so a call waits about 15
    // s in all, not per step.
    QDeadlineTimer deadline(15000);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return {};
    const auto readUntil = [&socket, &deadline](const QString &key,
                                                const QString &id) -> QJsonObject {
        while (!deadline.hasExpired()) {
            // Lines already buffered are used up before waiting, since the wait below is for new
            // data only. QMP's events carry neither the key nor an error and are passed over.
            while (socket.canReadLine()) {
                const QJsonObject object = QJsonDocument::fromJson(socket.readLine()).object();
                if (object.contains(key) && object.value(QStringLiteral("id")).toString() == id)
                    return object;
                // An error ends the wait whatever its id, so the caller gets it at once instead of
                // a time-out.
                if (object.contains(QStringLiteral("error")))
                    return object;
            }
            // a closed socket does not wait
            if (socket.state() != QLocalSocket::ConnectedState)
                return {};
            socket.waitForReadyRead(200);
        }
        return {};
    };
    // The greeting has no id, and a missing one reads as an empty string, which matches the
    // QString() given here.
    if (readUntil(QStringLiteral("QMP"), QString()).isEmpty())
        return {};
    // QMP refuses other commands until the capabilities have been negotiated.
    socket.write("{\"execute\":\"qmp_capabilities\",\"id\":\"capabilities\"}\n");
    socket.flush();
    const QJsonObject capabilities =
        readUntil(QStringLiteral("return"), QStringLiteral("capabilities"));
    // Either QMP's error or, after a time-out, an empty object.
    if (!capabilities.contains(QStringLiteral("return")))
        return capabilities;
    QJsonObject asked = QJsonDocument::fromJson(command).object();
    asked.insert(QStringLiteral("id"), QStringLiteral("asked"));
    socket.write(QJsonDocument(asked).toJson(QJsonDocument::Compact) + '\n');
    socket.flush();
    return readUntil(QStringLiteral("return"), QStringLiteral("asked"));
}

} // namespace

QemuSpiceServer::QemuSpiceServer(const QString &password)
    : password(password)
{
}

QString QemuSpiceServer::missingPrograms()
{
    return QStandardPaths::findExecutable(QStringLiteral("qemu-system-x86_64")).isEmpty()
               ? QStringLiteral("qemu-system-x86_64 (Debian package qemu-system-x86)")
               : QString();
}

bool QemuSpiceServer::start()
{
    if (spicePort)
        return true;
    error = missingPrograms();
    if (!error.isEmpty()) {
        error = QStringLiteral("missing: ") + error;
        return false;
    }
    if (!dir.isValid()) {
        error = QStringLiteral("cannot create a folder for QEMU");
        return false;
    }
    const QString qmpSocket = dir.filePath(QStringLiteral("qmp.sock"));
    const QString secret = QStringLiteral("secret,id=spicepw,data=") + password;
    spicePort = qemu.startListening(
        QStringLiteral("qemu-system-x86_64"),
        [&qmpSocket, &secret](quint16 port) {
            // password-secret names the id of the secret object, and wait=off lets the machine
            // start before a QMP client has connected.
            return QStringList{
                QStringLiteral("-machine"),
                QStringLiteral("pc"),
                QStringLiteral("-m"),
                QStringLiteral("64"),
                QStringLiteral("-vga"),
                QStringLiteral("qxl"),
                QStringLiteral("-nodefaults"),
                QStringLiteral("-display"),
                QStringLiteral("none"),
                QStringLiteral("-object"),
                secret,
                QStringLiteral("-spice"),
                QStringLiteral("port=%1,addr=127.0.0.1,password-secret=spicepw").arg(port),
                QStringLiteral("-qmp"),
                QStringLiteral("unix:%1,server=on,wait=off").arg(qmpSocket)};
        },
        QProcessEnvironment::systemEnvironment(), 60000);
    error = qemu.errorString();
    return spicePort != 0;
}

bool QemuSpiceServer::isRunning() const
{
    return qemu.isRunning();
}

bool QemuSpiceServer::restartIfGone()
{
    // A server that was not started, or was stopped, has port 0 and is left as it is.
    if (!spicePort || qemu.isRunning())
        return true;
    qWarning("QEMU has ended; it starts again: %s", qPrintable(qemu.output()));
    // stop() also clears the port; with the old one still set, start() would return true without
    // starting anything.
    stop();
    // A QEMU that crashed can leave its socket file behind, and the next one listens at the same
    // path.
    QFile::remove(dir.filePath(QStringLiteral("qmp.sock")));
    return start();
}

void QemuSpiceServer::stop()
{
    qemu.stop();
    spicePort = 0;
}

QString QemuSpiceServer::errorString() const
{
    return error;
}

quint16 QemuSpiceServer::port() const
{
    return spicePort;
}

QList<int> QemuSpiceServer::connectedChannels() const
{
    const QJsonObject answer =
        qmp(dir.filePath(QStringLiteral("qmp.sock")), "{\"execute\":\"query-spice\"}");
    // An error or an empty answer has no "return" and becomes an empty object, so both end in the
    // branch below.
    const QJsonObject spice = answer.value(QStringLiteral("return")).toObject();
    if (!spice.contains(QStringLiteral("channels"))) {
        // what a failure cannot show otherwise: a QEMU that runs and does not answer
        if (qemu.isRunning())
            qWarning("QMP gave no channels (%s): %s",
                     QJsonDocument(answer).toJson(QJsonDocument::Compact).constData(),
                     qPrintable(qemu.output()));
        // No channel has the type -1, so this stays distinct from an empty list, which means that
        // no channel is open.
        return {-1};
    }
    // One entry per channel, not per client: a client with its main and display channels gives 1
    // and 2, and a second such client adds both again.
    QList<int> types;
    for (const QJsonValue &channel : spice.value(QStringLiteral("channels")).toArray())
        types << channel.toObject().value(QStringLiteral("channel-type")).toInt();
    return types;
}
