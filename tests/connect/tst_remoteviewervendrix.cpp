/*
 * Runs the viewer that RemoteViewer::createVendrix returns through prepare() and compares its
 * public fields, its temporary file and the captured log with expected values. A configuration is
 * packed by packForBroker or spoiled on purpose, passed in as transportParams.configFile, and
 * comes out as fileData for the client, a masked logFileData for the log and a one-item command
 * line. The tests share one temporary folder, named by TMPDIR, so init() empties it and renews the
 * settings file and the log capture; the counts of files and log lines then belong to one data row
 * alone.
 */
#include "brokerpacking.h"
#include "filegolden.h"
#include "logcapture.h"
#include "remoteviewervendrix.h"
#include "settingsfile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The caller owns the viewer and gets it unprepared, so a test can check the result of prepare()
// itself.
std::unique_ptr<RemoteViewerVendrix> vendrixViewer(const QString &configFile)
{
    SelvarineRestApi_4_0_0_connectionInfo info;
    info.transport = QStringLiteral("VendrixDirectTransport");
    info.transportParams.configFile = configFile;
    return std::unique_ptr<RemoteViewerVendrix>(
        RemoteViewer::createVendrix(info, QStringLiteral("7.0")));
}

// Comparing parsed objects leaves out the spelling of numbers and the order of members. Text that
// is no JSON object gives an empty object, which cannot equal a filled expectation.
QJsonObject parsed(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// QtTest runs init() and cleanup() around each data row, not just around each test function, and
// takes the rows from the slot with the "_data" suffix.
class TestRemoteViewerVendrix : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void configuration_data();
    void configuration();
    void valuesPassThrough();
    void brokenConfigurationIsAFailure_data();
    void brokenConfigurationIsAFailure();
    void secondPrepareMakesOneFile();

private:
    QString logPath() const;

    // Lives as long as the test object, because TMPDIR points here from initTestCase() on.
    QTemporaryDir tmp;
    // Set between init() and cleanup() only; logPath() dereferences it.
    std::unique_ptr<SettingsFile> settings;
    std::unique_ptr<LogCapture> log;
};

void TestRemoteViewerVendrix::initTestCase()
{
    QVERIFY(tmp.isValid());
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    qputenv("LC_ALL", "C.UTF-8");
}

void TestRemoteViewerVendrix::init()
{
    // Files left by an earlier row would upset the file counts in brokenConfigurationIsAFailure()
    // and secondPrepareMakesOneFile().
    for (const QString &name : QDir(tmp.path()).entryList(QDir::Files))
        QFile::remove(tmp.filePath(name));
    // reset() builds the new object before it deletes the old one; cleanup() has emptied the
    // pointer already, so two of them never overlap.
    settings.reset(new SettingsFile);
    QVERIFY(settings->isValid());
    log.reset(new LogCapture);
    QVERIFY(log->isValid());
}

void TestRemoteViewerVendrix::cleanup()
{
    // Released in the reverse order of init().
    log.reset();
    settings.reset();
}

// The client's log lies in "logs" beside its settings file; the streaming client's goes there too.
QString TestRemoteViewerVendrix::logPath() const
{
    // The path changes with the settings file and is known only after init(). QtTest calls the
    // "_data" functions before that, which is why the rows carry a placeholder.
    return QFileInfo(settings->path()).absolutePath() + QStringLiteral("/logs/Vendrix_Client.log");
}

