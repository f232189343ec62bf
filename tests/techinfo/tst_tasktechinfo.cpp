#include "tasktechinfo.h"

#include "brokerprofile.h"
#include "dialogdriver.h"
#include "fakeviewers.h"
#include "logcapture.h"
#include "processlog.h"
#include "recordingshell.h"
#include "screenshot.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"
#include "servers.h"
#include "settingsfile.h"
#include "styles.h"
#include "techinfodialog.h"
#include "testbroker.h"
#include "xvfbserver.h"

#include <QClipboard>
#include <QDirIterator>
#include <QFileDialog>
#include <QMimeData>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// The whole task under a private X server: the comment dialog and its file dialog driven as the
// user does, the server's facts asked of the loopback broker, the archive read back with unzip.

namespace {

const QString Token = QStringLiteral("canary-tok-techinfo-5c2e");
const QString Organisation = QStringLiteral("SLVN-TechInfo-Test");
// Secrets of the environment, each unique so that any form of it can be searched for.
const QList<QPair<QByteArray, QByteArray>> EnvironmentCanaries = {
    {"SLVN_USER_PASSWORD", "canary-env-pw-81c0"},
    {"SLVN_TEST_SESSION_TOKEN", "canary-env-tok-2d7a"},
    {"SLVN_TEST_API_KEY", "canary-env-key-90be"},
    {"https_proxy", "http://proxyuser:canary-proxy-pw-44f1@proxy.example:3128"},
};

int modeOf(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                    : -1;
}

TechInfoDialog *commentDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<TechInfoDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// The keys of a YAML map in document order, as PyYAML's BaseLoader reads them.
QStringList yamlKeys(const QString &path, QString *connected = nullptr)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, yaml\n"
                                 "m = yaml.load(open(sys.argv[1]), Loader=yaml.BaseLoader)\n"
                                 "print('\\n'.join(m.keys()))\n"
                                 "print('Connected=' + m.get('Connected', ''))\n"),
                  path});
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {QStringLiteral("python3 with PyYAML could not read ") + path};
    QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split('\n');
    lines.removeAll(QString());
    const QString last = lines.takeLast();
    if (connected)
        *connected = last.mid(int(qstrlen("Connected=")));
    return lines;
}

} // namespace

class TestTaskTechInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void savedArchive();
    void fileDialog();
    void collectServerInfo_data();
    void collectServerInfo();
    void cancel_data();
    void cancel();
    void saveFailure_data();
    void saveFailure();
    void screenshots_data();
    void screenshots();

private:
    Server *makeServer(const QString &version, const QString &token);
    QPointer<TaskTechInfo> start();
    // Waits for the comment dialog, types the comment and saves to `path`.
    bool saveTo(const QString &path, const QString &comment);
    QString folderPath() const;

    SettingsFile settingsFile;
    TestBroker broker;
    RecordingShell shell;
    QTemporaryDir tmp;
    Servers *registry = nullptr;
    BrokerProfile *profile = nullptr;
    LogCapture *log = nullptr;
    FakeViewers *fakes = nullptr;
    int result = -1;
    int finishedCount = 0;
    QMap<int, int> stepResults;
};

void TestTaskTechInfo::initTestCase()
{
    QVERIFY(settingsFile.isValid());
    QVERIFY(tmp.isValid());
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    QCoreApplication::setOrganizationName(Organisation);
    QCoreApplication::setApplicationName(QStringLiteral("Selvarine Client"));
    ShellAccess::setInstance(&shell);
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-v")});
    QVERIFY2(unzip.waitForFinished() && unzip.exitCode() == 0, "unzip (Debian unzip) is missing");
}

void TestTaskTechInfo::init()
{
    registry = new Servers;
    // where the collection looks for the client's log, fresh for each test
    QDir(QFileInfo(ProcessLog::getLogFilePath()).absolutePath()).removeRecursively();
    log = new LogCapture(ProcessLog::getLogFilePath());
    QVERIFY(log->isValid());
    fakes = new FakeViewers;
    QVERIFY2(fakes->isValid(), qPrintable(fakes->errorString()));
    result = -1;
    finishedCount = 0;
    stepResults.clear();
    shell.shownServer.clear();
}

