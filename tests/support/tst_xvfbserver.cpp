/*
 * The tests start real Xvfb processes and connect to their sockets to see whether they are up or
 * gone. DISPLAY is set to a marker value first, so each change and each return to the old value
 * can be told apart. Both tests unset it at their end.
 */
#include "xvfbserver.h"

#include <QLocalSocket>
#include <QtTest>

namespace {

// Drops the leading colon to get the socket's name: ":100" becomes /tmp/.X11-unix/X100.
bool accepts(const QString &display)
{
    QLocalSocket socket;
    socket.connectToServer(QStringLiteral("/tmp/.X11-unix/X") + display.mid(1));
    return socket.waitForConnected(5000);
}

} // namespace

// The X server fixture of the window tests: several at once, each on its own display, and
// DISPLAY always back to what it was.
class TestXvfbServer : public QObject
{
    Q_OBJECT

private slots:
    void twoServersAtOnce();
    void missingProgram();
};

void TestXvfbServer::twoServersAtOnce()
{
    qputenv("DISPLAY", ":4242");
    QString firstDisplay;
    {
        XvfbServer first;
        QVERIFY2(first.start(), qPrintable(first.errorString()));
        firstDisplay = first.display();
        QVERIFY(first.isRunning());
        QCOMPARE(qgetenv("DISPLAY"), firstDisplay.toLocal8Bit());
        QVERIFY(accepts(firstDisplay));

        // Started while DISPLAY names the first server, so that is the value it has to put back.
        // The servers must therefore end in reverse order, as the block's destructors do too.
        XvfbServer second;
        QVERIFY2(second.start(), qPrintable(second.errorString()));
        QVERIFY(second.display() != firstDisplay);
        QCOMPARE(qgetenv("DISPLAY"), second.display().toLocal8Bit());
        QVERIFY(accepts(second.display()));

        // Copied first, since display() is empty once the server has stopped.
        const QString secondDisplay = second.display();
        second.stop();
        QVERIFY(!second.isRunning());
        QVERIFY(second.display().isEmpty());
        QVERIFY(!accepts(secondDisplay));
        QCOMPARE(qgetenv("DISPLAY"), firstDisplay.toLocal8Bit());
        QVERIFY(accepts(firstDisplay));
    }
    // ended with the object
    QVERIFY(!accepts(firstDisplay));
    QCOMPARE(qgetenv("DISPLAY"), QByteArray(":4242"));
    qunsetenv("DISPLAY");
}

void TestXvfbServer::missingProgram()
{
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    qputenv("DISPLAY", ":4242");
    XvfbServer server;
    const bool started = server.start();
    // Put back before the first check, because a failing QVERIFY returns at once and would leave
    // later tests without a PATH.
    qputenv("PATH", path);
    QVERIFY(!started);
    QVERIFY2(server.errorString().contains(QLatin1String("xvfb")),
             qPrintable(server.errorString()));
    QVERIFY(!server.isRunning());
    QCOMPARE(qgetenv("DISPLAY"), QByteArray(":4242"));
    qunsetenv("DISPLAY");
}

QTEST_GUILESS_MAIN(TestXvfbServer)
#include "tst_xvfbserver.moc"
