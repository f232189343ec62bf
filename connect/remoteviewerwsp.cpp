#include "remoteviewerwsp.h"

#include "logs_cli.h"
#include "maskfileforlog.h"
#include "networkrequest.h"
#include "processlog.h"

#include <QDir>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

const quint16 firstPort = 5000;
const quint16 lastPort = 6000;

} // namespace

class RemoteViewerWSPPrivate
{
public:
    explicit RemoteViewerWSPPrivate(RemoteViewerWSP *q)
        : q(q)
    {
    }

    std::unique_ptr<QTcpServer> listen(const QHostAddress &address) const;

    RemoteViewerWSP *const q;
    // listening from prepare() until startDetached() hands it over
    std::unique_ptr<QTcpServer> listener;
    bool handedOver = false;
};

// The first free port from 5000 to 6000, or one the system picks when all of them are taken, so
// that no other program can block the proxy by holding the range.
std::unique_ptr<QTcpServer> RemoteViewerWSPPrivate::listen(const QHostAddress &address) const
{
    for (quint16 candidate = firstPort; candidate <= lastPort; ++candidate) {
        auto server = std::make_unique<QTcpServer>();
        if (server->listen(address, candidate))
            return server;
    }
    auto server = std::make_unique<QTcpServer>();
    if (!server->listen(address, 0)) {
        LOG_ERROR("vdi-proxy cannot listen on %s: %s\n", qUtf8Printable(q->listenHost),
                  qUtf8Printable(server->errorString()));
        return nullptr;
    }
    LOG_WARNING("The ports %u to %u on %s are taken; vdi-proxy listens on the port %u\n",
                unsigned(firstPort), unsigned(lastPort), qUtf8Printable(q->listenHost),
                unsigned(server->serverPort()));
    return server;
}

RemoteViewerWSP::RemoteViewerWSP()
    : listenHost(QStringLiteral("127.0.0.1"))
    , d(std::make_unique<RemoteViewerWSPPrivate>(this))
{
    executableName = QStringLiteral("vdi-proxy");
}

RemoteViewerWSP::~RemoteViewerWSP() = default;

bool RemoteViewerWSP::prepare()
{
    if (prepared)
        return true;

    const QList<QPair<QString, QString>> values{{QStringLiteral("listen"), listenHost},
                                                {QStringLiteral("proxy"), proxy},
                                                {QStringLiteral("GUSID"), gusid},
                                                {QStringLiteral("URSI"), ursi}};
    for (const auto &value : values) {
        if (!isOneLine(value.first, value.second))
            return false;
    }

    // "localhost" is the loopback address to the proxy program too. Another name gives a null
    // address, on which Qt listens on every IPv4 interface; the proxy program resolves the name
    // itself, and the socket, which is not on the name's address, cannot be handed over.
    QHostAddress address(listenHost);
    if (listenHost.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        address = QHostAddress(QHostAddress::LocalHost);
    std::unique_ptr<QTcpServer> listener = d->listen(address);
    if (!listener)
        return false;
    // the client itself never accepts on it: what connects waits for the proxy program
    listener->pauseAccepting();
    port = listener->serverPort();
    if (address.isNull()) {
        LOG_WARNING("The listen host %s is a name: vdi-proxy takes the port %u itself, and "
                    "another program may take it first\n",
                    qUtf8Printable(listenHost), unsigned(port));
        listener.reset();
    }

    // The proxy's address may carry a ticket in its query: the log sees it masked.
    const auto iniFile = [this, &listener](const QString &proxyText) {
        QStringList lines{
            QStringLiteral("[section_1]"),
            QStringLiteral("listen = %1:%2").arg(listenHost, QString::number(port)),
            QStringLiteral("proxy = ") + proxyText,
            QStringLiteral("ssl-verify = ")
                + (NetworkRequest::isGlobalIgnoreSslErrors() ? QStringLiteral("0")
                                                             : QStringLiteral("1")),
        };
        if (!gusid.isEmpty())
            lines.append(QStringLiteral("GUSID = ") + gusid);
        if (!ursi.isEmpty())
            lines.append(QStringLiteral("URSI = ") + ursi);
        if (listener)
            lines.append(QStringLiteral("listen-fd = %1").arg(listener->socketDescriptor()));
        return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLocal8Bit();
    };
    fileData = iniFile(proxy);
    logFileData = iniFile(maskFileValueForLog(QStringLiteral("proxy"), proxy));

    tmpFilePath = createTmpFile(tmpFileTemplate(QStringLiteral(".ini")), fileData);
    if (tmpFilePath.isEmpty()) {
        port = 0;
        return false;
    }

    arguments.clear();
    if (ProcessLog::testLogLevel(ProcessLog::debugLogLevel))
        arguments.append(QStringLiteral("--debug"));
    arguments << QStringLiteral("-c") << QDir::toNativeSeparators(tmpFilePath);
    logArguments = arguments;
    d->listener = std::move(listener);
    prepared = true;
    return true;
}

bool RemoteViewerWSP::startDetached(const QString &program, const QStringList &arguments,
                                    qint64 *pid)
{
    if (!d->listener) {
        if (d->handedOver) {
            LOG_ERROR("The socket of port %u was handed to vdi-proxy already\n", unsigned(port));
            return false;
        }
        return QProcess::startDetached(program, arguments, QString(), pid);
    }
    // Closed here on return, started or not: from then on the socket is the proxy program's
    // alone. QProcess::startDetached() returns after its fork, once the program's exec has
    // happened or failed, so the program holds the socket by then.
    const std::unique_ptr<QTcpServer> listener = std::move(d->listener);
    d->handedOver = true;
    // Inheritable for this one start only: no other program that the client starts holds the
    // port.
    const int descriptor = int(listener->socketDescriptor());
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags < 0 || ::fcntl(descriptor, F_SETFD, flags & ~FD_CLOEXEC) != 0) {
        LOG_ERROR("The socket of port %u cannot be handed to vdi-proxy: %s\n", unsigned(port),
                  std::strerror(errno));
        return false;
    }
    return QProcess::startDetached(program, arguments, QString(), pid);
}

int RemoteViewerWSP::listeningDescriptor() const
{
    return d->listener ? int(d->listener->socketDescriptor()) : -1;
}