void TestTaskTechInfo::cleanup()
{
    const QStringList leaks = log->leakedSecrets({Token});
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    for (Dialog *left : DialogDriver::findAll("Dialog"))
        left->close();
    QTRY_COMPARE_WITH_TIMEOUT(finishedCount, 1, 30000);
    delete log;
    log = nullptr;
    delete fakes;
    fakes = nullptr;
    delete registry;
    registry = nullptr;
    delete profile;
    profile = nullptr;
    broker.clearRoutes();
    broker.clearRequests();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QDir(tmp.filePath(Organisation)).removeRecursively();
}

Server *TestTaskTechInfo::makeServer(const QString &version, const QString &token)
{
    profile = new BrokerProfile(&broker, version, "/vdi");
    profile->install();
    Server *server = registry->addServer(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                         profile->baseUrl().toString(), true);
    server->setVersion(version);
    server->setFarmName(QStringLiteral("North farm"));
    ServerConnection *connection = server->getConnection();
    connection->setToken(token);
    connection->setGUSID(QStringLiteral("g-7"));
    connection->setLastAggregator(QStringLiteral("agg-1"));
    shell.shownServer = server;
    return server;
}

QPointer<TaskTechInfo> TestTaskTechInfo::start()
{
    QPointer<TaskTechInfo> task = new TaskTechInfo;
    connect(task, &Task::finished, this, [this](int value) {
        result = value;
        ++finishedCount;
    });
    connect(task, &Task::stepFinished, this,
            [this](int step, int value) { stepResults.insert(step, value); });
    task->execute();
    return task;
}

QString TestTaskTechInfo::folderPath() const
{
    const QStringList lines = log->linesContaining(QStringLiteral(": PATH"));
    return lines.isEmpty() ? QString() : lines.last().section(QStringLiteral(": "), -1);
}

bool TestTaskTechInfo::saveTo(const QString &path, const QString &comment)
{
    if (!QTest::qWaitFor([] { return commentDialog() != nullptr; }, 30000))
        return false;
    TechInfoDialog *dialog = commentDialog();
    dialog->findChild<QTextEdit *>(QStringLiteral("editComment"))->setPlainText(comment);
    dialog->findChild<QPushButton *>(QStringLiteral("btnSave"))->click();
    QFileDialog *files = nullptr;
    if (!QTest::qWaitFor([&] {
            files = dialog->findChild<QFileDialog *>();
            return files && files->isVisible();
        }))
        return false;
    if (files->fileMode() != QFileDialog::AnyFile || files->acceptMode() != QFileDialog::AcceptSave)
        return false;
    files->selectFile(path);
    QMetaObject::invokeMethod(files, "accept");
    return true;
}

