#include "tasktechinfo.h"

#include "brokerprofile.h"
#include "brokersamples.h"
#include "clientaboutdialog.h"
#include "connectfixture.h"
#include "dialogdriver.h"
#include "fakeviewers.h"
#include "logcapture.h"
#include "loginroad.h"
#include "passtypewrapper.h"
#include "processlog.h"
#include "recordingshell.h"
#include "screenshot.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"
#include "servers.h"
#include "settings.h"
#include "settingsfile.h"
#include "styles.h"
#include "taskquitapplication.h"
#include "techinfoarchive.h"
#include "techinfodialog.h"
#include "testbroker.h"
#include "testkdc.h"
#include "tokenbench.h"
#include "toolrun.h"
#include "viewerfixtures.h"
#include "workerthreads.h"
#include "xvfbserver.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace BrokerSamples;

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
    {"https_proxy", "http://proxyuser:Winter 2024!canary-proxy-pw-44f1@proxy.example:3128"},
};
// The session of the canary run. The password and the token hold characters that URL encoding
// changes, so that their encoded forms are searched for as well.
const QString CanaryPassword = QStringLiteral("canary-pw+e2e/47a1");
const QString CanaryCode = QStringLiteral("canary-otp-3b90");
const QString CanaryToken = QStringLiteral("canary-tok+e2e/9d3f");

const QByteArray KeepBoth = R"({"clientKeepUserPassword":true,"clientKeepUserLogin":true})";

using Secret = QPair<QString, QByteArray>;

// The forms a secret may take in a file: as it is, URL-encoded, and Base64 at each of the three
// alignments it can have inside a longer encoded text (only the groups that hold nothing but
// the secret's bytes).
QList<Secret> formsOf(const QByteArray &secret)
{
    QList<Secret> forms{{QStringLiteral("in clear"), secret},
                        {QStringLiteral("URL-encoded"), secret.toPercentEncoding()}};
    for (int shift = 0; shift < 3; ++shift) {
        const QByteArray shifted = QByteArray(shift, '\0') + secret;
        const int first = shift == 0 ? 0 : 4;
        const int end = shifted.size() / 3 * 4;
        forms.append({QStringLiteral("in Base64"), shifted.toBase64().mid(first, end - first)});
    }
    return forms;
}

// Each file under `folder` that holds a secret in any of its forms, with the secret's name and
// the form; empty when none does.
QStringList leaksUnder(const QString &folder, const QList<Secret> &secrets)
{
    QStringList leaks;
    int files = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ++files;
        if (!file.open(QIODevice::ReadOnly)) {
            leaks << file.fileName() + QStringLiteral(": cannot be read");
            continue;
        }
        const QByteArray bytes = file.readAll();
        for (const Secret &secret : secrets) {
            for (const Secret &form : formsOf(secret.second)) {
                if (bytes.contains(form.second))
                    leaks << QStringLiteral("%1: %2 %3")
                                 .arg(file.fileName(), secret.first, form.first);
            }
        }
    }
    if (files == 0)
        leaks << QStringLiteral("no file under ") + folder;
    return leaks;
}

QList<Secret> named(const QStringList &secrets)
{
    QList<Secret> result;
    for (const QString &secret : secrets)
        result.append({secret, secret.toUtf8()});
    return result;
}

// Tests the archive with unzip, lists its entry names in order and extracts it into `into`.
bool unpack(const QString &zipPath, const QString &into, QStringList *entries)
{
    QByteArray names;
    if (!runTool(QStringLiteral("unzip"), {QStringLiteral("-tq"), zipPath})
        || !runTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zipPath}, &names)
        || !runTool(QStringLiteral("unzip"), {QStringLiteral("-q"), zipPath, "-d", into}))
        return false;
    *entries = QString::fromUtf8(names).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return true;
}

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

// A flat YAML map in document order, as PyYAML's BaseLoader reads it: every scalar text.
QList<QPair<QString, QString>> yamlPairs(const QString &path)
{
    QByteArray out;
    if (!runTool(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json, sys, yaml\n"
                                 "m = yaml.load(open(sys.argv[1], encoding='utf-8'),"
                                 " Loader=yaml.BaseLoader)\n"
                                 "print(json.dumps([[k, v if isinstance(v, str) else"
                                 " json.dumps(v)] for k, v in m.items()]))\n"),
                  path},
                 &out))
        return {{QStringLiteral("python3 with PyYAML could not read ") + path, QString()}};
    QList<QPair<QString, QString>> pairs;
    for (const QJsonValue &pair : QJsonDocument::fromJson(out).array())
        pairs.append({pair.toArray().at(0).toString(), pair.toArray().at(1).toString()});
    return pairs;
}

