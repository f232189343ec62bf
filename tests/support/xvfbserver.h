#ifndef XVFBSERVER_H
#define XVFBSERVER_H

#include <QApplication>
#include <QByteArray>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <sys/types.h>

// A private X server (Xvfb, one screen of 1280 x 1024 at 24 bits, or several X screens of 800 x 600
// each, or of a size the test gives; no TCP) on the first free display from a per-process starting
// point, for tests whose windows must reach a real screen: modality, focus, screenshots. While it
// runs, DISPLAY points at it; it is restored afterwards. The server ends with the object, and with
// this process should the test crash.
//
// It works without an application object, so it can start before Qt connects to a display;
// SLVN_XVFB_TEST_MAIN does exactly that.
class XvfbServer
{
public:
    // `screens` X screens: one of 1280 x 1024, or that many of 800 x 600 (Qt shows each as a
    // screen of its own, for multi-monitor tests); each of `size` when one is given, for what
    // must fit on a small screen.
    explicit XvfbServer(int screens = 1, const QSize &size = QSize());
    ~XvfbServer();

    bool start();
    void stop();
    bool isRunning() const;
    // ":N" while running.
    QString display() const;
    QString errorString() const;

private:
    enum class Attempt { Started, DisplayTaken, Failed };

    Attempt tryDisplay(int number);
    bool waitUntilListening(int number);
    QString logTail() const;

    QTemporaryDir dir;
    const int screens;
    const QSize size;
    pid_t pid = -1;
    int displayNumber = -1;
    QString error;
    bool hadDisplay = false;
    QByteArray savedDisplay;

    Q_DISABLE_COPY(XvfbServer)
};

// The process id in the lock file of display :number, or -1 when there is none. Only the
// server that holds the lock owns the display: another one started for the same number gives up,
// but may still answer for a moment when a test looks whether "its" server is up.
qint64 xDisplayLockOwner(int number);

// Runs a QtTest class against a private X server: the server starts before the application
// object, Qt uses the xcb platform on it, and a server that cannot start fails the test with
// the reason. Use in place of QTEST_MAIN; `App` is the application object's class,
// SLVN_XVFB_TEST_MAIN_SCREENS gives the server several X screens and SLVN_XVFB_TEST_MAIN_SIZE one
// screen of a size of its own.
template <class TestObject, class App = QApplication>
int slvnRunXvfbTest(int argc, char **argv, int screens = 1, const QSize &size = QSize())
{
    XvfbServer server(screens, size);
    if (!server.start()) {
        std::fprintf(stderr, "FAIL!  : this test needs an X server and cannot start one: %s\n",
                     qPrintable(server.errorString()));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    int result = 1;
    {
        App app(argc, argv);
        app.setAttribute(Qt::AA_Use96Dpi, true);
        TestObject test;
        result = QTest::qExec(&test, argc, argv);
    }
    return result;
}

#define SLVN_XVFB_TEST_MAIN(TestObject)                                                            \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        return slvnRunXvfbTest<TestObject>(argc, argv);                                            \
    }

#define SLVN_XVFB_TEST_MAIN_SCREENS(TestObject, screens)                                           \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        return slvnRunXvfbTest<TestObject>(argc, argv, screens);                                   \
    }

// One X screen of width x height.
#define SLVN_XVFB_TEST_MAIN_SIZE(TestObject, width, height)                                        \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        return slvnRunXvfbTest<TestObject>(argc, argv, 1, QSize(width, height));                   \
    }

#endif // XVFBSERVER_H