// From the comment to the archive: one folder inside it, the server's facts in order, the
// comment, nothing secret, and the private folder gone afterwards.
void TestTaskTechInfo::savedArchive()
{
    for (const auto &canary : EnvironmentCanaries)
        qputenv(canary.first.constData(), canary.second);
    const QString logDir = QFileInfo(ProcessLog::getLogFilePath()).absolutePath();
    const QString logName = QFileInfo(ProcessLog::getLogFilePath()).fileName();
    for (const QString &extra : {".1", ".2", ".3", ".4"})
        QVERIFY(QFile(logDir + '/' + logName + extra).open(QIODevice::WriteOnly));
    QVERIFY(QFile(logDir + QStringLiteral("/other.log")).open(QIODevice::WriteOnly));
    // the viewer's and the proxy's logs lie beside the client's
    for (const char *name :
         {"Selvarine Viewer.log", "Selvarine Viewer.log.1", "Selvarine Proxy.log"})
        QVERIFY(QFile(logDir + '/' + name).open(QIODevice::WriteOnly));
    // the agent's logs, from its own folder; made here only when the machine has none
    const QString agentLogs = QStringLiteral("/var/log/selvarine");
    const bool madeAgentLogs = !QFileInfo::exists(agentLogs);
    const auto removeAgentLogs = qScopeGuard([&] {
        if (madeAgentLogs)
            QDir(agentLogs).removeRecursively();
    });
    if (madeAgentLogs) {
        QVERIFY2(QDir().mkpath(agentLogs), "cannot make /var/log/selvarine for the agent's log");
        QVERIFY(QFile(agentLogs + QStringLiteral("/sbus.log")).open(QIODevice::WriteOnly));
    }
    Server *server = makeServer(QStringLiteral("7.0"), Token);
    profile->answer(
        SelvarineRestApi::DiscoverInfo,
        TestReply::json(BrokerProfile::sampleDiscoverInfo()).header("Last-Aggregator", "agg-2"));
    start();
    QTRY_VERIFY_WITH_TIMEOUT(commentDialog(), 30000);
    for (const auto &canary : EnvironmentCanaries)
        qunsetenv(canary.first.constData());
    const QString folder = folderPath();
    QCOMPARE(modeOf(folder), 0700);
    QCOMPARE(modeOf(tmp.filePath(Organisation)), 0700);
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        QCOMPARE(modeOf(it.next()), 0600);

    const QString zipPath = tmp.filePath(QStringLiteral("saved.zip"));
    QVERIFY(saveTo(zipPath, QStringLiteral("Комментарий")));
    QTRY_COMPARE_WITH_TIMEOUT(finishedCount, 1, 30000);
    QCOMPARE(result, 1);
    QVERIFY2(!QFileInfo::exists(folder), "the temporary folder is removed");
    QCOMPARE(log->linesContaining(QStringLiteral("SAVE TO: ") + zipPath).size(), 1);
    QCOMPARE(server->getConnection()->getLastAggregator(), QStringLiteral("agg-2"));

    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), zipPath});
    QVERIFY(unzip.waitForFinished() && unzip.exitCode() == 0);
    const QString out = tmp.filePath(QStringLiteral("unpacked"));
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-q"), zipPath, "-d", out});
    QVERIFY(unzip.waitForFinished() && unzip.exitCode() == 0);
    const QString top = out + QLatin1Char('/') + QFileInfo(folder).fileName();
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({QFileInfo(folder).fileName()}));

    QString connected;
    QCOMPARE(yamlKeys(top + QStringLiteral("/ServerInfo.yml"), &connected),
             QStringList({"URL", "Version", "FarmName", "GUSID", "Login", "AuthName",
                          "LastAggregator", "Connected", "FQDN", "PortalName", "IpAddress"}));
    QCOMPARE(connected, QStringLiteral("YES"));
    QFile serverInfo(top + QStringLiteral("/ServerInfo.yml"));
    QVERIFY(serverInfo.open(QIODevice::ReadOnly));
    QVERIFY(serverInfo.readAll().contains("LastAggregator: agg-2"));
    QFile message(top + QStringLiteral("/UserMessage.txt"));
    QVERIFY(message.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(message.readAll()), QStringLiteral("Комментарий"));
    QStringList logs = QDir(top + QStringLiteral("/logs")).entryList(QDir::Files);
    logs.sort();
    QStringList expectedLogs = {logName,
                                logName + ".1",
                                logName + ".2",
                                logName + ".3",
                                "Selvarine Proxy.log",
                                "Selvarine Viewer.log",
                                "Selvarine Viewer.log.1"};
    if (QFileInfo::exists(agentLogs + QStringLiteral("/sbus.log")))
        expectedLogs << QStringLiteral("sbus.log");
    expectedLogs.sort();
    QCOMPARE(logs, expectedLogs);
    QFile copiedLog(top + QStringLiteral("/logs/") + logName);
    QVERIFY(copiedLog.open(QIODevice::ReadOnly));
    QVERIFY2(copiedLog.readAll().contains("Collect(2): STEP STARTING"),
             "the log the flow really wrote");

    QList<QByteArray> secrets = {Token.toUtf8(), "canary-env-pw-81c0", "canary-env-tok-2d7a",
                                 "canary-env-key-90be", "canary-proxy-pw-44f1"};
    QList<QByteArray> forms;
    for (const QByteArray &secret : secrets)
        forms << secret << QUrl::toPercentEncoding(QString::fromUtf8(secret)) << secret.toBase64();
    QDirIterator files(out, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        for (const QByteArray &form : forms)
            QVERIFY2(!bytes.contains(form), qPrintable(file.fileName()));
    }
}

