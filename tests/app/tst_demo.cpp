#include "demoprofile.h"
#include "filemodes.h"
#include "installedclient.h"
#include "otheruser.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <algorithm>

#include <signal.h>

// The demo end to end, as `scripts/start-client.sh --demo` runs it after the installation:
// scripts/start-demo.sh against the installed client, with its broker, its desktops on loopback,
// its seeded settings folder and its stand-ins first on PATH, in the workplace-name mode with
// "demo" / "demo", once per demo workplace. The script ends once the client and every viewer it
// started have ended, leaves no process behind and nothing among the user's own files. Then the
// demo as a newcomer tries it in the window: the login dialog and a double click on a workplace's
// tile, through the X server. While a client of the user runs, the demo starts nothing.

namespace {

// The runs the stand-ins recorded, by program name, oldest first.
QStringList recordedPrograms(const QString &recordDir)
{
    QStringList names;
    const QFileInfoList runs =
        QDir(recordDir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &run : runs) {
        QFile argv(run.filePath() + QStringLiteral("/argv.json"));
        if (!argv.open(QIODevice::ReadOnly))
            continue;
        const QJsonArray arguments = QJsonDocument::fromJson(argv.readAll()).array();
        QStringList line{QFileInfo(arguments.first().toString()).fileName()};
        for (int i = 1; i < arguments.size(); ++i)
            line << arguments.at(i).toString();
        names << line.join(QLatin1Char(' '));
    }
    return names;
}

QList<QJsonObject> brokerRecords(const QString &path)
{
    QList<QJsonObject> records;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return records;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            records << QJsonDocument::fromJson(line).object();
    }
    return records;
}

int countRequests(const QList<QJsonObject> &records, const QString &method, const QString &part)
{
    int count = 0;
    for (const QJsonObject &record : records) {
        if (record.value(QLatin1String("method")).toString() == method
            && record.value(QLatin1String("path")).toString().contains(part))
            ++count;
    }
    return count;
}

// The share of the picture's pixels in about that colour (the viewer may show fewer colours).
double coverage(const QImage &image, QRgb colour)
{
    if (image.isNull())
        return 0;
    const auto near = [](int a, int b) { return qAbs(a - b) <= 12; };
    qint64 hits = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            const QRgb pixel = image.pixel(x, y);
            hits += near(qRed(pixel), qRed(colour)) && near(qGreen(pixel), qGreen(colour))
                    && near(qBlue(pixel), qBlue(colour));
        }
    }
    return double(hits) / ((image.height() / 4 + 1) * (image.width() / 4 + 1));
}

// The workplace card's frame: a grey line along its top and its bottom, CardHeight apart.
constexpr int CardWidth = 300;
constexpr int CardHeight = 192;
constexpr int CardCorner = 8;

// The workplace cards on the screen, in reading order.
QList<QRect> cards(const QImage &screen)
{
    const auto frame = [](QRgb pixel) {
        return qAbs(qRed(pixel) - 0xc2) <= 10 && qAbs(qGreen(pixel) - 0xc2) <= 10
               && qAbs(qBlue(pixel) - 0xc2) <= 10;
    };
    // the start of every run of the frame's grey as long as a card's straight edge
    QList<QPoint> runs;
    for (const QRect &run : InstalledClient::colourRuns(screen, frame, CardWidth - 4 * CardCorner))
        runs << run.topLeft();
    QList<QRect> found;
    for (const QPoint &top : runs) {
        for (const QPoint &bottom : runs) {
            if (bottom.y() == top.y() + CardHeight - 1 && qAbs(bottom.x() - top.x()) <= 2)
                found << QRect(top.x() - CardCorner, top.y(), CardWidth, CardHeight);
        }
    }
    std::sort(found.begin(), found.end(), [](const QRect &a, const QRect &b) {
        return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
    });
    return found;
}

// The centre of the tile-view button's picture, four squares of 7 pixels 2 apart in one colour,
// or a null point.
QPoint tileViewButton(const QImage &screen)
{
    const QImage image = screen.convertToFormat(QImage::Format_RGB32);
    const auto distance = [](QRgb a, QRgb b) {
        return qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
    };
    for (int y = 2; y + 20 < image.height(); ++y) {
        for (int x = 2; x + 20 < image.width(); ++x) {
            const QRgb ink = image.pixel(x + 1, y + 1);
            const auto same = [&](int dx, int dy) {
                return distance(image.pixel(x + dx, y + dy), ink) <= 24;
            };
            const auto other = [&](int dx, int dy) {
                return distance(image.pixel(x + dx, y + dy), ink) >= 90;
            };
            bool match = other(-2, 3) && other(3, -2) && other(7, 3) && other(8, 3) && other(3, 7)
                         && other(3, 8) && other(18, 3) && other(3, 18);
            for (int square = 0; match && square < 4; ++square) {
                const int left = square % 2 * 9;
                const int top = square / 2 * 9;
                for (int dy = 1; match && dy <= 5; ++dy) {
                    for (int dx = 1; match && dx <= 5; ++dx)
                        match = same(left + dx, top + dy);
                }
            }
            if (match)
                return QPoint(x + 8, y + 8);
        }
    }
    return QPoint();
}

