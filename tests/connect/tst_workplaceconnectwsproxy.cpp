// Workplaces behind the broker's WebSocket proxy, opened through the whole connection road with
// the real viewer factory and the built programs: Debian's websockify stands in for the broker's
// proxy (ws:// and wss://, a ticket in the address's query) in front of FreeRDP's shadow server or
// QEMU's SPICE server, and the workplace's own address is one that no machine answers, so the
// desktop is reached only through the proxy. The own viewer tunnels an RDP workplace of a
// WebSocket transport and a SPICE workplace with a broker proxy itself; a connection that the
// connection task routes to the local proxy program starts "vdi-proxy" with the viewer behind it.

#include "loopbackdesktops.h"
#include "processlog.h"
#include "proxiedopening.h"
#include "qemuspiceserver.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

QString artifactsDir()
{
    const QString dir = QStringLiteral(SLVN_TEST_ARTIFACTS_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList leaksIn(const QString &name, const QByteArray &text, const QStringList &secrets)
{
    QStringList leaks;
    for (const QString &secret : secrets) {
        if (text.contains(secret.toUtf8()))
            leaks << name + QStringLiteral(": ") + secret;
    }
    return leaks;
}

// the channel types the SPICE server reports, readable in a failure; -1 when it did not answer
QString channelTypes(const QList<int> &types)
{
    QStringList texts;
    for (int type : types)
        texts << QString::number(type);
    return texts.join(QLatin1Char(' '));
}

} // namespace

class TestWorkplaceConnectWsProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void opens_data();
    void opens();
    void cleanupTestCase();

private:
    ProxiedDesktops desktops;
};

void TestWorkplaceConnectWsProxy::initTestCase()
{
    const QString failure = desktops.start(SLVN_VIEWER_PROGRAM, SLVN_PROXY_PROGRAM);
    if (!failure.isEmpty())
        QFAIL(qPrintable(failure));
}

void TestWorkplaceConnectWsProxy::opens_data()
{
    QTest::addColumn<QString>("workplaceTransport");
    QTest::addColumn<QString>("replyTransport");
    QTest::addColumn<bool>("rdp");
    QTest::addColumn<int>("proxyMode");
    // the program the client starts: the own viewer, or the local proxy program in front of it
    QTest::addColumn<QString>("started");
    // the SPICE desktop's TLS port beside the plain one that the proxy leads to; -1: none
    QTest::addColumn<int>("tlsPort");

    QTest::newRow("RDP WSTRDP, ws://")
        << "WSTRDPTransport"
        << "WSTRDPTransport" << true << int(WebsockifyProxy::Plain) << "Selvarine Viewer" << -1;
    QTest::newRow("RDP WSTRDP, wss://")
        << "WSTRDPTransport"
        << "WSTRDPTransport" << true << int(WebsockifyProxy::Tls) << "Selvarine Viewer" << -1;
    QTest::newRow("SPICE with a broker proxy, ws://")
        << "SLVNSPICETransport"
        << "SLVNSPICETransport" << false << int(WebsockifyProxy::Plain) << "Selvarine Viewer" << -1;
    // the own viewer's tunnel carries the plain port; with TLS the plain QEMU would refuse it
    QTest::newRow("SPICE with a plain and a TLS port, wss://")
        << "SLVNSPICETransport"
        << "SLVNSPICETransport" << false << int(WebsockifyProxy::Tls) << "Selvarine Viewer" << 5901;
    // "Terminal" with a proxy and a viewer that is not the own RDP viewer: the local proxy
    QTest::newRow("Terminal through vdi-proxy, wss://")
        << "SLVNSPICETransport"
        << "TerminalTransport" << false << int(WebsockifyProxy::Tls) << "vdi-proxy" << -1;
}

void TestWorkplaceConnectWsProxy::opens()
{
    QFETCH(QString, workplaceTransport);
    QFETCH(QString, replyTransport);
    QFETCH(bool, rdp);
    QFETCH(int, proxyMode);
    QFETCH(QString, started);
    QFETCH(int, tlsPort);

    if (!rdp)
        QVERIFY2(desktops.spice.restartIfGone(), qPrintable(desktops.spice.errorString()));
    ProxiedOpening opening(
        {workplaceTransport, replyTransport, rdp, WebsockifyProxy::Mode(proxyMode), tlsPort},
        rdp ? desktops.rdp.port() : desktops.spice.port());
    QVERIFY2(opening.open(), qPrintable(opening.errorString()));
    QCOMPARE(opening.program(), started);
    if (started == QLatin1String("vdi-proxy"))
        QVERIFY2(opening.startedLine().contains(QStringLiteral("/Selvarine Viewer")),
                 qPrintable(opening.startedLine()));

    if (rdp) {
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT(
            desktops.rdp.paint()
                && colourCoverage(shot = desktops.screen.screenshot(), ShadowRdpServer::colour)
                       > 0.5,
            60000);
        shot.save(artifactsDir()
                  + QStringLiteral("/workplace-ws-proxy-%1.png")
                        .arg(QString::fromLatin1(QTest::currentDataTag())
                                 .replace(QRegularExpression("[^A-Za-z0-9]+"), "-")));
        QVERIFY(opening.agent().hasRequest("/ssa"));
    } else {
        // SPICE holds a channel of each kind open, every one of them through the proxy
        QTRY_VERIFY_WITH_TIMEOUT(
            desktops.spice.connectedChannels().contains(QemuSpiceServer::DisplayChannel), 120000);
        QVERIFY(desktops.spice.connectedChannels().contains(QemuSpiceServer::MainChannel));
    }
    // every connection went through the broker's proxy, with the broker's ticket
    const QStringList paths = opening.proxy().paths();
    QVERIFY2(!paths.isEmpty(), qPrintable(opening.proxy().log()));
    for (const QString &path : paths)
        QCOMPARE(path, QStringLiteral("/ws?ticket=") + ProxiedOpening::ProxyTicket);

    QVERIFY(opening.close(30000));
    if (!rdp) {
        QString open;
        QTRY_VERIFY2_WITH_TIMEOUT(
            !desktops.spice.isRunning()
                || (open = channelTypes(desktops.spice.connectedChannels())).isEmpty(),
            qPrintable(QStringLiteral("channels still open: ") + open), 60000);
        // Debian's SPICE server may crash in its display worker while the channels end, under
        // load: whether they all ended is then not known, and the next row starts it again
        if (!desktops.spice.isRunning())
            qWarning("QEMU ended while the viewer's channels closed");
    }

    // no secret in the client's log, the viewer's or the local proxy's
    const QStringList secrets = ProxiedOpening::secrets();
    QStringList leaks = opening.fixture().log->leakedSecrets(secrets);
    const QString viewerLog = ProcessLog::getLogFilePath(QStringLiteral("Selvarine Viewer"));
    leaks << leaksIn(QStringLiteral("Selvarine Viewer.log"), readFile(viewerLog), secrets);
    const QString proxyLog = ProcessLog::getLogFilePath(QStringLiteral("Selvarine Proxy"));
    const QByteArray proxyText = readFile(proxyLog);
    if (started == QLatin1String("vdi-proxy"))
        QVERIFY2(!proxyText.isEmpty(), qPrintable(proxyLog));
    leaks << leaksIn(QStringLiteral("Selvarine Proxy.log"), proxyText, secrets);
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
}

void TestWorkplaceConnectWsProxy::cleanupTestCase()
{
    desktops.stop();
}

QTEST_MAIN(TestWorkplaceConnectWsProxy)
#include "tst_workplaceconnectwsproxy.moc"
