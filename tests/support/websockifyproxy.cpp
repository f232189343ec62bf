/*
 * Runs websockify as a child process in front of one loopback port and learns about its
 * connections from its log file. start() prepares the options and, for TLS, the certificate files
 * in a temporary folder, then lets the child helper find a port. The listening port doubles as the
 * state: zero means not started. stop() ends the connection processes before the listener and can
 * be followed by another start().
 */
#include "websockifyproxy.h"

#include "processtree.h"
#include "testbroker.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QStandardPaths>

#include <csignal>

namespace {

// A short write counts as failure. The file is closed on return, so another process can then read
// it in full.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

WebsockifyProxy::WebsockifyProxy(Mode mode)
    : mode(mode)
{
}

WebsockifyProxy::~WebsockifyProxy()
{
    stop();
}

QString WebsockifyProxy::missingPrograms()
{
    return QStandardPaths::findExecutable(QStringLiteral("websockify")).isEmpty()
               ? QStringLiteral("websockify (Debian package websockify)")
               : QString();
}

bool WebsockifyProxy::start(quint16 targetPort)
{
    // A second call while listening changes nothing, not even the target; call stop() first to use
    // another one.
    if (listenPort)
        return true;
    error = missingPrograms();
    if (!error.isEmpty()) {
        error = QStringLiteral("missing: ") + error;
        return false;
    }
    if (!dir.isValid()) {
        error = QStringLiteral("cannot create a folder for websockify");
        return false;
    }
    // log() opens the same file name, and paths() depends on it, so the two places must agree.
    QStringList options{QStringLiteral("--verbose"),
                        QStringLiteral("--log-file=") + dir.filePath(QStringLiteral("log"))};
    if (mode == Tls) {
        const QString cert = dir.filePath(QStringLiteral("proxy.crt"));
        const QString key = dir.filePath(QStringLiteral("proxy.key"));
        if (TestBroker::certificate().isNull()
            || !writeFile(cert, TestBroker::certificate().toPem())
            || !writeFile(key, TestBroker::privateKey().toPem())) {
            error = QStringLiteral("cannot write the test broker's certificate for websockify");
            return false;
        }
        options << QStringLiteral("--cert=") + cert << QStringLiteral("--key=") + key
                << QStringLiteral("--ssl-only");
    }
    const QString target = QStringLiteral("127.0.0.1:%1").arg(targetPort);
    listenPort = server.startListening(
        QStringLiteral("websockify"),
        [&options, &target](quint16 port) {
            return options + QStringList{QStringLiteral("127.0.0.1:%1").arg(port), target};
        },
        QProcessEnvironment::systemEnvironment(), 30000);
    error = server.errorString();
    return listenPort != 0;
}

void WebsockifyProxy::stop()
{
    // every connection is a process of its own, which would outlive the listener
    if (server.isRunning()) {
        // Collected while the listener is alive: once it has ended, its children get another
        // parent and can no longer be found through its process id.
        for (qint64 pid : descendantsOf(server.processId()))
            ::kill(pid_t(pid), SIGTERM);
    }
    server.stop();
    listenPort = 0;
}

QString WebsockifyProxy::errorString() const
{
    return error;
}

quint16 WebsockifyProxy::port() const
{
    return listenPort;
}

// The path must bring its own slash. It is filled in last, so percent signs in it are not taken
// for place markers.
QUrl WebsockifyProxy::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(mode == Tls ? QStringLiteral("wss") : QStringLiteral("ws"))
                    .arg(listenPort)
                    .arg(pathAndQuery));
}

// Searches the whole log on each call, so a test can poll it. A log line containing ": Path:
// '/open'" yields "/open".
QStringList WebsockifyProxy::paths() const
{
    static const QRegularExpression path(QStringLiteral(": Path: '([^']*)'"));
    QStringList found;
    auto matches = path.globalMatch(log());
    while (matches.hasNext())
        found << matches.next().captured(1);
    return found;
}

// Empty as well when the log file cannot be opened, for example before the first start.
QString WebsockifyProxy::log() const
{
    QFile file(dir.filePath(QStringLiteral("log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
