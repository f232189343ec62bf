#include "brokerprofile.h"
#include "fakeviewers.h"
#include "keyringsession.h"
#include "programenvironment.h"
#include "selvarinerestapi.h"
#include "testbroker.h"
#include "xvfbserver.h"

#include <QDateTime>
#include <QHostInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <memory>

// The client as a user runs it, from end to end: the program as a process of its own with a home,
// configuration and temporary folder of its own, in a private D-Bus session on a private X
// server, against the loopback broker over HTTPS; it logs in, opens a workplace by name or from
// a workplace link, starts the viewer ("Selvarine Viewer", the fake viewer program first on PATH)
// with its enciphered connection file, and quits on time. Every row reads what the broker was
// asked, what the viewer got, the log and the settings file, and looks for the secrets of the
// run in both.

namespace {

const QString Version = QStringLiteral("7.0.2.26257");
const QString Viewer = QStringLiteral("Selvarine Viewer");

// A log line: its process id and its text after the prefix.
struct LogLine
{
    qint64 pid = 0;
    QString text;
};

QList<LogLine> readLog(const QString &path)
{
    static const QRegularExpression prefix(
        QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} [+-]\\d{4}\\] "
                       "\\[PID:(\\d+)\\] "));
    QList<LogLine> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = prefix.match(line);
        if (match.hasMatch())
            lines.append({match.captured(1).toLongLong(), line.mid(match.capturedLength())});
        else if (!lines.isEmpty() && !line.isEmpty())
            lines.last().text += QLatin1Char('\n') + line;
    }
    return lines;
}

TestReply json(const QVariantMap &map)
{
    return TestReply::json(QJsonDocument::fromVariant(map).toJson(QJsonDocument::Compact));
}

QString zmqVersion()
{
    QProcess pkgConfig;
    pkgConfig.start(QStringLiteral("pkg-config"), {"--modversion", "libzmq"});
    if (!pkgConfig.waitForFinished(10000))
        return QString();
    return QString::fromUtf8(pkgConfig.readAllStandardOutput()).trimmed();
}

} // namespace

class TestClientEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void run_data();
    void run();

private:
    void answerBroker(BrokerProfile &profile);
    // The client's desktop entry as the handler of daass links, in the data folder of `root`,
    // and an environment in which xdg-open knows no desktop of its own.
    void registerDesktopEntry(const QTemporaryDir &root, QProcessEnvironment &environment) const;

    // The client alone in a folder: beside the build tree's client stands the own viewer program,
    // which the client would find before the fake one on PATH.
    QTemporaryDir programDir;
    QString programPath;
    XvfbServer xvfb;
    KeyringSession bus;
    std::unique_ptr<FakeViewers> viewers;
    QString password;
    QString token;
    QString connectionPassword;
};

void TestClientEndToEnd::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(SLVN_CLIENT_PROGRAM)), SLVN_CLIENT_PROGRAM);
    QVERIFY(programDir.isValid());
    programPath = programDir.filePath(QStringLiteral("selvarine-client"));
    QVERIFY2(QFile::copy(QStringLiteral(SLVN_CLIENT_PROGRAM), programPath),
             "the client program could not be copied to a folder of its own");
    QVERIFY2(xvfb.start(), qPrintable("no private X server (Xvfb): " + xvfb.errorString()));
    QVERIFY2(bus.start(false), qPrintable("no private D-Bus session: " + bus.errorString()));
    viewers.reset(new FakeViewers);
    QVERIFY2(viewers->isValid(), qPrintable("no fake viewer: " + viewers->errorString()));
    QVERIFY(!viewers->install(Viewer).isEmpty());
    QVERIFY(viewers->setVersionOutput(Viewer, "7.0.3\n"));
    QVERIFY2(!zmqVersion().isEmpty(), "pkg-config does not know libzmq");
}