// The keys of a YAML map in document order, and the value of "Connected".
QStringList yamlKeys(const QString &path, QString *connected = nullptr)
{
    QStringList keys;
    for (const auto &pair : yamlPairs(path)) {
        keys << pair.first;
        if (connected && pair.first == QLatin1String("Connected"))
            *connected = pair.second;
    }
    return keys;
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
    void otherFlows_data();
    void otherFlows();
    void fileDialog();
    void collectServerInfo_data();
    void collectServerInfo();
    void cancel_data();
    void cancel();
    void quit_data();
    void quit();
    void organisationFolderNotOurs_data();
    void organisationFolderNotOurs();
    void saveFailure_data();
    void saveFailure();
    void screenshots_data();
    void screenshots();

private:
    Server *makeServer(const QString &version, const QString &token);
    // A server on the loopback broker of 7.0 at `host` that a login task may log in to: the
    // client settings keep login and password, the workplace list is empty.
    Server *loginServer(const QString &host = QStringLiteral("127.0.0.1"));
    QPointer<TaskTechInfo> start();
    // The client's end as it runs it: the application's own event loop until a quit ends it,
    // then the exit routine; the exit code of the loop. The quit is the tray menu's Quit,
    // answered Yes, which closes every window first, or, with `closeWindows` false, the plain
    // end of the loop that a workplace link's one job leads to.
    int quitClient(bool closeWindows);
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
    int startedCount = 0;
    int finishedCount = 0;
    QMap<int, int> stepResults;
    // Secrets of the test's flows; none may reach the log.
    QStringList canaries;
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
    // the broker is on loopback over http: no warning box on the login roads
    Settings::getInstance()->setNotSecureWarning(false);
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
    startedCount = 0;
    finishedCount = 0;
    stepResults.clear();
    canaries = QStringList{Token};
    shell.shownServer.clear();
    shell.switchedTo.clear();
}

void TestTaskTechInfo::cleanup()
{
    for (Dialog *left : DialogDriver::findAll("Dialog"))
        left->close();
    const bool ended = QTest::qWaitFor([this] { return finishedCount == startedCount; }, 30000);
    const QStringList leaks =
        log ? log->leakedSecrets(canaries) : QStringList{QStringLiteral("no log was captured")};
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
    QVERIFY2(ended, "a tech-info task did not finish");
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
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

Server *TestTaskTechInfo::loginServer(const QString &host)
{
    profile = new BrokerProfile(&broker, QStringLiteral("7.0"), "/vdi");
    profile->install();
    profile->answer(SelvarineRestApi::AuthSettings, TestReply::json(KeepBoth));
    profile->answer(SelvarineRestApi::Workplaces, TestReply::json("[]"));
    QUrl url = profile->baseUrl();
    url.setHost(host);
    return registry->addServer(QUuid::createUuid().toString(QUuid::WithoutBraces), url.toString(),
                               true);
}

QPointer<TaskTechInfo> TestTaskTechInfo::start()
{
    QPointer<TaskTechInfo> task = new TaskTechInfo;
    ++startedCount;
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
    auto *edit = dialog->findChild<QTextEdit *>(QStringLiteral("editComment"));
    edit->clear();
    // key by key, as typed; QTest::keyClicks carries Latin-1 only
    for (const QChar character : comment) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(character));
        QApplication::sendEvent(edit, &press);
        QApplication::sendEvent(edit, &release);
    }
    if (dialog->getUserMessage() != comment)
        return false;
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

