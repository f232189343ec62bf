#include "demoprofile.h"
#include "installedclient.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <signal.h>

// The demo end to end, as `scripts/start-client.sh --demo` runs it after the installation:
// scripts/start-demo.sh against the installed client, with its broker, its desktops on loopback,
// its seeded settings folder and its stand-ins first on PATH, in the workplace-name mode with
// "demo" / "demo", once per demo workplace. The script ends once the client and every viewer it
// started have ended, and leaves no process behind.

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

QImage screenshot(const QString &display)
{
    QProcess import;
    import.start(QStringLiteral("import"),
                 {QStringLiteral("-display"), display, QStringLiteral("-window"),
                  QStringLiteral("root"), QStringLiteral("png:-")});
    if (!import.waitForFinished(30000))
        return QImage();
    return QImage::fromData(import.readAllStandardOutput(), "PNG");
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

} // namespace

class TestDemo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void workplace_data();
    void workplace();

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
    QTest::newRow("RDP") << "Desk RDP" << QStringList() << "xfreerdp";
    QTest::newRow("SPICE") << "Desk SPICE" << QStringList() << "[Rr]emote-viewer";
    QTest::newRow("VOKA") << "Desk VOKA" << QStringList() << "[Rr]emote-viewer";
    QTest::newRow("proxy") << "Desk via proxy" << QStringList{"^vdi-proxy .*Selvarine Viewer"}
                           << "";
    QTest::newRow("script") << "Desk by script" << QStringList{"^demo-script-viewer .+"} << "";
    QTest::newRow("streaming") << "Streaming desk" << QStringList{"^vendrix-client .*\\.cfg"} << "";
}

void TestDemo::workplace()
{
    QFETCH(QString, name);
    QFETCH(QStringList, recorded);
    QFETCH(QString, viewerWindow);
    QTemporaryDir demo;
    QVERIFY(demo.isValid());

    QProcessEnvironment environment = client.environment();
    environment.insert(QStringLiteral("SLVN_USER_PASSWORD"), DemoProfile::Password);
    environment.insert(QStringLiteral("SLVN_BUILD_DIR"), QStringLiteral(SLVN_BUILD_DIR));
    environment.insert(QStringLiteral("SLVN_DEMO_DIR"), demo.path());
    QProcess script;
    script.setProcessEnvironment(environment);
    script.setProcessChannelMode(QProcess::MergedChannels);
    const QString outputPath = demo.filePath(QStringLiteral("script-output.txt"));
    script.setStandardOutputFile(outputPath);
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
        QTRY_VERIFY2_WITH_TIMEOUT(!(windows = client.windowsOfClass(viewerWindow)).isEmpty()
                                      || script.state() == QProcess::NotRunning,
                                  outputTail().constData(), 120000);
        QVERIFY2(script.state() == QProcess::Running, outputTail().constData());
        QImage shot;
        if (viewerWindow == QLatin1String("xfreerdp")) {
            // the demo desktop's colour fills the viewer's window
            QTRY_VERIFY_WITH_TIMEOUT(coverage(shot = screenshot(client.display()), 0x1f5f8b) > 0.2,
                                     60000);
        } else {
            shot = screenshot(client.display());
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
}

QTEST_GUILESS_MAIN(TestDemo)
#include "tst_demo.moc"