void TestRemoteViewerVendrix::configuration_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("expected"); // "${LOG}" stands for the log path
    QTest::addColumn<QByteArray>("logCopy");
    // A text that ends in ": " is only the start of the line; any other must match it whole.
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("level");

    // QJsonObject keeps its members sorted by key, so "log_path" comes out ahead of "server"
    // although it went in second.
    QTest::newRow("log path replaced")
        << QByteArray(R"({"server":"s","log_path":"/x.log","session_token":"T"})")
        << QByteArray(R"({"log_path":"${LOG}","server":"s","session_token":"T"})")
        << QByteArray(R"({"log_path":"${LOG}","server":"s","session_token":"*****"})")
        << R"(Vendrix config - "log_path" changed from "/x.log" to "${LOG}")"
        << "INFO";
    QTest::newRow("log path added")
        << QByteArray(R"({"server":"s"})") << QByteArray(R"({"log_path":"${LOG}","server":"s"})")
        << QByteArray(R"({"log_path":"${LOG}","server":"s"})")
        << R"(Vendrix config - "log_path" is not found, set "${LOG}")"
        << "WARNING";
    // Valid JSON, so no parse error, but with no object at its root: the elements 1 and 2 are
    // dropped and the result is that of an empty object.
    QTest::newRow("an array") << QByteArray("[1,2]") << QByteArray(R"({"log_path":"${LOG}"})")
                              << QByteArray(R"({"log_path":"${LOG}"})")
                              << R"(Vendrix config - "log_path" is not found, set "${LOG}")"
                              << "WARNING";
    // The password holds a space and a "!", so masking must reach to the "@" and not stop at the
    // first odd character. The client's file keeps it in full.
    QTest::newRow("a proxy's password")
        << QByteArray(R"({"proxy":"http://alice:Winter 2024!canary-vx-91c2@proxy.corp:3128"})")
        << QByteArray(R"({"log_path":"${LOG}","proxy":"http://alice:Winter )"
                      R"(2024!canary-vx-91c2@proxy.corp:3128"})")
        << QByteArray(R"({"log_path":"${LOG}","proxy":"http://*****@proxy.corp:3128"})")
        << R"(Vendrix config - "log_path" is not found, set "${LOG}")"
        << "WARNING";
    // what cannot be read cannot be masked: the log gets its size only
    QTest::newRow("not JSON") << QByteArray("session_token=canary-vx-91c2")
                              << QByteArray("session_token=canary-vx-91c2")
                              << QByteArray("<not JSON, 28 bytes>")
                              << "Vendrix config - parse error: "
                              << "ERROR";
}

void TestRemoteViewerVendrix::configuration()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, logCopy);
    QFETCH(QString, logLine);
    QFETCH(QString, level);
    expected.replace("${LOG}", logPath().toUtf8());
    logCopy.replace("${LOG}", logPath().toUtf8());
    logLine.replace(QStringLiteral("${LOG}"), logPath());
    const QString configFile = packForBroker(config);
    QVERIFY2(!configFile.isEmpty(), "this test needs the bzip2 tool");

    auto viewer = vendrixViewer(configFile);
    // Text that is no JSON does not make prepare() fail: the client's file gets the 28 bytes
    // unchanged, and only the log shows the error.
    QVERIFY(viewer->prepare());
    QVERIFY(viewer->prepared);
    QCOMPARE(viewer->fileData, expected);
    QCOMPARE(viewer->logFileData, logCopy);
    // checkTmpFile() answers with a description of the problem, empty when the file is as
    // expected.
    const QString problem = FileGolden::checkTmpFile(
        viewer->tmpFilePath, QStringLiteral("vendrix-client"), QStringLiteral(".cfg"), expected);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(viewer->arguments, QStringList{QDir::toNativeSeparators(viewer->tmpFilePath)});
    QCOMPARE(viewer->logArguments, viewer->arguments);

    // One line over all levels and one at the expected level together show that no second line
    // went out at another level.
    QCOMPARE(log->linesContaining(QStringLiteral("Vendrix config - ")).size(), 1);
    const QStringList lines = log->linesAtLevel(level).filter(QStringLiteral("Vendrix config - "));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(logLine), qPrintable(lines.first()));
    // After "parse error: " comes the parser's own text, which the test leaves open.
    if (!logLine.endsWith(QLatin1String(": ")))
        QCOMPARE(lines.first(), logLine);
    QVERIFY(log->leakedSecrets({QStringLiteral("canary-vx-91c2")}).isEmpty());
}

