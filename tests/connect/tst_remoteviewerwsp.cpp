// Runs in a network namespace of its own (tests/connect/CMakeLists.txt): there the ports 5000 to
// 6000 are free unless this test holds them.

#include "filegolden.h"
#include "logcapture.h"
#include "networkrequest.h"
#include "processlog.h"
#include "remoteviewerwsp.h"

#include <QDir>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

const QString ProxyProgram = QStringLiteral("vdi-proxy");

struct HeldPorts
{
    QString address;
    int first = 0;
    int last = -1;
};

std::unique_ptr<RemoteViewerWSP> proxyViewer(const QString &listenHost = QString())
{
    std::unique_ptr<RemoteViewerWSP> viewer(new RemoteViewerWSP);
    viewer->proxy = QStringLiteral("wss://px.example/t");
    viewer->gusid = QStringLiteral("G-1");
    viewer->ursi = QStringLiteral("U-1");
    if (!listenHost.isEmpty())
        viewer->listenHost = listenHost;
    return viewer;
}

} // namespace

Q_DECLARE_METATYPE(HeldPorts)

class TestRemoteViewerWSP : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void port_data();
    void port();
    void iniFile_data();
    void iniFile();
    void ticketMaskedInLog();
    void lineBreaks_data();
    void lineBreaks();
    void arguments_data();
    void arguments();
    void secondPrepareKeepsPortAndFile();
    void unwritableFolder();

private:
    bool hold(const HeldPorts &ports);

    QTemporaryDir tmp;
    std::unique_ptr<LogCapture> log;
    std::vector<std::unique_ptr<QTcpServer>> held;
};

void TestRemoteViewerWSP::initTestCase()
{
    QVERIFY2(qgetenv("SLVN_TEST_NAMESPACE") == "1",
             "this test must run in its own network namespace (tests/support/run-in-namespace.sh)");
    // holding all 1001 ports takes a descriptor each
    struct rlimit limit;
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    QVERIFY2(limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 1100,
             qPrintable(QStringLiteral("this test holds 1001 ports and needs 1100 open files; "
                                       "the hard limit is %1")
                            .arg(qulonglong(limit.rlim_max))));
    QVERIFY(tmp.isValid());
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    qputenv("LC_ALL", "C.UTF-8");
}

void TestRemoteViewerWSP::init()
{
    log.reset(new LogCapture);
    QVERIFY(log->isValid());
    ProcessLog::setLogLevel(ProcessLog::defaultLogLevel);
    NetworkRequest::setGlobalIgnoreSslErrors(false);
    for (const QString &name : QDir(tmp.path()).entryList(QDir::Files))
        QFile::remove(tmp.filePath(name));
}

void TestRemoteViewerWSP::cleanup()
{
    held.clear();
    log.reset();
}

bool TestRemoteViewerWSP::hold(const HeldPorts &ports)
{
    for (int port = ports.first; port <= ports.last; ++port) {
        std::unique_ptr<QTcpServer> server(new QTcpServer);
        if (!server->listen(QHostAddress(ports.address), quint16(port))) {
            qWarning("cannot hold %s:%d: %s", qPrintable(ports.address), port,
                     qPrintable(server->errorString()));
            return false;
        }
        held.push_back(std::move(server));
    }
    return true;
}

void TestRemoteViewerWSP::port_data()
{
    QTest::addColumn<HeldPorts>("ports");
    QTest::addColumn<QString>("iniHost");
    QTest::addColumn<int>("expected");
    const QString local = QStringLiteral("127.0.0.1");
    QTest::newRow("none") << HeldPorts() << QString() << 5000;
    QTest::newRow("5000 and 5001") << HeldPorts{local, 5000, 5001} << QString() << 5002;
    QTest::newRow("5000 on every address")
        << HeldPorts{QStringLiteral("0.0.0.0"), 5000, 5000} << QString() << 5001;
    QTest::newRow("5000 on another loopback address")
        << HeldPorts{QStringLiteral("127.0.0.2"), 5000, 5000} << QString() << 5000;
    QTest::newRow("5000 to 5999: 6000 is still tried")
        << HeldPorts{local, 5000, 5999} << QString() << 6000;
    QTest::newRow("5000 to 6000: none") << HeldPorts{local, 5000, 6000} << QString() << 0;
    QTest::newRow("every address") << HeldPorts() << QStringLiteral("0.0.0.0") << 5000;
    QTest::newRow("a name") << HeldPorts() << QStringLiteral("localhost") << 5000;
    // a name is probed on every IPv4 address, so a port held on any of them is skipped
    QTest::newRow("a name, 5000 on another loopback address")
        << HeldPorts{QStringLiteral("127.0.0.2"), 5000, 5000} << QStringLiteral("localhost")
        << 5001;
}