// The canary run, from the login to the archive: a session logged in through the broker with a
// password and a one-time code, secrets in the environment, the log at the debug mask, and
// "Technical Info" pressed in the about dialog. The archive unpacks into one folder with the
// server's facts in order and the comment; no secret is in it in any form, and the private
// folder is gone afterwards.
void TestTaskTechInfo::savedArchive()
{
    ProcessLog::setLogLevel(ProcessLog::defaultLogLevel + ProcessLog::debugLogLevel);
    const auto restoreLevel =
        qScopeGuard([] { ProcessLog::setLogLevel(ProcessLog::defaultLogLevel); });
    for (const auto &canary : EnvironmentCanaries)
        qputenv(canary.first.constData(), canary.second);
    const auto clearEnvironment = qScopeGuard([] {
        for (const auto &canary : EnvironmentCanaries)
            qunsetenv(canary.first.constData());
    });
    const QString logDir = QFileInfo(ProcessLog::getLogFilePath()).absolutePath();
    const QString logName = QFileInfo(ProcessLog::getLogFilePath()).fileName();
    for (const char *extra : {".1", ".2", ".3", ".4"})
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

    // the session: a real login with the password and the second factor
    const LoginRoad road =
        LoginRoad()
            .stored(QStringLiteral("corp-2fa"), QStringLiteral("alice"), CanaryPassword,
                    PassTypeWrapper::Keyboard)
            .auths({TwoFactorAuth})
            .login({TestReply::json(
                R"({"result":"need_2fa","state":"st-1","detail":"Code from the app"})", 202)})
            .secondFactor({session(CanaryToken.toUtf8(), "g-7").header("Last-Aggregator", "agg-1")})
            .act(QStringLiteral("otp ") + CanaryCode);
    canaries << road.secrets() << CanaryToken;
    QCOMPARE(road.secrets(), QStringList({CanaryPassword, CanaryCode}));
    Server *server = loginServer();
    road.install(profile);
    road.applyTo(server);
    const LoginRun run = LoginRun::start(server);
    QCOMPARE(run.drive(road.actions), QStringList{QStringLiteral("otp Code from the app")});
    QVERIFY2(run.waitForFinished(30000) && run.reachedWorkplaces(), qPrintable(run.describe()));
    QCOMPARE(run.tokenAtWorkplaces(), CanaryToken);
    QCOMPARE(server->getConnection()->getLastAggregator(), QStringLiteral("agg-1"));
    QCOMPARE(LoginRun::requestNames(profile, profile->requestsFor(SelvarineRestApi::Login2FA)),
             QStringList{QStringLiteral("2fa alice %1 st-1").arg(CanaryCode)});
    // the page shows the server the login switched to
    QVERIFY(!shell.switchedTo.isEmpty() && shell.switchedTo.last() == server);
    shell.shownServer = server;
    // a request that names no secret of its own: its reply's addresses are masked all the same
    const QByteArray discoverInfo = BrokerProfile::sampleDiscoverInfo().chopped(1)
                                    + R"(,"help_url":"https://hu:canary-help-pw-6a1e@help.example/)"
                                      R"(x?ticket=canary-help-ticket-6a1e","base":)"
                                      R"("//bu:canary-base-pw-6a1e@127.0.0.1:3128"})";
    canaries << QStringLiteral("canary-help-pw-6a1e") << QStringLiteral("canary-help-ticket-6a1e")
             << QStringLiteral("canary-base-pw-6a1e");
    profile->answer(SelvarineRestApi::DiscoverInfo,
                    TestReply::json(discoverInfo).header("Last-Aggregator", "agg-2"));

    QPointer<ClientAboutDialog> about = new ClientAboutDialog;
    const auto closeAbout = qScopeGuard([&] {
        if (about)
            about->close();
    });
    about->show();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    auto *techInfo = about->findChild<QPushButton *>(QStringLiteral("techInfo"));
    QVERIFY(techInfo);
    QTest::mouseClick(techInfo, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(commentDialog(), 30000);
    const QString folder = folderPath();
    QCOMPARE(modeOf(tmp.filePath(Organisation)), 0700);
    QCOMPARE(modeOf(folder), 0700);
    int privateFiles = 0;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QVERIFY2(modeOf(path) == (it.fileInfo().isDir() ? 0700 : 0600), qPrintable(path));
        ++privateFiles;
    }
    QVERIFY(privateFiles > 0);

    const QString zipPath = tmp.filePath(QStringLiteral("saved.zip"));
    QVERIFY(saveTo(zipPath, QStringLiteral("Комментарий")));
    // the about dialog hands the task to no one: its end is read from the log
    QStringList ends;
    QTRY_VERIFY_WITH_TIMEOUT(
        !(ends = log->linesContaining(QStringLiteral(": TASK FINISHED"))
                     .filter(QRegularExpression(QStringLiteral("^TaskTechInfo\\("))))
             .isEmpty(),
        30000);
    QCOMPARE(ends.size(), 1);
    QVERIFY2(ends.first().endsWith(QLatin1String("(1)")), qPrintable(ends.first()));
    QVERIFY2(!QFileInfo::exists(folder), "the temporary folder is removed");
    QCOMPARE(log->linesContaining(QStringLiteral("SAVE TO: ") + zipPath).size(), 1);
    QCOMPARE(server->getConnection()->getLastAggregator(), QStringLiteral("agg-2"));

    const QString out = tmp.filePath(QStringLiteral("unpacked"));
    QStringList entries;
    QVERIFY(unpack(zipPath, out, &entries));
    const QString name = QFileInfo(folder).fileName();
    QVERIFY(!entries.isEmpty());
    for (const QString &entry : qAsConst(entries))
        QVERIFY2(entry.startsWith(name + QLatin1Char('/')), qPrintable(entry));
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({name}));
    const QString top = out + QLatin1Char('/') + name;

    QString connected;
    QCOMPARE(yamlKeys(top + QStringLiteral("/ServerInfo.yml"), &connected),
             QStringList({"URL", "Version", "FarmName", "GUSID", "Login", "AuthName",
                          "LastAggregator", "Connected", "FQDN", "PortalName", "IpAddress"}));
    QCOMPARE(connected, QStringLiteral("YES"));
    const QList<QPair<QString, QString>> serverInfo =
        yamlPairs(top + QStringLiteral("/ServerInfo.yml"));
    QCOMPARE(serverInfo.at(3).second, QStringLiteral("g-7"));
    QCOMPARE(serverInfo.at(4).second, QStringLiteral("alice"));
    QCOMPARE(serverInfo.at(6).second, QStringLiteral("agg-2"));
    QCOMPARE(
        log->linesContaining(QStringLiteral("Aggregator changed from [agg-1] to [agg-2]")).size(),
        1);
    const QList<QPair<QString, QString>> environment =
        yamlPairs(top + QStringLiteral("/EnvironmentList.yml"));
    const QMap<QString, QString> masked{{"SLVN_USER_PASSWORD", "*****"},
                                        {"SLVN_TEST_SESSION_TOKEN", "*****"},
                                        {"SLVN_TEST_API_KEY", "*****"},
                                        {"https_proxy", "http://*****@proxy.example:3128"}};
    for (auto want = masked.cbegin(); want != masked.cend(); ++want) {
        const auto found = std::find_if(environment.cbegin(), environment.cend(),
                                        [&](const auto &pair) { return pair.first == want.key(); });
        QVERIFY2(found != environment.cend(), qPrintable(want.key()));
        QCOMPARE(found->second, want.value());
    }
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
    // the log the login and the collection really wrote, at the debug level
    QFile copiedLog(top + QStringLiteral("/logs/") + logName);
    QVERIFY(copiedLog.open(QIODevice::ReadOnly));
    const QByteArray copied = copiedLog.readAll();
    for (const char *line : {"TaskServerConnect(", "[DEBUG]", "Collect(2): STEP STARTING"})
        QVERIFY2(copied.contains(line), line);

    QList<Secret> secrets = named(canaries);
    for (const auto &canary : EnvironmentCanaries)
        secrets.append({QString::fromLatin1(canary.first), canary.second});
    secrets.last().second = "canary-proxy-pw-44f1";
    const QStringList leaks = leaksUnder(out, secrets);
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
}