void TestRemoteViewerVendrix::valuesPassThrough()
{
    const QByteArray config = u8R"({"nested":{"list":[1.5,1e300,true,null,"Grüße ✓"],)"
                              u8R"("deeper":{"x":[{"y":"z"}]}},"apiKey":"k-1",)"
                              u8R"("auth":{"password":"p","realm":"R"},"privateData":"d",)"
                              u8R"("keyboard":"de","list":[{"token":"t"},{"server":"s"}]})";
    const QString configFile = packForBroker(config);
    QVERIFY2(!configFile.isEmpty(), "this test needs the bzip2 tool");

    auto viewer = vendrixViewer(configFile);
    QVERIFY(viewer->prepare());
    QJsonObject expected = parsed(config);
    expected.insert(QStringLiteral("log_path"), logPath());
    QCOMPARE(parsed(viewer->fileData), expected);
    // The values hold neither a line break nor ": ", so a hit here could come only from indented
    // output. The file must be compact JSON.
    QVERIFY(!viewer->fileData.contains('\n'));
    QVERIFY(!viewer->fileData.contains(": "));

    // Masking goes by the member's name: "keyboard" stays readable although it begins with "key",
    // and "nested" comes through untouched.
    QJsonObject masked = expected;
    masked.insert(QStringLiteral("apiKey"), QStringLiteral("*****"));
    masked.insert(QStringLiteral("privateData"), QStringLiteral("*****"));
    // "auth" is a secret name: the object under it goes whole
    masked.insert(QStringLiteral("auth"), QStringLiteral("*****"));
    // Arrays are searched too: "token" inside an element is masked, while "server" in the next
    // element stays.
    masked.insert(QStringLiteral("list"),
                  QJsonArray{QJsonObject{{QStringLiteral("token"), QStringLiteral("*****")}},
                             QJsonObject{{QStringLiteral("server"), QStringLiteral("s")}}});
    QCOMPARE(parsed(viewer->logFileData), masked);
}

void TestRemoteViewerVendrix::brokenConfigurationIsAFailure_data()
{
    QTest::addColumn<QString>("configFile");
    // Valid Base64 around plain text, so the failure comes from the bzip2 step.
    QTest::newRow("not bzip2") << QString::fromLatin1(QByteArray("not bzip2 at all").toBase64());
    QTest::newRow("not Base64") << QStringLiteral("%%%%");
    const QString nothing = packForBroker(QByteArray());
    QTest::newRow("bzip2 of nothing") << nothing;
    const QString whole = packForBroker(R"({"server":"s"})");
    // Six bytes are taken off the decoded data, which is then encoded again. The Base64 stays
    // valid and only the bzip2 stream lacks its end.
    QTest::newRow("cut short") << QString::fromLatin1(
        QByteArray::fromBase64(whole.toLatin1()).chopped(6).toBase64());
}

void TestRemoteViewerVendrix::brokenConfigurationIsAFailure()
{
    QFETCH(QString, configFile);
    // An empty text here means that packForBroker failed, and the row would not test what its name
    // says.
    QVERIFY(!configFile.isEmpty());
    auto viewer = vendrixViewer(configFile);
    QVERIFY(!viewer->prepare());
    QVERIFY(!viewer->prepared);
    QVERIFY(viewer->tmpFilePath.isEmpty());
    QVERIFY(viewer->arguments.isEmpty());
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList());
    QCOMPARE(log->linesContaining(QStringLiteral("Vendrix config - ")).size(), 1);
    // Compares the whole list of errors, so any further error line fails the row as well.
    QCOMPARE(log->linesAtLevel(QStringLiteral("ERROR")),
             QStringList{QStringLiteral("Vendrix config - can't unpack configFile")});
}

void TestRemoteViewerVendrix::secondPrepareMakesOneFile()
{
    const QString configFile = packForBroker(R"({"server":"s"})");
    QVERIFY2(!configFile.isEmpty(), "this test needs the bzip2 tool");
    auto viewer = vendrixViewer(configFile);
    QVERIFY(viewer->prepare());
    const QString path = viewer->tmpFilePath;
    const QByteArray data = viewer->fileData;
    // The second call must succeed without repeating the work: same path, one argument rather than
    // two, one file, and still a single log line from the first call.
    QVERIFY(viewer->prepare());
    QCOMPARE(viewer->tmpFilePath, path);
    QCOMPARE(viewer->fileData, data);
    QCOMPARE(viewer->arguments.size(), 1);
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files).size(), 1);
    QCOMPARE(log->linesContaining(QStringLiteral("Vendrix config - ")).size(), 1);
}

// The class with Q_OBJECT is declared in a .cpp file, so the moc output has to be included behind
// it.
QTEST_GUILESS_MAIN(TestRemoteViewerVendrix)
#include "tst_remoteviewervendrix.moc"
