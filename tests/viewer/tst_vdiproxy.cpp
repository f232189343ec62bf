// The built "vdi-proxy" as the client starts it: "vdi-proxy [--debug] -c FILE PROGRAM [...]".
// Its bad inputs end it before PROGRAM; a good run carries PROGRAM's bytes through Debian's
// websockify to a TCP echo server of the test and ends with PROGRAM's exit code.

#include "loopbackdesktops.h"
#include "ownviewerrun.h"
#include "testwsproxy.h"
#include "websockifyproxy.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

const QString Ticket = QStringLiteral("canary-ticket-8e2f");

QString iniFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(content);
    return path;
}

} // namespace

class TestVdiProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void version();
    void badInput_data();
    void badInput();
    void carriesProgramThroughWebsockify();

private:
    QTemporaryDir dir;
    QTcpServer echo;
};

void TestVdiProxy::initTestCase()
{
    TestWsProxy::clearProxyEnvironment();
    const QString missing = WebsockifyProxy::missingPrograms();
    if (!missing.isEmpty())
        QFAIL(qPrintable("this test needs programs that are missing: " + missing));
    QVERIFY(dir.isValid());
    connect(&echo, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = echo.nextPendingConnection()) {
            connect(socket, &QIODevice::readyRead, socket,
                    [socket] { socket->write(socket->readAll()); });
            connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    QVERIFY(echo.listen(QHostAddress::LocalHost, 0));
}

void TestVdiProxy::version()
{
    OwnViewerRun run(SLVN_PROXY_PROGRAM);
    QVERIFY(run.run({"--version"}));
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(run.standardOutput().split('\n').value(0), QByteArray(SLVN_CLIENT_VERSION));
}

void TestVdiProxy::badInput_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("missing file") << QByteArray() << "does not exist" << 2;
    QTest::newRow("no listen line")
        << QByteArray("[section_1]\nproxy = ws://127.0.0.1:1/\n") << "no \"listen\" line" << 2;
    QTest::newRow("no proxy line")
        << QByteArray("[section_1]\nlisten = 127.0.0.1:%PORT%\n") << "no \"proxy\" line" << 2;
    QTest::newRow("proxy not ws") << QByteArray("[section_1]\nlisten = 127.0.0.1:%PORT%\n"
                                                "proxy = http://127.0.0.1:3128/?ticket="
                                                + Ticket.toUtf8() + "\n")
                                  << "is no ws:// or wss:// URL" << 2;
    QTest::newRow("listen port taken") << QByteArray("[section_1]\nlisten = 127.0.0.1:%TAKEN%\n"
                                                     "proxy = ws://127.0.0.1:1/\n")
                                       << "cannot listen on 127.0.0.1:" << 3;
    QTest::newRow("no section") << QByteArray("listen = 127.0.0.1:%PORT%\nproxy = ws://x/\n")
                                << "no \"[section_1]\"" << 2;
}

void TestVdiProxy::badInput()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QFETCH(int, exitCode);

    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    content.replace("%TAKEN%", QByteArray::number(taken.serverPort()));
    content.replace("%PORT%", QByteArray::number(freeLoopbackPort()));
    const QString path = dir.filePath(QTest::currentDataTag() + QStringLiteral(".ini"));
    QFile::remove(path);
    if (!content.isEmpty())
        QVERIFY(!iniFile(path, content).isEmpty());
    const QString marker = dir.filePath(QTest::currentDataTag() + QStringLiteral(".started"));

    OwnViewerRun run(SLVN_PROXY_PROGRAM);
    QVERIFY(run.run({"-c", path, "sh", "-c", "touch \"$0\"", marker}));
    QCOMPARE(run.exitCode(), exitCode);
    const QList<QByteArray> lines = run.standardError().trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith("vdi-proxy: ") && lines.first().contains(message.toUtf8()),
             run.standardError().constData());
    QVERIFY2(run.log("Selvarine Proxy").contains(message.toUtf8()),
             run.log("Selvarine Proxy").constData());
    QVERIFY(!run.log("Selvarine Proxy").contains(Ticket.toUtf8()));
    QVERIFY(!run.standardError().contains(Ticket.toUtf8()));
    QVERIFY2(!QFile::exists(marker), "PROGRAM was started");
}

void TestVdiProxy::carriesProgramThroughWebsockify()
{
    WebsockifyProxy websockify;
    QVERIFY2(websockify.start(echo.serverPort()), qPrintable(websockify.errorString()));

    const quint16 listen = freeLoopbackPort();
    const QString path =
        iniFile(dir.filePath("good.ini"),
                QStringLiteral("[section_1]\nlisten = 127.0.0.1:%1\nproxy = %2\n"
                               "ssl-verify = 1\nGUSID = 3f2504e0-4f89-41d3-9a0c-0305e82c3301\n")
                    .arg(listen)
                    .arg(websockify.url("/?token=" + Ticket).toString())
                    .toLocal8Bit());
    // PROGRAM: a viewer of the test that sends a megabyte through the local port, checks the
    // echo and ends with its own code
    const QString script =
        QStringLiteral("import socket, sys\n"
                       "data = bytes(range(256)) * 4096\n"
                       "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                       "s.sendall(data)\n"
                       "got = b''\n"
                       "while len(got) < len(data):\n"
                       "    chunk = s.recv(65536)\n"
                       "    if not chunk: break\n"
                       "    got += chunk\n"
                       "s.close()\n"
                       "print('echo ok' if got == data else 'echo wrong')\n"
                       "sys.exit(7 if got == data else 1)\n");

    OwnViewerRun run(SLVN_PROXY_PROGRAM);
    QVERIFY(run.start({"--debug", "-c", path, "python3", "-c", script, QString::number(listen)}));
    // the echo server answers in this process, so this process waits without blocking
    QTRY_COMPARE_WITH_TIMEOUT(run.process().state(), QProcess::NotRunning, 60000);
    QVERIFY(run.waitForFinished());
    QCOMPARE(run.exitCode(), 7);
    QVERIFY2(run.standardOutput().contains("echo ok"), run.standardOutput().constData());

    const QByteArray log = run.log("Selvarine Proxy");
    QVERIFY2(log.contains("python3 exited with code 7"), log.constData());
    QVERIFY2(log.contains("Connected to the WebSocket proxy"), log.constData());
    QVERIFY2(!log.contains(Ticket.toUtf8()), log.constData());
}

QTEST_GUILESS_MAIN(TestVdiProxy)
#include "tst_vdiproxy.moc"