void TestClientEndToEnd::answerBroker(BrokerProfile &profile)
{
    profile.answer(SelvarineRestApi::AuthSettings,
                   TestReply::json(R"({"clientKeepUserPassword":true,"clientKeepUserLogin":true,)"
                                   R"("clientUsePasswordWorkplaceAccess":true})"));
    profile.answer(
        SelvarineRestApi::ServerAuths,
        TestReply::json(
            R"([{"authId":1,"auth":"Local","authSmallName":"L","type":"Ldap","domain_name":"CORP"}])"));
    profile.answer(SelvarineRestApi::Login,
                   json({{"result", "ok"}, {"token", token}, {"suid", "G-1"}}));
    const QVariantMap group{{"id", "g"}, {"name", "G"}, {"priority", 1}};
    profile.answer(
        SelvarineRestApi::Workplaces,
        TestReply::json(
            QJsonDocument::fromVariant(
                QVariantList{
                    QVariantMap{{"id", "wp-0"}, {"name", "desk 1"}, {"group", group}},
                    QVariantMap{
                        {"id", "wp-1"},
                        {"name", "Desk 1"},
                        {"group", group},
                        {"api_version", "6.1"},
                        {"transports",
                         QVariantList{
                             QVariantMap{{"id", "tr-1"}, {"name", "RDP"}, {"type", "RDPTransport"}},
                             QVariantMap{{"id", "tr-2"},
                                         {"name", "SPICE"},
                                         {"type", "SLVNSPICETransport"}}}}}})
                .toJson(QJsonDocument::Compact)));
    profile.answer(SelvarineRestApi::Enable,
                   TestReply::json(R"({"ticket":"T-1","scrambler":"S-1"})"));
    profile.answer(SelvarineRestApi::EnableAsync, TestReply::withStatus(404));
    profile.answer(
        SelvarineRestApi::PreconnectionInfo,
        json({{"protocol", "SLVNSPICETransport"},
              {"connection_info", QVariantMap{{"user", QVariantMap{{"name", "alice"}}}}}}));
    profile.answer(SelvarineRestApi::ComponentInfo, TestReply::json("{}"));
    profile.answer(
        SelvarineRestApi::ConnectionInfo,
        json({{"host", "10.0.0.5"},
              {"port", "5900"},
              {"transport", "SLVNSPICETransport"},
              {"transportParams", QVariantMap{{"connectionPassword", connectionPassword}}}}));
    profile.answer(SelvarineRestApi::Logout, TestReply::json("{}"));
}

void TestClientEndToEnd::registerDesktopEntry(const QTemporaryDir &root,
                                              QProcessEnvironment &environment) const
{
    const QString data = root.filePath(QStringLiteral("data"));
    QDir().mkpath(data + QStringLiteral("/applications"));
    QFile entry(data + QStringLiteral("/applications/selvarine-client.desktop"));
    if (entry.open(QIODevice::WriteOnly)) {
        entry.write("[Desktop Entry]\nType=Application\nName=Selvarine Client\nExec="
                    + QFile::encodeName(programPath)
                    + " %u\nNoDisplay=true\nMimeType=x-scheme-handler/daass;\n");
    }
    QFile list(root.filePath(QStringLiteral("config/mimeapps.list")));
    if (list.open(QIODevice::WriteOnly))
        list.write("[Default Applications]\nx-scheme-handler/daass=selvarine-client.desktop\n");
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "BROWSER"})
        environment.remove(QString::fromLatin1(name));
}

void TestClientEndToEnd::run_data()
{
    QTest::addColumn<bool>("link");
    QTest::addColumn<bool>("passwordInEnvironment");
    // the link opened by xdg-open through the client's desktop entry, without debug mode
    QTest::addColumn<bool>("throughXdgOpen");
    QTest::newRow("(a) workplace name") << false << false << false;
    QTest::newRow("(a) workplace name, password in SLVN_USER_PASSWORD") << false << true << false;
    QTest::newRow("(b) workplace link") << true << false << false;
    QTest::newRow("(c) workplace link through xdg-open") << true << false << true;
}