void TestRemoteViewerWSP::port()
{
    QFETCH(HeldPorts, ports);
    QFETCH(QString, iniHost);
    QFETCH(int, expected);
    QVERIFY(hold(ports));

    auto viewer = proxyViewer(iniHost);
    const QString host = iniHost.isEmpty() ? QStringLiteral("127.0.0.1") : iniHost;
    QCOMPARE(viewer->listenHost, host);
    if (expected == 0) {
        QVERIFY(!viewer->prepare());
        QVERIFY(!viewer->prepared);
        QCOMPARE(int(viewer->port), 0);
        QVERIFY(viewer->tmpFilePath.isEmpty());
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList());
        return;
    }
    QVERIFY(viewer->prepare());
    QCOMPARE(int(viewer->port), expected);
    const QStringList lines = QString::fromLocal8Bit(viewer->fileData).split('\n');
    QCOMPARE(lines.value(1), QStringLiteral("listen = %1:%2").arg(host).arg(expected));
    // the probe let the port go again, for the proxy program
    QTcpServer proxyProgram;
    QVERIFY2(proxyProgram.listen(QHostAddress(QStringLiteral("127.0.0.1")), quint16(expected)),
             qPrintable(proxyProgram.errorString()));
}

void TestRemoteViewerWSP::iniFile_data()
{
    QTest::addColumn<QString>("gusid");
    QTest::addColumn<QString>("ursi");
    QTest::addColumn<bool>("ignoreSsl");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("session identifiers")
        << "G-1"
        << "U-1" << false
        << QByteArray("[section_1]\nlisten = 127.0.0.1:5000\nproxy = wss://px.example/t\n"
                      "ssl-verify = 1\nGUSID = G-1\nURSI = U-1\n");
    QTest::newRow("no session identifiers")
        << ""
        << "" << false
        << QByteArray("[section_1]\nlisten = 127.0.0.1:5000\nproxy = wss://px.example/t\n"
                      "ssl-verify = 1\n");
    QTest::newRow("only URSI") << ""
                               << "U-1" << false
                               << QByteArray("[section_1]\nlisten = 127.0.0.1:5000\n"
                                             "proxy = wss://px.example/t\nssl-verify = 1\n"
                                             "URSI = U-1\n");
    QTest::newRow("ignore-SSL")
        << "G-1"
        << "U-1" << true
        << QByteArray("[section_1]\nlisten = 127.0.0.1:5000\nproxy = wss://px.example/t\n"
                      "ssl-verify = 0\nGUSID = G-1\nURSI = U-1\n");
}

void TestRemoteViewerWSP::iniFile()
{
    QFETCH(QString, gusid);
    QFETCH(QString, ursi);
    QFETCH(bool, ignoreSsl);
    QFETCH(QByteArray, expected);
    NetworkRequest::setGlobalIgnoreSslErrors(ignoreSsl);

    auto viewer = proxyViewer();
    viewer->gusid = gusid;
    viewer->ursi = ursi;
    QVERIFY(viewer->prepare());
    NetworkRequest::setGlobalIgnoreSslErrors(false);
    QCOMPARE(viewer->fileData, expected);
    QCOMPARE(viewer->logFileData, expected);
    QVERIFY(viewer->unencryptedLogFileData.isEmpty());
    const QString problem = FileGolden::checkTmpFile(viewer->tmpFilePath, ProxyProgram,
                                                     QStringLiteral(".ini"), expected);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestRemoteViewerWSP::ticketMaskedInLog()
{
    auto viewer = proxyViewer();
    viewer->proxy = QStringLiteral("wss://px.example/t?ticket=tk-canary-7d1e&node=2");
    QVERIFY(viewer->prepare());
    const QByteArray head("[section_1]\nlisten = 127.0.0.1:5000\nproxy = ");
    const QByteArray tail("\nssl-verify = 1\nGUSID = G-1\nURSI = U-1\n");
    QCOMPARE(viewer->fileData, head + viewer->proxy.toUtf8() + tail);
    QCOMPARE(viewer->logFileData, head + "wss://px.example/t?ticket=*****&node=*****" + tail);
    QCOMPARE(log->leakedSecrets({QStringLiteral("tk-canary-7d1e")}), QStringList());
}

void TestRemoteViewerWSP::lineBreaks_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("key");
    QTest::newRow("proxy") << "proxy"
                           << "proxy";
    QTest::newRow("GUSID") << "gusid"
                           << "GUSID";
    QTest::newRow("URSI") << "ursi"
                          << "URSI";
    QTest::newRow("listen host") << "listenHost"
                                 << "listen";
}