void TestTaskTechInfo::otherFlows_data()
{
    QTest::addColumn<QString>("flow");
    QTest::newRow("smart card with a PIN") << "smartcard";
    QTest::newRow("Kerberos ticket") << "kerberos";
    QTest::newRow("workplace password typed") << "workplace";
}

// The client log after a login or a connection that handled other secrets, collected and packed
// as the task's workers do: no form of any secret is in the archive.
void TestTaskTechInfo::otherFlows()
{
    QFETCH(QString, flow);
    ProcessLog::setLogLevel(ProcessLog::defaultLogLevel + ProcessLog::debugLogLevel);
    // the connection harness brings a shell and a log of its own: both are put back last
    const auto restore = qScopeGuard([this] {
        ProcessLog::setLogLevel(ProcessLog::defaultLogLevel);
        ShellAccess::setInstance(&shell);
        if (!log)
            log = new LogCapture(ProcessLog::getLogFilePath());
    });
    std::unique_ptr<TokenBench> bench;
    std::unique_ptr<TestKdc> kdc;
    std::unique_ptr<ConnectFixture> connection;
    QList<Secret> secrets;
    // a line of the flow, found again in the log the archive carries
    QByteArray flowLine;

    if (flow == QLatin1String("smartcard")) {
        bench.reset(new TokenBench);
        QVERIFY2(
            bench->start({{"card-1", {{"/CN=Carol Card", SoftHsmTokens::upn("carol@SELV.TEST")}}}}),
            qPrintable(bench->errorString()));
        const QString pin = QString::fromLatin1(SoftHsmTokens::UserPin);
        QVERIFY(pin.startsWith(QLatin1String("canary-")));
        const QString ticket = QStringLiteral("canary-ticket-card-2b6e");
        const QString token = QStringLiteral("canary-tok-card-7d21");
        Server *server = loginServer();
        server->setAuth(QStringLiteral("card"));
        server->setLogin(QStringLiteral("alice"));
        const QByteArray card = cardAuth(broker);
        profile->answer(SelvarineRestApi::ServerAuths, TestReply::json("[" + card + "]"));
        profile->answer(SelvarineRestApi::Login, session(token.toUtf8(), "g-c"));
        broker.addRoute("PATCH", "/pkinit/login",
                        TestReply::json(R"({"data_to_sign":")"
                                        + QByteArray("to be signed").toBase64()
                                        + R"(","kdc_req":"kdc-req-1"})"));
        broker.addRoute("PATCH", "/pkinit/finalize",
                        TestReply::json(R"({"response":")" + ticket.toUtf8() + R"("})"));
        canaries << pin << ticket << token;
        secrets = named({pin, ticket, token});

        const LoginRun run = LoginRun::start(server);
        const QStringList seen = run.drive({QStringLiteral("pin ") + pin});
        QVERIFY2(run.waitForFinished(30000) && run.reachedWorkplaces(),
                 qPrintable(seen.join(QLatin1Char('\n')) + '\n' + run.describe()));
        QCOMPARE(run.tokenAtWorkplaces(), token);
        QCOMPARE(LoginRun::requestNames(profile, profile->requestsFor(SelvarineRestApi::Login)),
                 QStringList{QStringLiteral("login carol@SELV.TEST ") + ticket});
        flowLine = "TaskServerConnect(";
    } else if (flow == QLatin1String("kerberos")) {
        kdc.reset(new TestKdc);
        QVERIFY2(kdc->start(), qPrintable(kdc->errorString()));
        QVERIFY2(kdc->kinit(QStringLiteral("alice"), QString::fromLatin1(TestKdc::AlicePassword)),
                 qPrintable(kdc->errorString()));
        const QString token = QStringLiteral("canary-tok-krb-61e4");
        // the service ticket is for "HTTP/localhost": the server is reached by that name
        Server *server = loginServer(QStringLiteral("localhost"));
        server->setAuth(QStringLiteral("krb"));
        profile->answer(SelvarineRestApi::ServerAuths, TestReply::json("[" + KerberosAuth + "]"));
        profile->answer(SelvarineRestApi::Login, session(token.toUtf8(), "g-k"));
        canaries << token;

        const LoginRun run = LoginRun::start(server);
        QVERIFY(run.drive({}).isEmpty());
        QVERIFY2(run.waitForFinished(30000) && run.reachedWorkplaces(), qPrintable(run.describe()));
        const QList<TestRequest> logins = profile->requestsFor(SelvarineRestApi::Login);
        QCOMPARE(logins.size(), 1);
        const QByteArray authorization = logins.at(0).header("Authorization");
        QVERIFY2(authorization.startsWith("Negotiate "), authorization.constData());
        // the ticket's bytes, as sent and as they are
        const QByteArray negotiate = authorization.mid(10);
        const QByteArray ticket = QByteArray::fromBase64(negotiate);
        QString acceptError;
        QVERIFY2(TestKdc::acceptToken(ticket, &acceptError) == QLatin1String("alice@SELV.TEST"),
                 qPrintable(acceptError));
        canaries << QString::fromLatin1(negotiate);
        secrets = {{QStringLiteral("Negotiate token"), negotiate},
                   {QStringLiteral("ticket bytes"), ticket},
                   {token, token.toUtf8()}};
        flowLine = "TaskServerConnect(";
    } else {
        // one log capture at a time: the harness's writes where the collection looks
        delete log;
        log = nullptr;
        connection.reset(new ConnectFixture(QStringLiteral("7.0")));
        QVERIFY2(connection->error().isEmpty(), qPrintable(connection->error()));
        connection->log.reset();
        connection->log.reset(new LogCapture(ProcessLog::getLogFilePath()));
        QVERIFY(connection->log->isValid());
        connection->useRealViewers();
        ServerConnection *current = connection->server->getConnection();
        current->setAuth(ServerAuth(1, "corp", "Corp", "InternalDBAuth", "CORP"));
        // a session that keeps no password: the connection asks for the workplace's
        const QString sessionPassword = current->getPassword();
        current->setPassword(QString());
        const QString logDir = QFileInfo(ProcessLog::getLogFilePath()).absolutePath();
        QVERIFY(!fakes->install(QStringLiteral("Selvarine Viewer")).isEmpty());
        QVERIFY(fakes->configure(QStringLiteral("Selvarine Viewer"),
                                 {{"versionOutput", "7.0.3\n"}, {"logDir", logDir}}));
        SelvarineRestApi_4_0_0_connectionInfo info =
            ViewerFixtures::connectionInfo(QStringLiteral("RDPTransport"));
        info.transportParams.password.clear();
        info.reconnectToken.clear();
        connection->answerOpeningRoad(info);
        const QString typed = QStringLiteral("canary-wp-pw+5e/0c");
        const QString enciphered =
            Settings::encryptPassword(typed, Settings::getKey(connection->server->getId()));
        canaries << typed << enciphered << sessionPassword << current->getToken();
        secrets = named({typed, enciphered, sessionPassword, current->getToken()});

        connection->start(connection->transport());
        DialogDriver prompt = DialogDriver::waitFor("UserPasswordDialog", QString(), 30000);
        QVERIFY2(prompt.isValid(), qPrintable(connection->log->lines().join(QLatin1Char('\n'))));
        prompt.dialog()->findChild<QLineEdit *>(QStringLiteral("userLineEdit"))->setText("alice");
        QTest::keyClicks(
            prompt.dialog()->findChild<QLineEdit *>(QStringLiteral("passwordLineEdit")), typed);
        prompt.dialog()->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
        QVERIFY2(connection->waitForFinished(30000),
                 qPrintable(connection->openDialogs().join(QLatin1Char('\n'))));
        QCOMPARE(connection->result(), 1);
        // the viewer was asked its version, then started with the connection
        QVERIFY(fakes->waitForRuns(2, QStringLiteral("Selvarine Viewer"), 30000));
        flowLine = "TaskWorkplaceConnect(";
    }

    const QString folder = tmp.filePath(Organisation) + QStringLiteral("/flow");
    QCOMPARE(createTechInfoFolder(tmp.filePath(Organisation), folder).path, folder);
    const QDateTime now = QDateTime::currentDateTime();
    collectTechInfo({folder, now, now.offsetFromUtc(), ProcessLog::getLogFilePath()});
    const QString zipPath = tmp.filePath(QStringLiteral("flow.zip"));
    QFile::remove(zipPath);
    QCOMPARE(compressFolder(folder, zipPath), TechInfoArchiveOutcome::Written);
    const QString out = tmp.filePath(QStringLiteral("flow-unpacked"));
    QDir(out).removeRecursively();
    QStringList entries;
    QVERIFY(unpack(zipPath, out, &entries));
    QFile copiedLog(out + QStringLiteral("/flow/logs/")
                    + QFileInfo(ProcessLog::getLogFilePath()).fileName());
    QVERIFY2(copiedLog.open(QIODevice::ReadOnly), qPrintable(entries.join(QLatin1Char('\n'))));
    const QByteArray copied = copiedLog.readAll();
    QVERIFY2(copied.contains(flowLine), "the archive carries the log the flow wrote");
    const QStringList leaks = leaksUnder(out, secrets);
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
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

