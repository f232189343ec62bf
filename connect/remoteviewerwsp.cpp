#include "remoteviewerwsp.h"

#include "maskurlforlog.h"
#include "networkrequest.h"
#include "processlog.h"

#include <QDir>
#include <QHostAddress>
#include <QTcpServer>
#include <QUrl>

namespace {

const quint16 firstPort = 5000;
const quint16 lastPort = 6000;

} // namespace

RemoteViewerWSP::RemoteViewerWSP()
    : listenHost(QStringLiteral("127.0.0.1"))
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

    // A host name gives a null address, on which Qt listens on every IPv4 interface: the probe
    // is then only stricter, and the proxy program resolves the name itself.
    const QHostAddress address(listenHost);
    quint16 freePort = 0;
    for (quint16 candidate = firstPort; candidate <= lastPort && freePort == 0; ++candidate) {
        QTcpServer probe;
        if (probe.listen(address, candidate))
            freePort = candidate;
        // closed as the probe goes, so that the proxy program can take the port
    }
    if (freePort == 0)
        return false;
    port = freePort;

    // The proxy's address may carry a ticket in its query: the log sees it masked.
    const auto iniFile = [this](const QString &proxyText) {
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
        return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLocal8Bit();
    };
    fileData = iniFile(proxy);
    logFileData = iniFile(maskUrlForLog(QUrl(proxy)));

    tmpFilePath = createTmpFile(tmpFileTemplate(QStringLiteral(".ini")), fileData);
    if (tmpFilePath.isEmpty())
        return false;

    arguments.clear();
    if (ProcessLog::testLogLevel(ProcessLog::debugLogLevel))
        arguments.append(QStringLiteral("--debug"));
    arguments << QStringLiteral("-c") << QDir::toNativeSeparators(tmpFilePath);
    logArguments = arguments;
    prepared = true;
    return true;
}