// The save dialog proposes the folder's name in the documents; cancelled, the comment stays.
void TestTaskTechInfo::fileDialog()
{
    // a home of the test's own with its documents folder, which a user's home has
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(tmp.filePath(QStringLiteral("home"))));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const auto restoreHome = qScopeGuard([home] { qputenv("HOME", home); });
    QVERIFY(QDir().mkpath(documents));
    start();
    QTRY_VERIFY_WITH_TIMEOUT(commentDialog(), 30000);
    TechInfoDialog *dialog = commentDialog();
    // pasted markup arrives as its text
    auto *edit = dialog->findChild<QTextEdit *>(QStringLiteral("editComment"));
    auto *pasted = new QMimeData;
    pasted->setHtml(QStringLiteral("<b>froze</b> at <i>login</i>"));
    pasted->setText(QStringLiteral("froze at login"));
    QGuiApplication::clipboard()->setMimeData(pasted);
    edit->paste();
    QCOMPARE(dialog->getUserMessage(), QStringLiteral("froze at login"));
    QVERIFY(!edit->toHtml().contains(QLatin1String("font-weight:600")));
    dialog->findChild<QPushButton *>(QStringLiteral("btnSave"))->click();
    QPointer<QFileDialog> files;
    QTRY_VERIFY((files = dialog->findChild<QFileDialog *>()) && files->isVisible());
    QCOMPARE(files->parentWidget(), dialog);
    QVERIFY(files->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(files->windowModality(), Qt::WindowModal);
    QCOMPARE(files->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(files->fileMode(), QFileDialog::AnyFile);
    QCOMPARE(files->directory().absolutePath(), QDir(documents).absolutePath());
    QCOMPARE(files->defaultSuffix(), QString());
    QCOMPARE(QFileInfo(files->selectedFiles().value(0)).fileName(),
             QFileInfo(folderPath()).fileName() + QStringLiteral(".zip"));

    QMetaObject::invokeMethod(files, "reject");
    QTRY_VERIFY(files.isNull());
    QVERIFY(commentDialog() == dialog);
    QCOMPARE(dialog->getZipFilePath(), QString());
    QCOMPARE(finishedCount, 0);
    dialog->close();
}

void TestTaskTechInfo::collectServerInfo_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("connected");
    QTest::addColumn<int>("keys");
    QTest::addColumn<bool>("requestSent");
    QTest::addColumn<int>("stepResult");
    QTest::newRow("no server shown") << "none"
                                     << "" << 0 << false << 100;
    QTest::newRow("server without a token") << "notoken"
                                            << "NO" << 8 << false << 1;
    QTest::newRow("broker 6.2") << "6.2"
                                << "YES" << 8 << false << 1;
    QTest::newRow("7.0, discover info failing") << "fail"
                                                << "YES" << 8 << true << 100;
    QTest::newRow("7.0 succeeding") << "ok"
                                    << "YES" << 11 << true << 1;
}

void TestTaskTechInfo::collectServerInfo()
{
    QFETCH(QString, situation);
    QFETCH(QString, connected);
    QFETCH(int, keys);
    QFETCH(bool, requestSent);
    QFETCH(int, stepResult);
    if (situation != QLatin1String("none")) {
        makeServer(situation == QLatin1String("6.2") ? QStringLiteral("6.2")
                                                     : QStringLiteral("7.0"),
                   situation == QLatin1String("notoken") ? QString() : Token);
        profile->answer(SelvarineRestApi::DiscoverInfo,
                        situation == QLatin1String("fail")
                            ? TestReply::withStatus(500)
                            : TestReply::json(BrokerProfile::sampleDiscoverInfo()));
    }
    start();
    QTRY_VERIFY_WITH_TIMEOUT(commentDialog(), 30000);
    QCOMPARE(stepResults.value(TaskTechInfo::CollectServerInfo), stepResult);
    const QString file = folderPath() + QStringLiteral("/ServerInfo.yml");
    QCOMPARE(QFileInfo::exists(file), keys > 0);
    if (keys > 0) {
        QString readConnected;
        QCOMPARE(yamlKeys(file, &readConnected).size(), keys);
        QCOMPARE(readConnected, connected);
    } else {
        QCOMPARE(log->linesContaining(QStringLiteral(": No Server")).size(), 1);
    }
    if (profile)
        QCOMPARE(profile->requestsFor(SelvarineRestApi::DiscoverInfo).isEmpty(), !requestSent);
    commentDialog()->close();
}

void TestTaskTechInfo::cancel_data()
{
    QTest::addColumn<QString>("stage");
    QTest::newRow("while asking the broker") << "server";
    QTest::newRow("while collecting") << "collect";
    QTest::newRow("comment window closed") << "show";
    QTest::newRow("while compressing") << "compress";
}