// The text fields of a dialog on the screen (white boxes as wide as the dialog's fields), from
// the top.
QList<QRect> textFields(const QImage &screen, const QRect &dialog)
{
    const QImage image = screen.copy(dialog);
    const auto white = [](QRgb pixel) { return (pixel & 0xffffff) == 0xffffff; };
    // a field: eight or more rows one under the other, each with a white run across half the
    // dialog (at most one a row)
    QList<QRect> fields;
    QRect band;
    const auto close = [&] {
        if (band.height() >= 8)
            fields << band.translated(dialog.topLeft());
        band = QRect();
    };
    for (const QRect &run : InstalledClient::colourRuns(image, white, image.width() / 2)) {
        if (!band.isNull() && run.y() != band.bottom() + 1)
            close();
        band = band.isNull() ? run : band.united(run);
    }
    close();
    return fields;
}

// The processes the demo started with the given script, the client and its viewers among them:
// each carries the script's mark in its environment.
QList<qint64> demoProcesses(qint64 scriptPid)
{
    const QByteArray mark = "SLVN_DEMO_RUN=" + QByteArray::number(scriptPid) + '-';
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == scriptPid)
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &variable : environ.readAll().split('\0')) {
            if (variable.startsWith(mark)) {
                found << pid;
                break;
            }
        }
    }
    return found;
}

QString programOf(qint64 pid)
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName();
}

// The command line of a process as every user of the machine may read it, NULs as blanks.
QByteArray commandLineOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll().replace('\0', ' ') : QByteArray();
}

// Everything the demo runs: the script, the servers it lists in run/pids and the processes that
// carry its mark.
QList<qint64> everyDemoProcess(const QString &demoFolder, qint64 scriptPid)
{
    QList<qint64> found{scriptPid};
    QFile pids(demoFolder + QStringLiteral("/run/pids"));
    if (pids.open(QIODevice::ReadOnly)) {
        for (const QByteArray &pid : pids.readAll().split('\n')) {
            if (!pid.isEmpty())
                found << pid.toLongLong();
        }
    }
    return found + demoProcesses(scriptPid);
}

// The files and folders in `folder`, itself included, that the group or other users may use in
// any way, each with its mode; links, whose own mode means nothing, are left out.
QStringList openToOthers(const QString &folder)
{
    QStringList found;
    const auto look = [&found](const QString &path) {
        const int mode = fileModeOf(path);
        if (!QFileInfo(path).isSymLink() && (mode < 0 || (mode & 077)))
            found << QStringLiteral("%1 %2").arg(mode, 4, 8, QLatin1Char('0')).arg(path);
    };
    look(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        look(it.next());
    return found;
}

// The cookie of the demo desktop's X server in its authority file, in hex.
QByteArray demoCookie(const QString &authority)
{
    QProcess xauth;
    xauth.start(QStringLiteral("xauth"), {QStringLiteral("-f"), authority, QStringLiteral("list")});
    if (!xauth.waitForFinished(10000))
        return QByteArray();
    return xauth.readAllStandardOutput().simplified().split(' ').value(2);
}

// Whether an X client reaches `display` with the given authority file.
bool reachesDisplay(const QString &display, const QString &authority)
{
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XAUTHORITY"), authority);
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral("xdpyinfo"), {QStringLiteral("-display"), display});
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit
           && probe.exitCode() == 0;
}

// Every file and folder in the user's own folders of the client's world (home, settings, data),
// each with its size and the time it was last changed: what the demo must leave as it was.
QStringList userFiles(const InstalledClient &client)
{
    QStringList found;
    for (const char *name : {"home", "config", "data"}) {
        QDirIterator it(client.folder(QString::fromLatin1(name)),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            found << (info.isDir() ? info.filePath() + QLatin1Char('/')
                                   : QStringLiteral("%1 %2 %3")
                                         .arg(info.filePath())
                                         .arg(info.size())
                                         .arg(info.lastModified().toMSecsSinceEpoch()));
        }
    }
    found.sort();
    return found;
}

// A program of the given name in `folder` that says it refuses and ends with code 1.
bool writeRefusingProgram(const QString &folder, const QString &name)
{
    QFile program(folder + QLatin1Char('/') + name);
    if (!program.open(QIODevice::WriteOnly))
        return false;
    program.write("#!/bin/sh\necho 'stand-in X server refuses' >&2\nexit 1\n");
    program.close();
    return program.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
}

} // namespace