void TestClientEndToEnd::run()
{
    QFETCH(bool, link);
    QFETCH(bool, passwordInEnvironment);
    QFETCH(bool, throughXdgOpen);
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    password = "PW-" + uuid;
    token = "TOK-" + uuid;
    connectionPassword = "CP-" + uuid;

    TestBroker broker(TestBroker::Https);
    QVERIFY2(broker.start(), qPrintable("no loopback broker: " + broker.errorString()));
    const QString base = link ? QStringLiteral("/broker") : QString();
    BrokerProfile profile(&broker, QStringLiteral("6.1"), base);
    profile.install();
    answerBroker(profile);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QProcessEnvironment environment = programEnvironment(root, xvfb.display(), bus.busAddress());
    const QString tmp = root.filePath(QStringLiteral("tmp"));

    const QString settingsPath = root.filePath(QStringLiteral("config/VELQA/Selvarine Client.ini"));
    {
        QDir().mkpath(QFileInfo(settingsPath).path());
        QFile settings(settingsPath);
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[Global]\nignoreSslErrors=true\nNotSecureWarning=false\n"
                       "SecureStorage=false\n");
    }

    const int port = broker.baseUrl().port();
    QStringList arguments;
    if (!throughXdgOpen)
        arguments << QStringLiteral("-d");
    if (link) {
        arguments << QStringLiteral("daass://127.0.0.1:%1/any/T-9/S-9?api_versions=6.1,5.0&"
                                    "site_uri=broker")
                         .arg(port);
    } else {
        arguments << "--user-auth"
                  << "Local"
                  << "--user-name"
                  << "alice";
        if (passwordInEnvironment)
            environment.insert(QStringLiteral("SLVN_USER_PASSWORD"), password);
        else
            arguments << "--user-password" << password;
        arguments << "--workplace-name"
                  << "Desk 1"
                  << "--protocol"
                  << "SPICE" << QStringLiteral("https://127.0.0.1:%1").arg(port);
    }

    const int viewerRunsBefore = viewers->runs(Viewer).size();
    QProcess program;
    program.setProcessEnvironment(environment);
    qint64 exitedMs = 0;
    connect(&program, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [&exitedMs] { exitedMs = QDateTime::currentMSecsSinceEpoch(); });
    if (throughXdgOpen) {
        registerDesktopEntry(root, environment);
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral("xdg-open"), arguments);
    } else {
        program.start(programPath, arguments);
    }
    QVERIFY2(program.waitForStarted(5000), qPrintable(program.errorString()));
    const qint64 startedPid = program.processId();
    const bool ended = QTest::qWaitFor([&] { return exitedMs != 0; }, 30000);
    if (!ended) {
        program.kill();
        program.waitForFinished(5000);
    }
    const QByteArray standardError = program.readAllStandardError();
    const QString logPath = root.filePath(QStringLiteral("config/VELQA/logs/Selvarine Client.log"));
    if (!ended) {
        QStringList what;
        for (const TestRequest &request : broker.requests())
            what.append(QString::fromUtf8(request.method + ' ' + request.target));
        const QList<LogLine> lines = readLog(logPath);
        for (const LogLine &line : lines.mid(qMax(0, lines.size() - 40)))
            what.append(line.text);
        QFAIL(qPrintable("the client did not end; broker and log:\n" + what.join('\n') + '\n'
                         + QString::fromUtf8(standardError)));
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, standardError.constData());

    // ---- what the broker was asked
    const QString host = QHostInfo::localHostName();
    const QString query = QStringLiteral("?hostname=%1&version=%2").arg(host, Version);
    QStringList expected;
    if (link) {
        expected = QStringList{"GET /broker/api/discover",
                               "GET /broker/api/client/v6.1/preconnectionInfo/T-9" + query
                                   + "&full_data=1",
                               "GET /broker/api/auth/v6.1/settings",
                               "PATCH /broker/api/client/v6.1/component_info/T-9",
                               "GET /broker/api/client/v6.1/connectionInfo/T-9" + query};
    } else {
        expected =
            QStringList{"GET /api/discover",
                        "GET /api/auth/v6.1/settings",
                        "GET /api/auth/v6.1/authenticators",
                        "POST /api/auth/v6.1/legacy/login",
                        "GET /api/client/v6.1/servicesList",
                        "GET /api/client/v6.1/enable/wp-1/tr-2",
                        "GET /api/client/v6.1/preconnectionInfo/T-1" + query + "&full_data=1",
                        "PATCH /api/client/v6.1/component_info/T-1",
                        "GET /api/client/v6.1/connectionInfo/T-1" + query,
                        "POST /api/auth/v6.1/legacy/logout"};
    }
    const QList<TestRequest> requests = broker.requests();
    QStringList seen;
    for (const TestRequest &request : requests)
        seen.append(QString::fromUtf8(request.method + ' ' + request.target));
    QCOMPARE(seen, expected);
    for (const TestRequest &request : requests)
        QVERIFY(!request.target.contains("/any"));
    const auto find = [&requests](const QByteArray &piece) {
        for (const TestRequest &request : requests) {
            if (request.path.contains(piece))
                return request;
        }
        return TestRequest();
    };
    const TestRequest componentInfo = find("/component_info/");
    QCOMPARE(
        QJsonDocument::fromJson(componentInfo.body).object().value("viewer_version").toString(),
        QStringLiteral("7.0.3"));
    if (!link) {
        const TestRequest login = find("/legacy/login");
        QVERIFY(login.body.contains("alice"));
        QVERIFY(login.body.contains(password.toUtf8()));
        QCOMPARE(find("/servicesList").header("X-Auth-Token"), token.toUtf8());
        const TestRequest logout = find("/legacy/logout");
        QCOMPARE(logout.body, QByteArray("{}"));
        QCOMPARE(logout.header("X-Auth-Token"), token.toUtf8());
    }

    // ---- the viewer: once for its version, once for the connection
    const QList<FakeViewerRun> runs = viewers->runs(Viewer).mid(viewerRunsBefore);
    QCOMPARE(runs.size(), 2);
    QVERIFY(runs.at(0).isVersionQuery());
    const FakeViewerRun &viewer = runs.at(1);
    QCOMPARE(viewer.argv.mid(2),
             throughXdgOpen ? QStringList() : QStringList{QStringLiteral("--debug")});
    QVERIFY2(QRegularExpression(QStringLiteral("^%1/Selvarine Viewer-[A-Za-z0-9]{6}\\.qvd$")
                                    .arg(QRegularExpression::escape(tmp)))
                 .match(viewer.argv.value(1))
                 .hasMatch(),
             qPrintable(viewer.argv.join(QLatin1Char(' '))));
    QCOMPARE(viewer.files.size(), 1);
    QCOMPARE(viewer.files.at(0).mode & 0777, 0600);
    QVERIFY(viewer.files.at(0).data.startsWith("slvn_viewer_data="));
    QCOMPARE(viewer.decoded.size(), 1);
    QVERIFY2(viewer.decoded.at(0).error.isEmpty(), qPrintable(viewer.decoded.at(0).error));
    const QByteArray clear = viewer.decoded.at(0).payload;
    for (const QByteArray &piece :
         {QByteArray("[virt-viewer]"), QByteArray("type=spice"), QByteArray("host=10.0.0.5"),
          QByteArray("port=5900"), "password=" + connectionPassword.toUtf8()})
        QVERIFY2(clear.contains(piece), piece.constData());

    // ---- quitting on time, without a peer
    const qint64 from = link ? viewer.startMs : find("/legacy/logout").arrival.toMSecsSinceEpoch();
    const qint64 after = exitedMs - from;
    QVERIFY2(after >= 1800 && after <= 3000, qPrintable(QString::number(after)));
    QVERIFY(QDir(tmp)
                .entryList({QStringLiteral("qtsingleapp-*")}, QDir::AllEntries | QDir::Hidden)
                .isEmpty());

    // ---- the log
    // the lines of this client: xdg-open's child, or the program itself
    const QList<LogLine> lines = readLog(logPath);
    qint64 pid = 0;
    for (const LogLine &line : lines) {
        if (line.text.contains(QLatin1String("Starting: Selvarine Client")))
            pid = line.pid;
    }
    if (!throughXdgOpen)
        QCOMPARE(pid, startedPid);
    QStringList log;
    for (const LogLine &line : lines) {
        if (line.pid == pid)
            log.append(line.text);
    }
    QVERIFY(!log.isEmpty());
    QCOMPARE(log.first(), "[INFO] Starting: Selvarine Client, version: " + Version);
    QCOMPARE(log.last(), "[INFO] Exiting: Selvarine Client, version: " + Version + ", with code 0");
    const auto has = [&log](const QString &text) {
        for (const QString &line : log) {
            if (line.contains(text))
                return true;
        }
        return false;
    };
    QStringList wanted{"ZeroMQ version " + zmqVersion(),
                       "Settings file: ", "Log file path: ", "SSL errors will be ignored",
                       QStringLiteral("STARTED [PID:%1]").arg(viewer.pid)};
    if (!throughXdgOpen)
        wanted << "Debug mode enabled";
    if (link)
        wanted << "daass use API: 6.1";
    for (const QString &text : wanted)
        QVERIFY2(has(text), qPrintable(text));
    // Qt's own warnings: "QWidget::...", "qt.qpa...: ...", "Warning: ..." and the like
    static const QRegularExpression qtWarning(QStringLiteral(
        "(^|\\n)(Q[A-Za-z]+::|qt\\.[a-z.]+:|Qt:|QWARN|Warning:|Cannot |Could not )"));
    QVERIFY2(!qtWarning.match(QString::fromUtf8(standardError)).hasMatch(),
             standardError.constData());

    // ---- no secret in the log or the settings
    QFile logFile(logPath);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QByteArray logText = logFile.readAll();
    QFile settingsFile(settingsPath);
    QVERIFY(settingsFile.open(QIODevice::ReadOnly));
    const QByteArray settingsText = settingsFile.readAll();
    for (const QString &secret : {password, token, connectionPassword}) {
        QVERIFY2(!logText.contains(secret.toUtf8()), qPrintable("in the log: " + secret));
        QVERIFY2(!settingsText.contains(secret.toUtf8()), qPrintable("in the settings: " + secret));
    }
    QSettings settings(settingsPath, QSettings::IniFormat);
    QCOMPARE(settings.childGroups(), QStringList({"Global"}));
}

QTEST_MAIN(TestClientEndToEnd)
#include "tst_clientendtoend.moc"