int TestTaskTechInfo::quitClient(bool closeWindows)
{
    // The quit closes and deletes the shell's main window: the recording one stays out of it.
    ShellAccess::setInstance(nullptr);
    QTimer answer;
    connect(&answer, &QTimer::timeout, [] {
        for (Dialog *box : DialogDriver::findAll("MessageBox"))
            DialogDriver(box).click(QDialogButtonBox::Yes);
    });
    answer.start(20);
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    timeout.start(30000);
    if (closeWindows)
        (new TaskQuitApplication)->execute();
    else
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    const int code = QCoreApplication::exec();
    WorkerThreads::stopAll();
    ShellAccess::setInstance(&shell);
    shell.window->show();
    return code;
}

void TestTaskTechInfo::quit_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<bool>("closeWindows");
    QTest::newRow("while asking the broker") << "server" << true;
    QTest::newRow("while asking the broker, windows left open") << "server" << false;
    QTest::newRow("while collecting") << "collect" << true;
    QTest::newRow("while collecting, windows left open") << "collect" << false;
    QTest::newRow("comment window open") << "show" << true;
    QTest::newRow("comment window open, windows left open") << "show" << false;
}

// The client quits while the task waits for the broker, for its collection job or for the
// user's comment, with its windows closed by the quit or still open. The task ends before the
// process does, leaves no folder and no window, and is freed by what the exit still delivers:
// nothing that waits for the ended event loop.
void TestTaskTechInfo::quit()
{
    QFETCH(QString, stage);
    QFETCH(bool, closeWindows);
    if (stage == QLatin1String("server")) {
        makeServer(QStringLiteral("7.0"), Token);
        TestReply slow = TestReply::json(BrokerProfile::sampleDiscoverInfo());
        slow.delayMs = 20000;
        profile->answer(SelvarineRestApi::DiscoverInfo, slow);
    }
    if (stage == QLatin1String("collect")) {
        QVERIFY(!fakes->install(QStringLiteral("Selvarine Viewer")).isEmpty());
        // the version query outlasts the wait below and ends the job soon after the stop
        QVERIFY(fakes->configure(QStringLiteral("Selvarine Viewer"), {{"versionSleepMs", 3000}}));
    }
    QPointer<TaskTechInfo> task = start();
    if (stage == QLatin1String("server")) {
        QTRY_VERIFY(!profile->requestsFor(SelvarineRestApi::DiscoverInfo).isEmpty());
        QCOMPARE(task->getCurrentStep(), int(TaskTechInfo::CollectServerInfo));
    } else if (stage == QLatin1String("collect")) {
        QVERIFY(fakes->waitForRuns(1, QStringLiteral("Selvarine Viewer")));
        QCOMPARE(task->getCurrentStep(), int(TaskTechInfo::Collect));
        QCOMPARE(WorkerThreads::running().size(), 1);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(commentDialog(), 30000);
        QCOMPARE(task->getCurrentStep(), int(TaskTechInfo::Show));
    }
    const QString folder = folderPath();
    QVERIFY(QFileInfo::exists(folder));

    QCOMPARE(quitClient(closeWindows), 0);

    QVERIFY2(task.isNull(), "the task is freed before the process ends");
    QCOMPARE(finishedCount, 1);
    QCOMPARE(result, int(TaskTechInfo::Cancelled));
    QVERIFY2(!QFileInfo::exists(folder), "the folder is removed");
    QVERIFY(commentDialog() == nullptr);
    QVERIFY(DialogDriver::findAll("Dialog").isEmpty());
}