class TestDemo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void workplace_data();
    void workplace();
    void windowLoginAndDoubleClick();
    void stopsWithoutItsOwnDisplay();
    void startsNothingWhileAClientRuns_data();
    void startsNothingWhileAClientRuns();

private:
    InstalledClient client;
};

void TestDemo::initTestCase()
{
    QVERIFY2(client.start(), qPrintable(client.errorString()));
    QVERIFY2(QFile::exists(InstalledClient::prefix() + QStringLiteral("/bin/Selvarine Viewer")),
             "the own viewer \"Selvarine Viewer\" is not installed beside the client");
}

void TestDemo::cleanup()
{
    client.closeWindows();
}

void TestDemo::workplace_data()
{
    QTest::addColumn<QString>("name");
    // the programs that recorded a run, each "<name> <arguments>" as a pattern
    QTest::addColumn<QStringList>("recorded");
    // the class of the window that shows a real desktop; none for the stand-ins
    QTest::addColumn<QString>("viewerWindow");
    // the path and query of the connections the demo's WebSocket proxy carried
    QTest::addColumn<QStringList>("proxied");
    // whether the demo is given a D-Bus session bus, as a desktop session gives one
    QTest::addColumn<bool>("sessionBus");
    // whether another user's X server holds the first free display on its abstract socket alone,
    // its lock file removed, so that /tmp shows the display as free
    QTest::addColumn<bool>("displaySquatted");
    // whether the demo runs with a runtime folder (XDG_RUNTIME_DIR); without one, as after su,
    // GLib's programs put there what they keep for the session into the cache folder
    QTest::addColumn<bool>("runtimeFolder");
    QTest::newRow("RDP") << "Desk RDP" << QStringList() << "xfreerdp" << QStringList() << true
                         << false << true;
    QTest::newRow("RDP, display squatted")
        << "Desk RDP" << QStringList() << "xfreerdp" << QStringList() << true << true << true;
    QTest::newRow("SPICE") << "Desk SPICE" << QStringList() << "[Rr]emote-viewer" << QStringList()
                           << true << false << true;
    QTest::newRow("VOKA, no runtime folder") << "Desk VOKA" << QStringList() << "[Rr]emote-viewer"
                                             << QStringList() << true << false << false;
    // the own viewer's tunnel through websockify to the RDP desktop, with the broker's ticket
    QTest::newRow("proxy") << "Desk via proxy" << QStringList() << "xfreerdp"
                           << QStringList{"/rdp?ticket=ticket-desk-proxy"} << true << false << true;
    // under a bare X server or over ssh: the demo brings a bus of its own, and ends it
    QTest::newRow("proxy, no session bus")
        << "Desk via proxy" << QStringList() << "xfreerdp"
        << QStringList{"/rdp?ticket=ticket-desk-proxy"} << false << false << true;
    // the broker's transport script names remote-viewer, a viewer the client knows
    QTest::newRow("script") << "Desk by script" << QStringList() << "[Rr]emote-viewer"
                            << QStringList() << true << false << true;
    QTest::newRow("streaming") << "Streaming desk" << QStringList{"^vendrix-client .*\\.cfg"} << ""
                               << QStringList() << true << false << true;
}

