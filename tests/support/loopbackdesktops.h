#ifndef LOOPBACKDESKTOPS_H
#define LOOPBACKDESKTOPS_H

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// A process of a test, ended with the object.
class TestChild
{
public:
    ~TestChild();

    bool start(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    void stop();
    bool isRunning() const;
    qint64 processId() const;
    // True once the program has ended; waits for that at most `timeoutMs`. Outside an event loop
    // QProcess learns of its program's end only while it waits for it.
    bool waitForEnd(int timeoutMs);
    QString output() const;
    // Starts a server on a loopback port that was free a moment ago and waits, at most
    // `timeoutMs` per try, until it listens there. Another test's program may take the port
    // before the server binds it; the server then ends, and another port is tried, three in all.
    // The port, or 0 with the reason and the server's output in errorString().
    quint16 startListening(const QString &program,
                           const std::function<QStringList(quint16 port)> &arguments,
                           const QProcessEnvironment &environment, int timeoutMs);
    QString errorString() const;

private:
    // false when the program ended first or did not listen in time
    bool waitForListening(quint16 port, int timeoutMs);

    std::unique_ptr<QProcess> process;
    QString error;
};

// A private X server of a given screen size, on a free display the server picks itself, for the
// real viewer programs and the desktops they show. DISPLAY of the test
// process stays as it is; programs get the display through environment().
class PrivateDisplay
{
public:
    bool start(const QString &screen);
    void stop();

    // ":N"
    QString name() const;
    QProcessEnvironment environment() const;
    // what the screen shows (through ImageMagick's import)
    QImage screenshot() const;
    // the window tree with the windows' names (xwininfo -root -tree)
    QString windowTree() const;

private:
    TestChild server;
    int number = -1;
};

// A TCP port on 127.0.0.1 that was free a moment ago, and whether something listens on one.
quint16 freeLoopbackPort();
bool isLoopbackListening(quint16 port);

// The share of pixels within the tolerance of the colour (remote sessions are lossy).
double colourCoverage(const QImage &image, const QColor &colour, int tolerance = 12);

// FreeRDP's shadow server on 127.0.0.1, sharing a private display painted in `colour`, with NLA
// against a SAM file of one user: a wrong password is refused by the server itself.
class ShadowRdpServer
{
public:
    static const QColor colour;

    ShadowRdpServer(const QString &user, const QString &password);

    // The programs it and a viewer of it need that are missing, with their Debian packages;
    // empty when none is.
    static QString missingPrograms();

    bool start();
    void stop();
    QString errorString() const;
    quint16 port() const;
    // Paints the shared display again. The server sends what changes on its screen, so a test
    // that waits for the picture to reach a viewer paints while it waits.
    bool paint();

private:
    QString user;
    QString password;
    QTemporaryDir dir;
    PrivateDisplay shared;
    TestChild server;
    quint16 serverPort = 0;
    QString error;
};

#endif // LOOPBACKDESKTOPS_H
