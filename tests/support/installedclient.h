#ifndef INSTALLEDCLIENT_H
#define INSTALLEDCLIENT_H

#include "keyringsession.h"
#include "xvfbserver.h"

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// The client as a user has it installed: the build installed into a prefix of the test tree by
// the CTest fixture "slvn_installed_client" (tests/support/install-client.sh) and started as a
// child process in a world of its own: a private HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_RUNTIME_DIR and TMPDIR, LANG=C.UTF-8, a private D-Bus session and a private X server.
// Tests that use it are registered with slvn_use_installed_client() (tests/CMakeLists.txt).
//
//   InstalledClient client;
//   QVERIFY2(client.start(), qPrintable(client.errorString()));
//   client.seedSettings("[Global]\nignoreSslErrors=true\n");
//   QProcess program;
//   program.setProcessEnvironment(client.environment());
//   program.start(InstalledClient::program(), {broker.baseUrl().toString()});
class InstalledClient
{
public:
    InstalledClient();

    // Starts the X server and the session bus and makes the folders; false with errorString().
    bool start();
    QString errorString() const;

    // The installation made by the fixture and its programs.
    static QString prefix();
    static QString program();
    static QString sourceDir();

    // The environment of a process in this world, without the variables of the calling desktop
    // that would change what the client or xdg-open does.
    QProcessEnvironment environment() const;
    // "home", "config", "data", "run", "tmp": the private folders.
    QString folder(const QString &name) const;
    QString display() const;
    // Writes the client's settings file (its INI text) unless one exists.
    bool seedSettings(const QByteArray &iniText) const;
    QString settingsPath() const;
    QString logPath() const;
    QByteArray log() const;

    // Registers the installation as the handler of "daas" and "daass" links in this world's
    // folders, as a user does (scripts/register-client.sh); `output`: what the script printed.
    bool registerClient(QByteArray *output = nullptr) const;

    // Runs a program in this world to its end; false when it cannot start or runs longer than
    // `timeoutMs`. `exitCode` and `output` (standard output and error) tell what it did.
    bool run(const QString &program, const QStringList &arguments, int *exitCode,
             QByteArray *output = nullptr, int timeoutMs = 60000) const;

    // The visible top-level windows of the X server, and whether one names a parent
    // (WM_TRANSIENT_FOR), through xdotool and xprop.
    QStringList visibleWindows() const;
    // The visible windows whose class (WM_CLASS) matches the regular expression.
    QStringList windowsOfClass(const QString &pattern) const;
    bool hasParent(const QString &window) const;
    // The visible windows whose title (WM_NAME) matches the regular expression.
    QStringList windowsNamed(const QString &pattern) const;
    // Where the window is on the screen; empty when it is gone.
    QRect windowGeometry(const QString &window) const;
    // The whole screen of the X server (ImageMagick's import); a null image when it fails.
    QImage screenshot() const;
    // The runs of pixels of `image` that `colour` accepts and that are at least `minWidth` long,
    // row by row from the top and left to right, each a rectangle one pixel high: what the tests
    // find the client's cards, buttons and fields by.
    static QList<QRect> colourRuns(const QImage &image, const std::function<bool(QRgb)> &colour,
                                   int minWidth);
    // Gives the window the keyboard focus and types the key (xdotool's names: "Return").
    bool pressKey(const QString &window, const QString &key) const;
    // Gives the window the keyboard focus and types the text key by key.
    bool typeText(const QString &window, const QString &text) const;
    // Moves the X pointer to the point of the screen and clicks the left button `count` times,
    // as fast as a user's double click.
    bool clickAt(const QPoint &point, int count = 1) const;
    // Cuts the connection of every visible window's client to the X server, which ends a client
    // that a failed test left behind.
    void closeWindows() const;

private:
    QTemporaryDir root;
    XvfbServer xvfb;
    KeyringSession bus;
    QString error;

    Q_DISABLE_COPY(InstalledClient)
};

#endif // INSTALLEDCLIENT_H