void TestDemo::workplace()
{
    QFETCH(QString, name);
    QFETCH(QStringList, recorded);
    QFETCH(QString, viewerWindow);
    QFETCH(QStringList, proxied);
    QFETCH(bool, sessionBus);
    QFETCH(bool, displaySquatted);
    QFETCH(bool, runtimeFolder);
    QTemporaryDir demo;
    QVERIFY(demo.isValid());
    // what the viewers and servers would otherwise write among the user's files
    const QStringList userFilesBefore = userFiles(client);

    QProcess squatter;
    QByteArray squattedDisplay;
    const auto endSquatter = qScopeGuard([&squatter] {
        squatter.kill();
        squatter.waitForFinished(10000);
    });
    if (displaySquatted) {
        SLVN_NEEDS_ROOT("an X server of another user (setpriv --reuid) needs root");
        squatter.start(
            QStringLiteral("setpriv"),
            AnotherUser::setprivArguments(QStringLiteral("Xvfb"),
                                          {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                           QStringLiteral("-ac"), QStringLiteral("-nolisten"),
                                           QStringLiteral("tcp"), QStringLiteral("-nolisten"),
                                           QStringLiteral("unix")}));
        QVERIFY2(squatter.waitForStarted(), qPrintable(squatter.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(
            (squattedDisplay += squatter.readAllStandardOutput()).endsWith('\n'), 30000);
        squattedDisplay = squattedDisplay.trimmed();
        const QString lockFile =
            QStringLiteral("/tmp/.X%1-lock").arg(QString::fromLatin1(squattedDisplay));
        QFile::remove(lockFile);
        QVERIFY(!QFileInfo::exists(lockFile));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + squattedDisplay));
    }

    QProcessEnvironment environment = client.environment();
    if (!sessionBus)
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (!runtimeFolder)
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("SLVN_USER_PASSWORD"), DemoProfile::Password);
    environment.insert(QStringLiteral("SLVN_BUILD_DIR"), QStringLiteral(SLVN_BUILD_DIR));
    environment.insert(QStringLiteral("SLVN_DEMO_DIR"), demo.path());
    QProcess script;
    script.setProcessEnvironment(environment);
    script.setProcessChannelMode(QProcess::MergedChannels);
    const QString outputPath = demo.filePath(QStringLiteral("script-output.txt"));
    script.setStandardOutputFile(outputPath);
    // under a mask that leaves new files readable by all, as many users have it
    ScopedUmask wideMask(022);
    const auto outputTail = [&outputPath] {
        QFile file(outputPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll().right(2000) : QByteArray();
    };
    // a failed row still ends the demo as Ctrl+C does, so that nothing outlives the test
    const auto endScript = qScopeGuard([&script] {
        if (script.state() == QProcess::NotRunning)
            return;
        script.terminate();
        if (!script.waitForFinished(30000))
            script.kill();
    });
    script.start(QStringLiteral("bash"),
                 {InstalledClient::sourceDir() + QStringLiteral("/scripts/start-demo.sh"),
                  InstalledClient::program(), QStringLiteral("--user-auth"),
                  DemoProfile::Authenticator, QStringLiteral("--user-name"), DemoProfile::User,
                  QStringLiteral("--workplace-name"), name});
    QVERIFY2(script.waitForStarted(), qPrintable(script.errorString()));

    const QString log = demo.filePath(QStringLiteral("config/VELQA/logs/Selvarine Client.log"));
    const auto clientEnded = [&log] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("[INFO] Exiting: ");
    };
    if (!viewerWindow.isEmpty()) {
        // the real desktop in the viewer's window, left for review
        QStringList windows;
        // QEMU's SPICE desktop took just over 120 s to show on a busy machine. Qt's QTRY macros
        // look once more after the wait has succeeded, and a viewer's window may be unmapped for
        // a moment then (seen once through the tunnel), so the wait ends at the first look that
        // finds it.
        const bool shown = QTest::qWaitFor(
            [&] {
                return !(windows = client.windowsOfClass(viewerWindow)).isEmpty()
                       || script.state() == QProcess::NotRunning;
            },
            300000);
        QVERIFY2(shown, outputTail().constData());
        QVERIFY2(script.state() == QProcess::Running, outputTail().constData());
        // While the desktops run, no password nor the desktop's X cookie stands on a command
        // line that other users may read, and only a client with the cookie reaches the desktop.
        const QString authority = demo.filePath(QStringLiteral("run/xauthority"));
        const QByteArray cookie = demoCookie(authority);
        QCOMPARE(cookie.size(), 32);
        // the SPICE desktop's password is this run's own, which the desktop opened with
        QFile spicePasswordFile(demo.filePath(QStringLiteral("run/spice-password")));
        QVERIFY(spicePasswordFile.open(QIODevice::ReadOnly));
        const QByteArray spicePassword = spicePasswordFile.readAll();
        QCOMPARE(spicePassword.size(), 32);
        QVERIFY(spicePassword != DemoDesktops().spicePassword.toUtf8());
        bool desktopServer = false;
        for (const qint64 pid : everyDemoProcess(demo.path(), script.processId())) {
            const QByteArray line = commandLineOf(pid);
            for (const QByteArray &secret : {spicePassword, cookie})
                QVERIFY2(!line.contains(secret), line.constData());
            desktopServer = desktopServer || programOf(pid) == QLatin1String("Xvfb");
        }
        QVERIFY(desktopServer);
        // the display the demo's own Xvfb picked and named
        QFile displayFile(demo.filePath(QStringLiteral("run/xvfb-display")));
        QVERIFY(displayFile.open(QIODevice::ReadOnly));
        const QString desktopDisplay =
            QStringLiteral(":") + QString::fromLatin1(displayFile.readAll().trimmed());
        if (displaySquatted) {
            QVERIFY(desktopDisplay != QStringLiteral(":") + squattedDisplay);
            QCOMPARE(squatter.state(), QProcess::Running);
        }
        QVERIFY(reachesDisplay(desktopDisplay, authority));
        QVERIFY(!reachesDisplay(desktopDisplay, demo.filePath(QStringLiteral("no-authority"))));
        QImage shot;
        if (viewerWindow == QLatin1String("xfreerdp")) {
            // the demo desktop's colour fills the viewer's window
            QTRY_VERIFY_WITH_TIMEOUT(coverage(shot = client.screenshot(), 0x1f5f8b) > 0.2, 60000);
        } else {
            shot = client.screenshot();
        }
        const QString artifacts = QStringLiteral(SLVN_TEST_ARTIFACTS_DIR);
        QDir().mkpath(artifacts);
        shot.save(artifacts + QStringLiteral("/demo-%1.png").arg(QTest::currentDataTag()));
        QVERIFY(!shot.isNull());
    }
    // once the client has ended, the viewers' windows are closed as a user closes them
    QTRY_VERIFY2_WITH_TIMEOUT(clientEnded() || script.state() == QProcess::NotRunning,
                              outputTail().constData(), 120000);
    QTRY_VERIFY_WITH_TIMEOUT((client.closeWindows(), script.state() == QProcess::NotRunning),
                             120000);
    QFile logFile(log);
    // no log: the script ended before it started the client; its output says why
    QVERIFY2(logFile.open(QIODevice::ReadOnly), outputTail().constData());
    const QByteArray logText = logFile.readAll();
    QVERIFY2(logText.contains(", with code 0\n"), logText.right(3000).constData());
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QVERIFY2(script.exitCode() == 0, outputTail().constData());
    QFile output(outputPath);
    QVERIFY(output.open(QIODevice::ReadOnly));
    QVERIFY(output.readAll().contains("login:       demo / demo"));

    const QStringList runs = recordedPrograms(demo.filePath(QStringLiteral("viewer-runs")));
    QVERIFY2(runs.size() == recorded.size(), qPrintable(runs.join(QLatin1Char('\n'))));
    for (int i = 0; i < runs.size(); ++i)
        QVERIFY2(QRegularExpression(recorded.at(i)).match(runs.at(i)).hasMatch(),
                 qPrintable(runs.join(QLatin1Char('\n'))));

    QFile proxyLog(demo.filePath(QStringLiteral("run/rdp-proxy.log")));
    QVERIFY(proxyLog.open(QIODevice::ReadOnly));
    const QString proxyText = QString::fromUtf8(proxyLog.readAll());
    QStringList paths;
    auto pathLines = QRegularExpression(QStringLiteral(": Path: '([^']*)'")).globalMatch(proxyText);
    while (pathLines.hasNext())
        paths << pathLines.next().captured(1);
    // xfreerdp may open its connection more than once (a retry of the security layer)
    paths.removeDuplicates();
    QVERIFY2(paths == proxied, qPrintable(proxyText.right(3000)));

    const QList<QJsonObject> requests =
        brokerRecords(demo.filePath(QStringLiteral("run/broker-requests.jsonl")));
    QCOMPARE(countRequests(requests, QStringLiteral("POST"), QStringLiteral("/enable_async")), 1);
    QCOMPARE(countRequests(requests, QStringLiteral("GET"), QStringLiteral("/enable_async/")), 1);

    // nothing the demo started outlives it
    QFile pids(demo.filePath(QStringLiteral("run/pids")));
    QVERIFY(pids.open(QIODevice::ReadOnly));
    for (const QByteArray &pid : pids.readAll().split('\n')) {
        if (!pid.isEmpty())
            QVERIFY2(::kill(pid.toInt(), 0) != 0, pid.constData());
    }
    // The demo's RDP server writes its certificate and key into a settings folder: the demo's
    // own, never the user's, whose files of FreeRDP it would replace.
    for (const QString &userConfig :
         {client.folder(QStringLiteral("config")),
          client.folder(QStringLiteral("home")) + QStringLiteral("/.config")})
        QVERIFY2(!QFileInfo::exists(userConfig + QStringLiteral("/freerdp")),
                 qPrintable(userConfig));
    QVERIFY(QFileInfo::exists(demo.filePath(QStringLiteral("config/freerdp/shadow/shadow.crt"))));
    // Nor do the viewers' recently used files, dconf's or GStreamer's caches land among the
    // user's files: the demo's programs have the demo's settings, data and cache folders.
    QCOMPARE(userFiles(client), userFilesBefore);
    // the demo's folder, with the record of the login and the desks' passwords, is the user's
    // alone
    const QStringList open = openToOthers(demo.path());
    QVERIFY2(open.isEmpty(), qPrintable(open.join(QLatin1Char('\n'))));
}

