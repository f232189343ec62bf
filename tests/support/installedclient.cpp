/*
 * Runs programs as child processes inside a private world of temporary folders, X server and D-Bus
 * session, and lets a test watch and drive their windows. start() has to succeed first, because
 * environment() takes the display and the bus address from the servers started there. Nearly all
 * helpers go through run(), which hands that environment to the child; screenshot() starts its own
 * process and names the display on the command line. Window ids are passed on as the text xdotool
 * prints, from the search methods to those that measure, focus or kill a window.
 */
#include "installedclient.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>

InstalledClient::InstalledClient() = default;

bool InstalledClient::start()
{
    // QTemporaryDir makes its folder in its constructor, so a failure there first comes to light
    // here.
    if (!root.isValid()) {
        error = QStringLiteral("no temporary folder");
        return false;
    }
    if (!QFile::exists(program())) {
        error = QStringLiteral("the installed client %1 is missing (CTest fixture "
                               "slvn_installed_client)")
                    .arg(program());
        return false;
    }
    // The folders are open to their owner alone, which the XDG base directory rules demand of
    // XDG_RUNTIME_DIR. mkpath() also succeeds for a folder that exists already.
    for (const char *name : {"home", "config", "data", "run", "tmp"}) {
        const QString path = folder(QString::fromLatin1(name));
        if (!QDir().mkpath(path)
            || !QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                | QFileDevice::ExeOwner)) {
            error = QStringLiteral("cannot make %1").arg(path);
            return false;
        }
    }
    if (!xvfb.start()) {
        error = QStringLiteral("no private X server (Xvfb): ") + xvfb.errorString();
        return false;
    }
    // Without the keyring: no Secret Service runs on this bus. Starting it also changes HOME and
    // some XDG variables of the test process itself until the session stops; environment()
    // replaces those values for the children.
    if (!bus.start(false)) {
        error = QStringLiteral("no private D-Bus session (dbus-daemon): ") + bus.errorString();
        return false;
    }
    return true;
}

QString InstalledClient::errorString() const
{
    return error;
}

// The macro comes from the build and must be a string literal, since QStringLiteral works on
// literals only.
QString InstalledClient::prefix()
{
    return QStringLiteral(SLVN_INSTALL_PREFIX);
}

QString InstalledClient::program()
{
    return prefix() + QStringLiteral("/bin/selvarine-client");
}

QString InstalledClient::sourceDir()
{
    return QStringLiteral(SLVN_SOURCE_DIR);
}

// Copies the environment of the test process, takes out what could leak in from the desktop, then
// sets the private values. The copy is built anew on each call, so it holds the current display
// and bus address.
QProcessEnvironment InstalledClient::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    static const QStringList desktop = {
        QStringLiteral("XDG_CURRENT_DESKTOP"),
        QStringLiteral("DESKTOP_SESSION"),
        QStringLiteral("KDE_FULL_SESSION"),
        QStringLiteral("GNOME_DESKTOP_SESSION_ID"),
        QStringLiteral("BROWSER"),
        QStringLiteral("LANGUAGE"),
        QStringLiteral("WAYLAND_DISPLAY"),
        QStringLiteral("XDG_DATA_DIRS"),
        QStringLiteral("FONTCONFIG_FILE"),
    };
    // keys() returns a list of its own, so removing entries does not disturb the loop. The LC_
    // variables must go because they take precedence over the LANG set below.
    for (const QString &name : environment.keys()) {
        if (name.startsWith(QLatin1String("SLVN_")) || name.startsWith(QLatin1String("LC_"))
            || desktop.contains(name))
            environment.remove(name);
    }
    environment.insert(QStringLiteral("HOME"), folder(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder(QStringLiteral("run")));
    environment.insert(QStringLiteral("TMPDIR"), folder(QStringLiteral("tmp")));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("DISPLAY"), xvfb.display());
    // Makes a Qt program use the X server named in DISPLAY, the only screen this world has.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.busAddress());
    return environment;
}

