#include "qemuspiceserver.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

// One QMP command's answer; empty when QMP did not answer in time.
QJsonObject qmp(const QString &socketPath, const QByteArray &command)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(5000))
        return {};
    const auto readAnswer = [&socket]() -> QJsonObject {
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            while (socket.canReadLine()) {
                const QJsonObject object = QJsonDocument::fromJson(socket.readLine()).object();
                if (object.contains(QStringLiteral("return"))
                    || object.contains(QStringLiteral("error"))
                    || object.contains(QStringLiteral("QMP")))
                    return object;
            }
            socket.waitForReadyRead(200);
        }
        return {};
    };
    readAnswer(); // greeting
    socket.write("{\"execute\":\"qmp_capabilities\"}\n");
    socket.flush();
    readAnswer();
    socket.write(command + '\n');
    socket.flush();
    return readAnswer();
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
    const QJsonObject spice = answer.value(QStringLiteral("return")).toObject();
    if (!spice.contains(QStringLiteral("channels")))
        return {-1};
    QList<int> types;
    for (const QJsonValue &channel : spice.value(QStringLiteral("channels")).toArray())
        types << channel.toObject().value(QStringLiteral("channel-type")).toInt();
    return types;
}