// The newcomer's way: the login dialog with "demo" / "demo", the tile view, and a double click on
// the card of "Desk RDP", the first by name. One viewer opens the RDP desktop, and the window stays
// on the workplaces page. The test sees the screen as the user does: it finds the tile-view
// button and the cards by their pictures.
void TestDemo::windowLoginAndDoubleClick()
{
    QTemporaryDir demo;
    QVERIFY(demo.isValid());
    QProcessEnvironment environment = client.environment();
    environment.insert(QStringLiteral("SLVN_BUILD_DIR"), QStringLiteral(SLVN_BUILD_DIR));
    environment.insert(QStringLiteral("SLVN_DEMO_DIR"), demo.path());
    QProcess script;
    script.setProcessEnvironment(environment);
    script.setProcessChannelMode(QProcess::MergedChannels);
    const QString outputPath = demo.filePath(QStringLiteral("script-output.txt"));
    script.setStandardOutputFile(outputPath);
    const QString log = demo.filePath(QStringLiteral("config/VELQA/logs/Selvarine Client.log"));
    const auto report = [&outputPath, &log] {
        QByteArray text;
        for (const QString &path : {outputPath, log}) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                text += path.toUtf8() + ":\n" + file.readAll().right(2000) + '\n';
        }
        return text;
    };
    qint64 scriptPid = 0;
    // Ctrl+C ends the client and the demo's servers; the viewer then loses its desktop, and its
    // window goes as a user closes it.
    const auto endDemo = qScopeGuard([&] {
        if (script.state() != QProcess::NotRunning) {
            script.terminate();
            if (!script.waitForFinished(60000))
                script.kill();
        }
        const bool ended =
            scriptPid == 0
            || QTest::qWaitFor(
                [&] { return client.closeWindows(), demoProcesses(scriptPid).isEmpty(); }, 60000);
        if (!ended)
            qWarning("the demo's processes outlived it");
    });
    script.start(QStringLiteral("bash"),
                 {InstalledClient::sourceDir() + QStringLiteral("/scripts/start-demo.sh"),
                  InstalledClient::program()});
    QVERIFY2(script.waitForStarted(), qPrintable(script.errorString()));
    scriptPid = script.processId();

    // The login dialog, once the demo's desktops and broker run. (The dialog's own pop-ups may
    // carry its title for a moment: the dialog is the largest.)
    const auto loginDialog = [&] {
        QString found;
        int area = 0;
        for (const QString &window :
             client.windowsNamed(QStringLiteral("^Server Authentication$"))) {
            const QRect geometry = client.windowGeometry(window);
            if (geometry.width() * geometry.height() > area) {
                area = geometry.width() * geometry.height();
                found = window;
            }
        }
        return found;
    };
    QVERIFY2(QTest::qWaitFor(
                 [&] { return !loginDialog().isEmpty() || script.state() == QProcess::NotRunning; },
                 180000),
             report().constData());
    QVERIFY2(script.state() == QProcess::Running, report().constData());
    // The dialog opens with no authenticator chosen: the user picks "Demo" from the list before
    // the login field, by its first letters. A click in a field gives it the keyboard, and
    // activates the dialog should the main window have taken the focus; a try that did not reach
    // the dialog is repeated.
    const auto logIn = [&] {
        const QString dialog = loginDialog();
        if (dialog.isEmpty())
            return false;
        // the login and the password field, once the dialog is drawn
        QList<QRect> fields;
        const auto findFields = [&] {
            return QTest::qWaitFor(
                [&] {
                    fields = textFields(client.screenshot(), client.windowGeometry(dialog));
                    return fields.size() >= 2;
                },
                60000);
        };
        if (!findFields()
            || !client.clickAt(QPoint(fields.first().left() + 20, fields.first().center().y()))
            || !client.pressKey(dialog, QStringLiteral("shift+Tab"))
            || !client.typeText(dialog, DemoProfile::Authenticator) || !findFields())
            return false;
        const QStringList typed = {DemoProfile::User, DemoProfile::Password};
        for (int field = 0; field < 2; ++field) {
            // on the field's left, away from the password's eye button
            if (!client.clickAt(QPoint(fields.at(field).left() + 20, fields.at(field).center().y()))
                || !client.pressKey(dialog, QStringLiteral("ctrl+a"))
                || !client.typeText(dialog, typed.at(field)))
                return false;
        }
        return client.pressKey(dialog, QStringLiteral("Return"))
               && QTest::qWaitFor([&] { return loginDialog().isEmpty(); }, 30000);
    };
    bool loggedIn = false;
    for (int attempt = 0; !loggedIn && attempt < 3; ++attempt)
        loggedIn = logIn();
    QVERIFY2(loggedIn, report().constData());

    // The workplaces page, in the table view a new user starts with: its tile-view button.
    QPoint tileButton;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     tileButton = tileViewButton(client.screenshot());
                     return !tileButton.isNull() || script.state() == QProcess::NotRunning;
                 },
                 120000),
             report().constData());
    QVERIFY2(script.state() == QProcess::Running, report().constData());
    QVERIFY(loginDialog().isEmpty());
    QVERIFY(client.clickAt(tileButton));
    QList<QRect> shown;
    // the window shows the first cards; the first by name is "Desk RDP"
    QVERIFY2(
        QTest::qWaitFor([&] { return !(shown = cards(client.screenshot())).isEmpty(); }, 60000),
        report().constData());

    const QString brokerRecord = demo.filePath(QStringLiteral("run/broker-requests.jsonl"));
    QCOMPARE(countRequests(brokerRecords(brokerRecord), QStringLiteral("POST"),
                           QStringLiteral("/enable_async")),
             0);
    QVERIFY(client.clickAt(shown.first().center(), 2));

    // One viewer: one opening at the broker, one "Selvarine Viewer", one window with the demo
    // RDP desktop, and none of the stand-ins.
    QVERIFY2(
        QTest::qWaitFor(
            [&] { return !client.windowsOfClass(QStringLiteral("xfreerdp")).isEmpty(); }, 120000),
        report().constData());
    QImage desktop;
    QVERIFY(QTest::qWaitFor([&] { return coverage(desktop = client.screenshot(), 0x1f5f8b) > 0.2; },
                            60000));
    const QString artifacts = QStringLiteral(SLVN_TEST_ARTIFACTS_DIR);
    QDir().mkpath(artifacts);
    desktop.save(artifacts + QStringLiteral("/demo-window-double-click.png"));
    QTRY_COMPARE_WITH_TIMEOUT(countRequests(brokerRecords(brokerRecord), QStringLiteral("GET"),
                                            QStringLiteral("/enable_async/")),
                              1, 30000);
    const QList<QJsonObject> requests = brokerRecords(brokerRecord);
    QCOMPARE(countRequests(requests, QStringLiteral("POST"), QStringLiteral("/enable_async")), 1);
    const auto opened = std::find_if(requests.begin(), requests.end(), [](const QJsonObject &r) {
        return r.value(QLatin1String("method")).toString() == QLatin1String("POST")
               && r.value(QLatin1String("path"))
                      .toString()
                      .contains(QLatin1String("/enable_async"));
    });
    QVERIFY(opened != requests.end());
    const QJsonObject body =
        QJsonDocument::fromJson(opened->value(QLatin1String("body")).toString().toUtf8()).object();
    QVERIFY2(body.value(QLatin1String("service")).toString() == QLatin1String("desk-rdp"),
             qPrintable(opened->value(QLatin1String("body")).toString()));
    QStringList viewers;
    for (const qint64 pid : demoProcesses(scriptPid)) {
        if (programOf(pid) == QLatin1String("Selvarine Viewer"))
            viewers << QString::number(pid);
    }
    QVERIFY2(viewers.size() == 1, qPrintable(viewers.join(QLatin1Char(' '))));
    QCOMPARE(client.windowsOfClass(QStringLiteral("xfreerdp")).size(), 1);
    QVERIFY(recordedPrograms(demo.filePath(QStringLiteral("viewer-runs"))).isEmpty());

    // The window stays on the workplaces page, in the tile view, with its cards where they were.
    const QStringList mainWindows = client.windowsNamed(QStringLiteral("^Selvarine Client - "));
    QVERIFY2(mainWindows.size() == 1, qPrintable(client.visibleWindows().join(QLatin1Char(' '))));
    // (the pointer leaves the card, which shows another frame under it)
    int code = -1;
    QVERIFY(client.run(QStringLiteral("xdotool"),
                       {QStringLiteral("windowraise"), mainWindows.first(),
                        QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")},
                       &code)
            && code == 0);
    QImage window;
    QVERIFY(QTest::qWaitFor([&] { return cards(window = client.screenshot()) == shown; }, 30000));
    // The button is found to a few pixels: on a slow machine, a sanitized build under load, its
    // picture was once found 2 pixels to the right of where it was before, with the page and its
    // cards unchanged; a layout that changed would move it much further or not show it.
    const QPoint stillThere = tileViewButton(window);
    QVERIFY2(!stillThere.isNull() && (stillThere - tileButton).manhattanLength() <= 4,
             qPrintable(QStringLiteral("the tile-view button was at %1,%2 and is at %3,%4")
                            .arg(tileButton.x())
                            .arg(tileButton.y())
                            .arg(stillThere.x())
                            .arg(stillThere.y())));
    QCOMPARE(script.state(), QProcess::Running);

    // Nothing the demo started outlives it.
    script.terminate();
    QVERIFY(script.waitForFinished(60000));
    QVERIFY(QTest::qWaitFor(
        [&] { return client.closeWindows(), demoProcesses(scriptPid).isEmpty(); }, 60000));
    QFile pids(demo.filePath(QStringLiteral("run/pids")));
    QVERIFY(pids.open(QIODevice::ReadOnly));
    for (const QByteArray &pid : pids.readAll().split('\n')) {
        if (!pid.isEmpty())
            QVERIFY2(::kill(pid.toInt(), 0) != 0, pid.constData());
    }
}