QString InstalledClient::folder(const QString &name) const
{
    return root.filePath(name);
}

QString InstalledClient::display() const
{
    return xvfb.display();
}

// Lies below the folder that environment() gives as XDG_CONFIG_HOME, so it holds only for a client
// started with that environment.
QString InstalledClient::settingsPath() const
{
    return folder(QStringLiteral("config")) + QStringLiteral("/VELQA/Selvarine Client.ini");
}

QString InstalledClient::logPath() const
{
    return folder(QStringLiteral("config")) + QStringLiteral("/VELQA/logs/Selvarine Client.log");
}

// An existing file counts as success and keeps its text, so a second call cannot change the
// settings. A write shorter than the text gives false.
bool InstalledClient::seedSettings(const QByteArray &iniText) const
{
    // Opening a file for writing creates the file but not its folders.
    QDir().mkpath(QFileInfo(settingsPath()).path());
    QFile file(settingsPath());
    if (file.exists())
        return true;
    return file.open(QIODevice::WriteOnly) && file.write(iniText) == iniText.size();
}

// A log that cannot be opened reads the same as an empty one.
QByteArray InstalledClient::log() const
{
    QFile file(logPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True means that the program started and ended in time, not that it succeeded: one that crashes
// gives true with the exit code -1. Callers that need success therefore test the code as well.
bool InstalledClient::run(const QString &program, const QStringList &arguments, int *exitCode,
                          QByteArray *output, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ended = process.waitForFinished(timeoutMs);
    // After the time limit the program is killed and waited for, so that what it printed until
    // then can still be read below.
    if (!ended)
        process.kill(), process.waitForFinished(5000);
    if (output)
        *output = process.readAll();
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return ended && process.error() != QProcess::FailedToStart;
}

// The script gets the prefix as its argument and runs through run(), so what it writes below HOME
// or the XDG folders lands in the private ones.
bool InstalledClient::registerClient(QByteArray *output) const
{
    int code = -1;
    return run(QStringLiteral("bash"),
               {sourceDir() + QStringLiteral("/scripts/register-client.sh"), prefix()}, &code,
               output)
           && code == 0;
}

QStringList InstalledClient::visibleWindows() const
{
    // every client window has a class; the root window has none
    return windowsOfClass(QStringLiteral(".+"));
}

// Each line that is not empty becomes one entry; the exit code is not looked at, so a search that
// prints nothing gives an empty list.
QStringList InstalledClient::windowsOfClass(const QString &pattern) const
{
    QByteArray output;
    int code = -1;
    run(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
         pattern},
        &code, &output, 10000);
    return QString::fromLatin1(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList InstalledClient::windowsNamed(const QString &pattern) const
{
    QByteArray output;
    int code = -1;
    run(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
         pattern},
        &code, &output, 10000);
    return QString::fromLatin1(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QRect InstalledClient::windowGeometry(const QString &window) const
{
    QByteArray output;
    int code = -1;
    if (!run(QStringLiteral("xdotool"),
             {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}, &code,
             &output, 10000)
        || code != 0)
        return QRect();
    // With --shell xdotool prints one NAME=value pair a line: "X=120" has its equals sign at 1 and
    // is stored as "X" with 120. Lines without a name before the sign are skipped, and a value
    // that is absent counts as 0.
    QMap<QString, int> values;
    for (const QString &line : QString::fromLatin1(output).split(QLatin1Char('\n'))) {
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1).toInt());
    }
    return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                 values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
}

QImage InstalledClient::screenshot() const
{
    // The image comes over standard output, which must hold nothing but the PNG bytes. run() would
    // mix error messages into it, as it merges both channels.
    QProcess import;
    import.start(QStringLiteral("import"),
                 {QStringLiteral("-display"), display(), QStringLiteral("-window"),
                  QStringLiteral("root"), QStringLiteral("png:-")});
    if (!import.waitForFinished(30000)) {
        import.kill();
        import.waitForFinished(5000);
        return QImage();
    }
    return QImage::fromData(import.readAllStandardOutput(), "PNG");
}

// Example: with minWidth 3, a row whose pixels 1 to 4 are accepted starts a run at 1 and closes it
// at 5, giving QRect(1, y, 4, 1). An accepted stretch of two pixels is dropped.
QList<QRect> InstalledClient::colourRuns(const QImage &image,
                                         const std::function<bool(QRgb)> &colour, int minWidth)
{
    // This format stores each pixel as one QRgb, which the cast of the scan line below relies on.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QList<QRect> runs;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        int start = -1;
        // Goes one step past the last pixel, so that a run touching the right edge is closed too.
        // The width test comes first in the condition and keeps that step from reading beyond the
        // row.
        for (int x = 0; x <= rgb.width(); ++x) {
            const bool inside = x < rgb.width() && colour(line[x]);
            if (inside && start < 0)
                start = x;
            if (!inside && start >= 0) {
                if (x - start >= minWidth)
                    runs << QRect(start, y, x - start, 1);
                start = -1;
            }
        }
    }
    return runs;
}

bool InstalledClient::hasParent(const QString &window) const
{
    // Qt names its client leader (a window never shown) as the "parent" of a box without one,
    // so that window managers keep the box above the program's windows; any other window is a
    // real parent.
    static const QRegularExpression transientFor(
        QStringLiteral("WM_TRANSIENT_FOR\\(WINDOW\\): window id # (0x[0-9a-fA-F]+)"));
    static const QRegularExpression leader(
        QStringLiteral("WM_CLIENT_LEADER\\(WINDOW\\): window id # (0x[0-9a-fA-F]+)"));
    QByteArray output;
    int code = -1;
    run(QStringLiteral("xprop"),
        {QStringLiteral("-id"), window, QStringLiteral("WM_TRANSIENT_FOR"),
         QStringLiteral("WM_CLIENT_LEADER")},
        &code, &output, 10000);
    const QString text = QString::fromLatin1(output);
    const QRegularExpressionMatch parent = transientFor.match(text);
    // xprop prints no window id for a property the window lacks, so a missing match means that no
    // parent is named.
    if (code != 0 || !parent.hasMatch())
        return false;
    const QRegularExpressionMatch clientLeader = leader.match(text);
    // Both ids are compared as the hexadecimal text xprop printed. Without a leader to compare
    // with, a named window counts as a parent.
    return !clientLeader.hasMatch() || clientLeader.captured(1) != parent.captured(1);
}

// One xdotool call carries both commands: --sync waits until the window has the focus, and only
// then is the key sent, to whichever window holds it.
bool InstalledClient::pressKey(const QString &window, const QString &key) const
{
    int code = -1;
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window,
                QStringLiteral("key"), key},
               &code, nullptr, 10000)
           && code == 0;
}

// The delays are part of the time limit: at 50 ms a key, 600 characters would use up the 30
// seconds by themselves.
bool InstalledClient::typeText(const QString &window, const QString &text) const
{
    int code = -1;
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window,
                QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("50"), text},
               &code, nullptr, 30000)
           && code == 0;
}

// The point is in screen coordinates, as in windowGeometry() and in runs found on a screenshot().
// The click reaches whatever window lies on top there.
bool InstalledClient::clickAt(const QPoint &point, int count) const
{
    int code = -1;
    // well inside the double-click interval (400 ms) even when the machine is busy
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(count),
                QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")},
               &code, nullptr, 10000)
           && code == 0;
}

void InstalledClient::closeWindows() const
{
    // The list is taken once, before the first kill. A client with several windows may be gone
    // when its next one comes up, so failures are ignored.
    for (const QString &window : visibleWindows()) {
        int code = -1;
        run(QStringLiteral("xdotool"), {QStringLiteral("windowkill"), window}, &code, nullptr,
            10000);
    }
}