void TestTaskTechInfo::organisationFolderNotOurs_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("made by another user beforehand") << "foreign";
    QTest::newRow("a symbolic link") << "link";
    QTest::newRow("writable by others") << "shared";
}

// The organisation folder's name in the shared temporary folder is fixed: whatever another user
// put there, the archive is still written, collected in a fresh folder of the user's own, and
// the same as ever.
void TestTaskTechInfo::organisationFolderNotOurs()
{
    QFETCH(QString, situation);
    const QString org = tmp.filePath(Organisation);
    const QString elsewhere = tmp.filePath(QStringLiteral("elsewhere"));
    const auto tidy = qScopeGuard([&] {
        QFile::remove(org);
        QDir(org).removeRecursively();
        QDir(elsewhere).removeRecursively();
        ::chmod(QFile::encodeName(tmp.path()).constData(), 0700);
    });
    QVERIFY(QDir().mkpath(elsewhere));
    if (situation == QLatin1String("foreign")) {
        if (::geteuid() != 0)
            QSKIP("needs root to act as another user");
        // shared as /tmp is, and the folder made by the other user's own process
        QVERIFY(::chmod(QFile::encodeName(tmp.path()).constData(), 01777) == 0);
        QProcess other;
        other.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                     QStringLiteral("--clear-groups"), QStringLiteral("mkdir"),
                     QStringLiteral("-m"), QStringLiteral("0755"), org});
        QVERIFY2(other.waitForFinished(10000) && other.exitCode() == 0,
                 other.readAllStandardError().constData());
        QCOMPARE(QFileInfo(org).ownerId(), 65534u);
    }
    if (situation == QLatin1String("link"))
        QVERIFY(QFile::link(elsewhere, org));
    if (situation == QLatin1String("shared")) {
        QVERIFY(QDir().mkpath(org));
        QVERIFY(::chmod(QFile::encodeName(org).constData(), 0777) == 0);
    }

    start();
    QTRY_VERIFY_WITH_TIMEOUT(commentDialog(), 30000);
    const QString folder = folderPath();
    const QString fresh = QFileInfo(folder).absolutePath();
    QVERIFY2(fresh.startsWith(org + QLatin1Char('-')), qPrintable(folder));
    QVERIFY2(QFileInfo(folder).fileName().startsWith(QLatin1String("Selvarine_Client-tech_info-")),
             qPrintable(folder));
    for (const QString &path : {fresh, folder}) {
        QCOMPARE(modeOf(path), 0700);
        QCOMPARE(QFileInfo(path).ownerId(), ::getuid());
    }
    const QString zipPath = tmp.filePath(QStringLiteral("foreign.zip"));
    QVERIFY(saveTo(zipPath, QStringLiteral("x")));
    QTRY_COMPARE_WITH_TIMEOUT(finishedCount, 1, 30000);
    QCOMPARE(result, 1);
    QCOMPARE(log->linesContaining(QStringLiteral("SAVE TO: ") + zipPath).size(), 1);
    QStringList entries;
    const QString out = tmp.filePath(QStringLiteral("foreign-unpacked"));
    const auto removeOut = qScopeGuard([&] {
        QDir(out).removeRecursively();
        QFile::remove(zipPath);
    });
    QVERIFY(unpack(zipPath, out, &entries));
    QVERIFY(entries.contains(QFileInfo(folder).fileName() + QStringLiteral("/UserMessage.txt")));
    QVERIFY2(!QFileInfo::exists(fresh), "the fresh folder goes with the task");
    QVERIFY2(QDir(elsewhere).isEmpty(), "nothing is written through a link");
    if (situation != QLatin1String("link"))
        QVERIFY2(QDir(org).isEmpty(), "nothing is written into a folder that is not ours");
}