// When the demo's own X server for the RDP desktop does not start, the demo stops and says so,
// rather than showing its desktop on whatever display answers there.
void TestDemo::stopsWithoutItsOwnDisplay()
{
    QTemporaryDir demo;
    QVERIFY(demo.isValid());
    const QString bin = demo.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(writeRefusingProgram(bin, QStringLiteral("Xvfb")));

    QProcessEnvironment environment = client.environment();
    environment.insert(QStringLiteral("PATH"),
                       bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("SLVN_BUILD_DIR"), QStringLiteral(SLVN_BUILD_DIR));
    environment.insert(QStringLiteral("SLVN_DEMO_DIR"), demo.filePath(QStringLiteral("demo")));
    QProcess script;
    script.setProcessEnvironment(environment);
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"),
                 {InstalledClient::sourceDir() + QStringLiteral("/scripts/start-demo.sh"),
                  InstalledClient::program()});
    QVERIFY2(script.waitForFinished(60000), qPrintable(script.errorString()));
    const QByteArray output = script.readAll();
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QVERIFY2(script.exitCode() == 1, output.constData());
    QVERIFY2(output.contains("The demo's X display for its RDP desktop (Xvfb) did not start"),
             output.constData());
    QVERIFY2(output.contains("stand-in X server refuses"), output.constData());
    // nothing went on to the desktop's programs, the broker or the client
    QVERIFY(!QFileInfo::exists(demo.filePath(QStringLiteral("demo/run/rdp.sam"))));
    QVERIFY(!QFileInfo::exists(demo.filePath(QStringLiteral("demo/config")))
            || QDir(demo.filePath(QStringLiteral("demo/config"))).isEmpty());
}