void TestTaskTechInfo::cancel()
{
    QFETCH(QString, stage);
    if (stage == QLatin1String("server")) {
        makeServer(QStringLiteral("7.0"), Token);
        TestReply slow = TestReply::json(BrokerProfile::sampleDiscoverInfo());
        slow.delayMs = 1500;
        profile->answer(SelvarineRestApi::DiscoverInfo, slow);
    }
    if (stage == QLatin1String("collect")) {
        QVERIFY(!fakes->install(QStringLiteral("Selvarine Viewer")).isEmpty());
        QVERIFY(fakes->configure(QStringLiteral("Selvarine Viewer"), {{"versionSleepMs", 20000}}));
    }
    QPointer<TaskTechInfo> task = start();
    const QString zipPath = tmp.filePath(QStringLiteral("cancelled.zip"));

    if (stage == QLatin1String("server") || stage == QLatin1String("collect")) {
        DialogDriver busy = DialogDriver::waitForOperationDialog();
        QVERIFY(busy.isValid());
        if (stage == QLatin1String("server")) {
            QTRY_VERIFY(!profile->requestsFor(SelvarineRestApi::DiscoverInfo).isEmpty());
            QCOMPARE(busy.text(), QStringLiteral("Collecting server information."));
        } else {
            QVERIFY(fakes->waitForRuns(1, QStringLiteral("Selvarine Viewer")));
        }
        QVERIFY(busy.click(QDialogButtonBox::Cancel));
    } else if (stage == QLatin1String("show")) {
        QTRY_VERIFY_WITH_TIMEOUT(commentDialog(), 30000);
        DialogDriver(commentDialog()).closeWindow();
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(commentDialog(), 30000);
        // enough random bytes that the compression is still running when Cancel comes
        QFile big(folderPath() + QStringLiteral("/big.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < 50; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()),
                                                  chunk.size() / 4);
            big.write(chunk);
        }
        big.close();
        QVERIFY(saveTo(zipPath, QString()));
        DialogDriver busy = DialogDriver::waitForOperationDialog();
        QVERIFY(busy.isValid());
        QCOMPARE(busy.text(), QStringLiteral("Saving technical information."));
        QVERIFY(busy.click(QDialogButtonBox::Cancel));
    }
    const QString folder = folderPath();
    QTRY_COMPARE_WITH_TIMEOUT(finishedCount, 1, 30000);
    QCOMPARE(result, int(TaskTechInfo::Cancelled));
    QVERIFY2(!QFileInfo::exists(folder), "the folder is removed");
    QVERIFY2(!QFileInfo::exists(zipPath), "no archive is left");
    QVERIFY(commentDialog() == nullptr);
    // Clear ran only after the worker had gone: every step result is in, none after Clear
    const QStringList lines = log->linesContaining(QStringLiteral("TaskTechInfo("));
    int clearAt = -1;
    for (int i = 0; i < lines.size(); ++i)
        if (lines.at(i).contains(QLatin1String("Clear(5): STEP STARTING")))
            clearAt = i;
    QVERIFY(clearAt > 0);
    for (int i = 0; i < clearAt; ++i)
        if (lines.at(i).contains(QLatin1String("Collect(2): STEP STARTING"))
            || lines.at(i).contains(QLatin1String("Compress(4): STEP STARTING")))
            QVERIFY2(lines.mid(i, clearAt - i).filter(QStringLiteral("STEP FINISHED")).size(),
                     "the worker's step ended before Clear");
    QTRY_VERIFY(task.isNull());
    if (stage == QLatin1String("server")) {
        // the step ended once, with Cancel; the abandoned request finished nothing more
        const QStringList ended =
            log->linesContaining(QStringLiteral("CollectServerInfo(1): STEP FINISHED"));
        QCOMPARE(ended.size(), 1);
        QVERIFY2(ended.first().contains(QLatin1String("(101)")), qPrintable(ended.first()));
    }
}

void TestTaskTechInfo::saveFailure_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("the path is a folder") << "folder";
    QTest::newRow("under a missing folder") << "missing";
    QTest::newRow("organisation folder is a link") << "link";
    QTest::newRow("organisation folder of another user") << "foreign";
}

