#include "remoteviewerwsp.h"

#include "networkrequest.h"
#include "processlog.h"

#include <QDir>
#include <QHostAddress>
#include <QTcpServer>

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

    QStringList lines{
        QStringLiteral("[section_1]"),
        QStringLiteral("listen = %1:%2").arg(listenHost).arg(port),
        QStringLiteral("proxy = ") + proxy,
        QStringLiteral("ssl-verify = ")
            + (NetworkRequest::isGlobalIgnoreSslErrors() ? QStringLiteral("0")
                                                         : QStringLiteral("1")),
    };
    if (!gusid.isEmpty())
        lines.append(QStringLiteral("GUSID = ") + gusid);
    if (!ursi.isEmpty())
        lines.append(QStringLiteral("URSI = ") + ursi);
    fileData = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLocal8Bit();
    // the ini file holds no secret
    logFileData = fileData;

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