void TestDemo::startsNothingWhileAClientRuns_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("started");
    // the demo's client would only find the running one, show its box and quit
    QTest::newRow("window") << QStringList() << false;
    // a client that opens a workplace by name runs beside another
    QTest::newRow("workplace by name")
        << QStringList{QStringLiteral("--workplace-name"), QStringLiteral("Desk RDP")} << true;
}

// While a client of the user runs, the demo says so in one line and ends before it starts any of
// its servers. The running client is the real one, which holds its lock as any client does.
void TestDemo::startsNothingWhileAClientRuns()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, started);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcess running;
    running.setProcessEnvironment(client.environment());
    running.setProcessChannelMode(QProcess::MergedChannels);
    running.setStandardOutputFile(folder.filePath(QStringLiteral("running-client-output.txt")));
    const auto endRunning = qScopeGuard([&running] {
        running.terminate();
        if (!running.waitForFinished(30000))
            running.kill();
        running.waitForFinished(10000);
    });
    running.start(InstalledClient::program(), QStringList());
    QVERIFY2(running.waitForStarted(), qPrintable(running.errorString()));
    // its main window shows once it has taken the lock as the one client of the user
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return !client.windowsNamed(QStringLiteral("^Selvarine Client")).isEmpty()
                            || running.state() == QProcess::NotRunning;
                 },
                 120000),
             qPrintable(client.visibleWindows().join(QLatin1Char(' '))));
    QCOMPARE(running.state(), QProcess::Running);

    // Should the demo start its desktop after all, its X server refuses at once, so that a
    // failure does not wait for the demo's client.
    const QString bin = folder.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(writeRefusingProgram(bin, QStringLiteral("Xvfb")));
    QProcessEnvironment environment = client.environment();
    environment.insert(QStringLiteral("PATH"),
                       bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("SLVN_BUILD_DIR"), QStringLiteral(SLVN_BUILD_DIR));
    environment.insert(QStringLiteral("SLVN_DEMO_DIR"), folder.filePath(QStringLiteral("demo")));
    QProcess script;
    script.setProcessEnvironment(environment);
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"), QStringList{InstalledClient::sourceDir()
                                                         + QStringLiteral("/scripts/start-demo.sh"),
                                                     InstalledClient::program()}
                                             + arguments);
    QVERIFY2(script.waitForFinished(60000), qPrintable(script.errorString()));
    const QByteArray output = script.readAll();
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QVERIFY2(script.exitCode() == 1, output.constData());
    if (started) {
        QVERIFY2(output.contains("The demo's X display for its RDP desktop (Xvfb) did not start"),
                 output.constData());
        QVERIFY2(!output.contains("is running"), output.constData());
    } else {
        const QList<QByteArray> lines = output.trimmed().split('\n');
        QVERIFY2(lines.size() == 1
                     && lines.first().startsWith("A Selvarine Client of yours is running (")
                     && lines.first().endsWith("): quit it, then start the demo again."),
                 output.constData());
        // nothing of the demo was made or started
        QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("demo"))));
    }
    // the running client goes on
    QCOMPARE(running.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestDemo)
#include "tst_demo.moc"