void TestTaskTechInfo::saveFailure()
{
    QFETCH(QString, situation);
    const QString org = tmp.filePath(Organisation);
    const QString elsewhere = tmp.filePath(QStringLiteral("elsewhere"));
    QDir(elsewhere).removeRecursively();
    QVERIFY(QDir().mkpath(elsewhere));
    QString zipPath = tmp.filePath(QStringLiteral("failed.zip"));
    if (situation == QLatin1String("folder"))
        zipPath = tmp.filePath(QStringLiteral("a-folder"));
    if (situation == QLatin1String("missing"))
        zipPath = tmp.filePath(QStringLiteral("missing/failed.zip"));
    if (situation == QLatin1String("link"))
        QVERIFY(QFile::link(elsewhere, org));
    if (situation == QLatin1String("foreign")) {
        QVERIFY(QDir().mkpath(org));
        QVERIFY2(::chown(QFile::encodeName(org).constData(), 65534, 65534) == 0,
                 "cannot hand a folder to the user nobody (65534)");
    }
    start();
    if (situation == QLatin1String("folder") || situation == QLatin1String("missing"))
        QVERIFY(saveTo(zipPath, QStringLiteral("x")));
    // The file dialog opens a folder instead of choosing it: the folder comes in between, before
    // the next step runs.
    if (situation == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(zipPath));

    DialogDriver box = DialogDriver::waitForMessageBox(30000);
    QVERIFY(box.isValid());
    QCOMPARE(box.text(), QStringLiteral("The technical information could not be saved."));
    QCOMPARE(box.icon(), DialogDriver::CriticalIcon);
    QCOMPARE(box.dialog()->parentWidget(), nullptr);
    const bool early = situation == QLatin1String("link") || situation == QLatin1String("foreign");
    // the file dialog may resolve a path under a missing folder in its own way: what it chose
    // is what the task logged
    if (!early)
        zipPath =
            log->linesContaining(QStringLiteral("SAVE TO: ")).value(0).section("SAVE TO: ", 1);
    QVERIFY2(box.informativeText() == (early ? folderPath() : zipPath),
             qPrintable(box.informativeText()));
    QTRY_COMPARE_WITH_TIMEOUT(finishedCount, 1, 30000);
    QCOMPARE(result, 100);
    QCOMPARE(log->linesContaining(QStringLiteral("SAVE FAILED: ")).size(), 1);
    if (situation == QLatin1String("folder"))
        QVERIFY(QFileInfo(zipPath).isDir());
    else
        QVERIFY(!QFileInfo::exists(zipPath));
    QVERIFY2(QDir(elsewhere).isEmpty(), "nothing is written through a link");
    box.click(QDialogButtonBox::Ok);
    QFile::remove(org);
    QDir(org).removeRecursively();
}

void TestTaskTechInfo::screenshots_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("state");
    for (const char *theme : {"light", "dark"}) {
        for (const char *state : {"comment", "busy", "failure"})
            QTest::addRow("%s, %s", theme, state) << theme << state;
    }
}

void TestTaskTechInfo::screenshots()
{
    QFETCH(QString, theme);
    QFETCH(QString, state);
    Styles::getInstance()->setCurrentStyle(theme, true);
    if (state == QLatin1String("busy")) {
        QVERIFY(!fakes->install(QStringLiteral("Selvarine Viewer")).isEmpty());
        QVERIFY(fakes->configure(QStringLiteral("Selvarine Viewer"), {{"versionSleepMs", 3000}}));
    }
    if (state == QLatin1String("failure"))
        QVERIFY(QFile::link(tmp.path(), tmp.filePath(Organisation)));
    start();

    QWidget *shown = nullptr;
    if (state == QLatin1String("comment")) {
        QTRY_VERIFY_WITH_TIMEOUT(commentDialog(), 30000);
        commentDialog()
            ->findChild<QTextEdit *>(QStringLiteral("editComment"))
            ->setPlainText(QStringLiteral("The workplace froze after the login."));
        shown = commentDialog();
    } else if (state == QLatin1String("busy")) {
        QVERIFY(fakes->waitForRuns(1, QStringLiteral("Selvarine Viewer")));
        shown = DialogDriver::waitForOperationDialog().dialog();
    } else {
        shown = DialogDriver::waitForMessageBox(30000).dialog();
    }
    QVERIFY(shown);
    QString error;
    const QImage image =
        Screenshot::take(shown, QStringLiteral("techinfo-") + state, theme, &error);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QFile::remove(tmp.filePath(Organisation));
}

SLVN_XVFB_TEST_MAIN(TestTaskTechInfo)
#include "tst_tasktechinfo.moc"