void TestTaskTechInfo::saveFailure_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("the path is a folder") << "folder";
    QTest::newRow("under a missing folder") << "missing";
    // no folder can be made at all
    QTest::newRow("temporary folder is a file") << "no temporary folder";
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
    const bool early = situation == QLatin1String("no temporary folder");
    const QString notAFolder = tmp.filePath(QStringLiteral("not-a-folder"));
    const auto restoreTemporary = qScopeGuard([this, notAFolder] {
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        QFile::remove(notAFolder);
    });
    if (early) {
        QVERIFY(QFile(notAFolder).open(QIODevice::WriteOnly));
        qputenv("TMPDIR", QFile::encodeName(notAFolder));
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
    // no folder can be made under a temporary folder that is a file
    const QString notAFolder = tmp.filePath(QStringLiteral("not-a-folder"));
    const auto restoreTemporary = qScopeGuard([this, notAFolder] {
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        QFile::remove(notAFolder);
    });
    if (state == QLatin1String("failure")) {
        QVERIFY(QFile(notAFolder).open(QIODevice::WriteOnly));
        qputenv("TMPDIR", QFile::encodeName(notAFolder));
    }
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
}

SLVN_XVFB_TEST_MAIN(TestTaskTechInfo)
#include "tst_tasktechinfo.moc"