// A value with a line break would add lines to the proxy's file: no port is taken and no file
// written, and the log names the key.
void TestRemoteViewerWSP::lineBreaks()
{
    QFETCH(QString, field);
    QFETCH(QString, key);
    auto viewer = proxyViewer();
    const QMap<QString, QString *> fields{{QStringLiteral("proxy"), &viewer->proxy},
                                          {QStringLiteral("gusid"), &viewer->gusid},
                                          {QStringLiteral("ursi"), &viewer->ursi},
                                          {QStringLiteral("listenHost"), &viewer->listenHost}};
    QVERIFY(fields.contains(field));
    for (const QString &breakText : {QStringLiteral("\n"), QStringLiteral("\r")}) {
        *fields.value(field) += breakText + QStringLiteral("ssl-verify = 0");
        QVERIFY(!viewer->prepare());
        QVERIFY(!viewer->prepared);
        QCOMPARE(int(viewer->port), 0);
        QVERIFY(viewer->tmpFilePath.isEmpty());
        QVERIFY(viewer->arguments.isEmpty());
    }
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList());
    const QString line =
        QStringLiteral("The value of \"%1\" holds a line break; no connection file is written")
            .arg(key);
    QCOMPARE(log->linesAtLevel(QStringLiteral("ERROR")), QStringList({line, line}));
}

void TestRemoteViewerWSP::arguments_data()
{
    QTest::addColumn<bool>("debug");
    QTest::newRow("debug") << true;
    QTest::newRow("no debug") << false;
}

void TestRemoteViewerWSP::arguments()
{
    QFETCH(bool, debug);
    ProcessLog::setLogLevel(ProcessLog::defaultLogLevel | (debug ? ProcessLog::debugLogLevel : 0));
    auto viewer = proxyViewer();
    QVERIFY(viewer->prepare());
    const QStringList expected =
        (debug ? QStringList{QStringLiteral("--debug")} : QStringList())
        + QStringList{QStringLiteral("-c"), QDir::toNativeSeparators(viewer->tmpFilePath)};
    QCOMPARE(viewer->arguments, expected);
    QCOMPARE(viewer->logArguments, expected);
}

void TestRemoteViewerWSP::secondPrepareKeepsPortAndFile()
{
    auto viewer = proxyViewer();
    QVERIFY(viewer->prepare());
    QCOMPARE(int(viewer->port), 5000);
    const QString path = viewer->tmpFilePath;
    const QByteArray data = viewer->fileData;
    const QStringList arguments = viewer->arguments;

    QVERIFY(hold(HeldPorts{QStringLiteral("127.0.0.1"), 5000, 5000}));
    QVERIFY(viewer->prepare());
    QCOMPARE(int(viewer->port), 5000);
    QCOMPARE(viewer->tmpFilePath, path);
    QCOMPARE(viewer->fileData, data);
    QCOMPARE(viewer->arguments, arguments);
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files).size(), 1);
}

void TestRemoteViewerWSP::unwritableFolder()
{
    qputenv("TMPDIR", QFile::encodeName(tmp.filePath(QStringLiteral("missing/folder"))));
    auto viewer = proxyViewer();
    const bool prepared = viewer->prepare();
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    QVERIFY(!prepared);
    QVERIFY(!viewer->prepared);
    QVERIFY(viewer->tmpFilePath.isEmpty());
}

QTEST_GUILESS_MAIN(TestRemoteViewerWSP)
#include "tst_remoteviewerwsp.moc"
