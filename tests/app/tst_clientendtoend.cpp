#include "brokerpacking.h"
#include "fakeviewers.h"
#include "installedclient.h"
#include "testbrokerprocess.h"
#include "testdnsresponder.h"

#include <QDateTime>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <memory>

#include <signal.h>

// The client as a user runs it, from end to end: the installed program (the CTest fixture's
// installation, registered as the handler of workplace links) as a process of its own with a
// home, configuration and temporary folder of its own, in a private D-Bus session on a private X
// server, against the program test-broker over HTTPS; it logs in, opens a workplace by name or
// from a workplace link, starts the viewer ("Selvarine Viewer", the fake viewer program first on
// PATH) with its enciphered connection file, and quits on time. Every row reads what the broker
// recorded, what the viewer recorded, the log and the settings file, and looks for the secrets of
// the run in both.
//
// The client looks for its viewer beside itself before PATH, and the installation holds the own
// viewer there; CTest runs this test in a mount namespace of its own in which a file that is not
// a program lies over it (tests/app/CMakeLists.txt), so that the fake viewer answers. The
// namespace's resolver asks only the test's own DNS responder, for the network's search domain
// "corp.test".

namespace {

const QString Version = QStringLiteral("7.0.2.26257");
const QString Viewer = QStringLiteral("Selvarine Viewer");

// A log line: its process id, its time (wall clock, milliseconds) and its text after the prefix.
struct LogLine
{
    qint64 pid = 0;
    qint64 ms = 0;
    QString text;
};

QList<LogLine> readLog(const QString &path)
{
    static const QRegularExpression prefix(QStringLiteral(
        "^\\[(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}) ([+-])(\\d\\d)(\\d\\d)\\] "
        "\\[PID:(\\d+)\\] "));
    QList<LogLine> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = prefix.match(line);
        if (match.hasMatch()) {
            // local time with its offset from UTC
            QDateTime local =
                QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
            local.setTimeSpec(Qt::UTC);
            const int offsetS = (match.captured(3).toInt() * 60 + match.captured(4).toInt()) * 60
                                * (match.captured(2) == QLatin1String("-") ? -1 : 1);
            lines.append({match.captured(5).toLongLong(),
                          local.toMSecsSinceEpoch() - qint64(offsetS) * 1000,
                          line.mid(match.capturedLength())});
        } else if (!lines.isEmpty() && !line.isEmpty()) {
            lines.last().text += QLatin1Char('\n') + line;
        }
    }
    return lines;
}

QString zmqVersion()
{
    QProcess pkgConfig;
    pkgConfig.start(QStringLiteral("pkg-config"), {"--modversion", "libzmq"});
    if (!pkgConfig.waitForFinished(10000))
        return QString();
    return QString::fromUtf8(pkgConfig.readAllStandardOutput()).trimmed();
}

// One request as the broker recorded it.
struct Recorded
{
    QJsonObject record;

    QString line() const
    {
        return record.value(QLatin1String("method")).toString() + QLatin1Char(' ')
               + record.value(QLatin1String("target")).toString();
    }
    QString path() const { return record.value(QLatin1String("path")).toString(); }
    QByteArray body() const { return record.value(QLatin1String("body")).toString().toUtf8(); }
    qint64 wallMs() const { return qint64(record.value(QLatin1String("wallMs")).toDouble()); }
    QByteArray header(const QString &name) const
    {
        for (const QJsonValue &header : record.value(QLatin1String("headers")).toArray()) {
            const QJsonArray pair = header.toArray();
            if (pair.at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
                return pair.at(1).toString().toUtf8();
        }
        return QByteArray();
    }
};

// The routes of this run's broker, as data for test-broker --script: the authenticator, the
// login with this run's token, the workplace list, the enable and the connection data with this
// run's connection password. Everything else is the "6.1" profile's.
QByteArray brokerScript(const QString &basePath, const QString &token,
                        const QString &connectionPassword)
{
    const QString api = QRegularExpression::escape(basePath) + QStringLiteral("/api/");
    const auto route = [&api](const char *method, const QString &path, const QVariant &json) {
        return QVariantMap{
            {"method", method}, {"pattern", api + path}, {"reply", QVariantMap{{"json", json}}}};
    };
    const QVariantMap group{{"id", "g"}, {"name", "G"}, {"priority", 1}};
    const QVariantList workplaces{
        QVariantMap{{"id", "wp-0"}, {"name", "desk 1"}, {"group", group}},
        QVariantMap{
            {"id", "wp-1"},
            {"name", "Desk 1"},
            {"group", group},
            {"api_version", "6.1"},
            {"transports",
             QVariantList{
                 QVariantMap{{"id", "tr-1"}, {"name", "RDP"}, {"type", "RDPTransport"}},
                 QVariantMap{{"id", "tr-2"}, {"name", "SPICE"}, {"type", "SLVNSPICETransport"}}}}}};
    const QVariantList routes{
        route("GET", "auth/v6\\.1/settings",
              QVariantMap{{"clientKeepUserPassword", true},
                          {"clientKeepUserLogin", true},
                          {"clientUsePasswordWorkplaceAccess", true}}),
        route("GET", "auth/v6\\.1/authenticators",
              QVariantList{QVariantMap{{"authId", 1},
                                       {"auth", "Local"},
                                       {"authSmallName", "L"},
                                       {"type", "Ldap"},
                                       {"domain_name", "CORP"}}}),
        route("POST", "auth/v6\\.1/legacy/login",
              QVariantMap{{"result", "ok"}, {"token", token}, {"suid", "G-1"}}),
        route("GET", "client/v6\\.1/servicesList", workplaces),
        route("GET", "client/v6\\.1/enable/[^/]+/[^/]+",
              QVariantMap{{"ticket", "T-1"}, {"scrambler", "S-1"}}),
        route("GET", "client/v6\\.1/preconnectionInfo/[^/]+",
              QVariantMap{
                  {"protocol", "SLVNSPICETransport"},
                  {"connection_info", QVariantMap{{"user", QVariantMap{{"name", "alice"}}}}}}),
        route("GET", "client/v6\\.1/connectionInfo/[^/]+",
              QVariantMap{
                  {"host", "10.0.0.5"},
                  {"port", "5900"},
                  {"transport", "SLVNSPICETransport"},
                  {"transportParams", QVariantMap{{"connectionPassword", connectionPassword}}}}),
    };
    return QJsonDocument::fromVariant(QVariantMap{{"routes", routes}}).toJson();
}

// The routes of a broker that opens the workplace of the link "/T-9/S-9" with a transport script
// naming `program`, whose connection file is `file`. Everything else is the "6.1" profile's.
QByteArray scriptBrokerRoutes(const QString &program, const QByteArray &file)
{
    const QString packed =
        packForBroker("import tools\nexecutable = tools.findApp('" + program.toUtf8()
                      + "')\nimport os\ntheFile = '''" + file + "'''\nos.unlink(theFile)\n");
    if (packed.isEmpty())
        return QByteArray();
    const auto route = [](const char *pattern, const QVariantMap &json) {
        return QVariantMap{
            {"method", "GET"}, {"pattern", pattern}, {"reply", QVariantMap{{"json", json}}}};
    };
    const QVariantList routes{
        route("/api/auth/v[^/]+/settings",
              QVariantMap{{"clientKeepUserPassword", false},
                          {"clientKeepUserLogin", true},
                          {"clientUsePasswordWorkplaceAccess", false}}),
        route("/api/client/v[^/]+/preconnectionInfo/[^/]+",
              QVariantMap{{"protocol", "SPICETransport"}}),
        route("/rest/client/T-9/S-9", QVariantMap{{"result", packed}}),
    };
    return QJsonDocument::fromVariant(QVariantMap{{"routes", routes}}).toJson();
}

// Starts `broker` with the options and `routes` as its script, kept in `folder` while the broker
// runs; an empty text, or what went wrong.
QString startBroker(TestBrokerProcess &broker, const QTemporaryDir &folder,
                    const QStringList &options, const QByteArray &routes,
                    const QProcessEnvironment &environment)
{
    const QString path = folder.filePath(QStringLiteral("routes.json"));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly) || script.write(routes) != routes.size())
        return QStringLiteral("cannot write ") + path;
    script.close();
    if (!broker.start(options + QStringList{QStringLiteral("--script"), path}, environment))
        return broker.errorString();
    return QString();
}

// Starts `broker` with the routes of a transport script that names `program` on `file`, kept in
// `folder` while the broker runs; an empty text, or what went wrong.
QString startScriptBroker(TestBrokerProcess &broker, const QTemporaryDir &folder,
                          const QString &program, const QByteArray &file,
                          const QProcessEnvironment &environment)
{
    const QByteArray routes = scriptBrokerRoutes(program, file);
    if (routes.isEmpty())
        return QStringLiteral("this test needs the bzip2 tool");
    return startBroker(broker, folder, {"--profile", "6.1"}, routes, environment);
}

// What the client asks before a broker the user has not chosen hears anything: for a link's
// broker and for one the network's DNS names.
QByteArray linkQuestion(const QString &origin)
{
    return "A link asks to open a workplace of the broker " + origin.toUtf8() + ".";
}

QByteArray dnsQuestion(const QString &origin)
{
    return "The broker " + origin.toUtf8() + " was found in the network's DNS.";
}

// Waits until the client asks the question whether `origin` may be reached and answers with the
// keys, as a user would; false when no question came.
bool answerBrokerQuestion(const InstalledClient &client, const QString &origin,
                          const QByteArray &question, const QStringList &keys)
{
    const QByteArray shown = "text[" + question + "]";
    QStringList windows;
    if (!QTest::qWaitFor(
            [&] {
                return client.log().contains(shown)
                       && !(windows = client.windowsNamed(QRegularExpression::escape(origin)))
                               .isEmpty();
            },
            60000))
        return false;
    for (const QString &key : keys) {
        if (!client.pressKey(windows.first(), key))
            return false;
    }
    return true;
}

// What `broker` heard, a line a request.
QStringList brokerLines(const TestBrokerProcess &broker)
{
    QStringList lines;
    for (const QJsonObject &record : broker.records())
        lines.append(Recorded{record}.line());
    return lines;
}

// The middle of the Connect button of the first server card on the screen, in the light theme,
// or a null point: the first row of the button's fill (under its border) as wide as a card, and
// half the button's height below it.
QPoint serverCardConnectButton(const QImage &screen)
{
    constexpr int CardButtonMinWidth = 400;
    constexpr int ButtonHalfHeight = 24;
    const auto fill = [](QRgb pixel) {
        return qAbs(qRed(pixel) - 0xe6) <= 6 && qAbs(qGreen(pixel) - 0xee) <= 6
               && qAbs(qBlue(pixel) - 0xf5) <= 6;
    };
    const QList<QRect> runs = InstalledClient::colourRuns(screen, fill, CardButtonMinWidth);
    if (!runs.isEmpty())
        return QPoint(runs.first().center().x(), runs.first().y() + ButtonHalfHeight);
    return QPoint();
}

} // namespace

class TestClientEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void run_data();
    void run();
    void scriptLink_data();
    void scriptLink();
    void unknownBrokerLink_data();
    void unknownBrokerLink();
    void brokerFromDns_data();
    void brokerFromDns();

private:
    std::unique_ptr<FakeViewers> viewers;
    TestDnsResponder dns;
};

void TestClientEndToEnd::initTestCase()
{
    const QString ownViewer = InstalledClient::prefix() + QStringLiteral("/bin/") + Viewer;
    QVERIFY2(!QFileInfo(ownViewer).isExecutable(),
             qPrintable(QStringLiteral("the own viewer %1 beside the installed client is in the "
                                       "way of the fake one: run the test through CTest, which "
                                       "covers it in the test's own namespace")
                            .arg(ownViewer)));
    for (const char *tool :
         {"xdg-open", "xdg-mime", "update-desktop-database", "xdotool", "import"})
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing (scripts/packages.txt)").arg(tool)));
    viewers.reset(new FakeViewers);
    QVERIFY2(viewers->isValid(), qPrintable("no fake viewer: " + viewers->errorString()));
    QVERIFY(!viewers->install(Viewer).isEmpty());
    QVERIFY(viewers->setVersionOutput(Viewer, "7.0.3\n"));
    QVERIFY2(!zmqVersion().isEmpty(), "pkg-config does not know libzmq");
    QFile resolv(QStringLiteral("/etc/resolv.conf"));
    QVERIFY(resolv.open(QIODevice::ReadOnly));
    QVERIFY2(resolv.readAll().startsWith("nameserver 127.0.0.1\nsearch corp.test\n"),
             "the test's namespace must have its own resolv.conf; the test never asks a real "
             "resolver");
    QVERIFY2(dns.start(), qPrintable(dns.errorString()));
}

void TestClientEndToEnd::cleanup()
{
    dns.clear();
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
    const QString password = "PW-" + uuid;
    const QString token = "TOK-" + uuid;
    const QString connectionPassword = "CP-" + uuid;

    // a world of its own for every row: folders, X server, session bus, the link registration
    InstalledClient client;
    QVERIFY2(client.start(), qPrintable(client.errorString()));
    QByteArray registration;
    QVERIFY2(client.registerClient(&registration), registration.constData());
    const QString tmp = client.folder(QStringLiteral("tmp"));

    const QString base = link ? QStringLiteral("/broker") : QString();
    QTemporaryDir scriptDir;
    QVERIFY(scriptDir.isValid());
    TestBrokerProcess broker;
    QStringList brokerOptions{"--profile", "6.1", "--tls"};
    if (link)
        brokerOptions << "--base-path" << base;
    const QString brokerError =
        startBroker(broker, scriptDir, brokerOptions, brokerScript(base, token, connectionPassword),
                    client.environment());
    QVERIFY2(brokerError.isEmpty(), qPrintable(brokerError));

    const int port = broker.url().port();
    // the user has chosen the link's broker before
    const QByteArray trusted =
        link ? "TrustedLinkBrokers=https://127.0.0.1:" + QByteArray::number(port) + "\n"
             : QByteArray();
    QVERIFY(client.seedSettings("[Global]\nignoreSslErrors=true\nNotSecureWarning=false\n"
                                "SecureStorage=false\n"
                                + trusted));
    QProcessEnvironment environment = client.environment();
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
    program.start(throughXdgOpen ? QStringLiteral("xdg-open") : InstalledClient::program(),
                  arguments);
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    const qint64 startedPid = program.processId();
    const bool ended = program.waitForFinished(90000);
    if (!ended) {
        program.kill();
        program.waitForFinished(5000);
    }
    const QByteArray standardError = program.readAllStandardError();
    QVERIFY2(broker.stop(), broker.output().constData());
    bool recordComplete = false;
    QList<Recorded> requests;
    for (const QJsonObject &record : broker.records(&recordComplete))
        requests.append({record});
    QVERIFY2(recordComplete, qPrintable(broker.recordPath()));
    if (!ended) {
        QStringList what;
        for (const Recorded &request : requests)
            what.append(request.line());
        const QList<LogLine> lines = readLog(client.logPath());
        for (const LogLine &line : lines.mid(qMax(0, lines.size() - 40)))
            what.append(line.text);
        QFAIL(qPrintable("the client did not end; broker and log:\n" + what.join('\n') + '\n'
                         + QString::fromUtf8(standardError)));
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, standardError.constData());

    // ---- what the broker recorded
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
    QStringList seen;
    for (const Recorded &request : requests)
        seen.append(request.line());
    QCOMPARE(seen, expected);
    for (const QString &line : seen)
        QVERIFY2(!line.contains(QLatin1String("/any")), qPrintable(line));
    const auto find = [&requests](const QString &piece) {
        for (const Recorded &request : requests) {
            if (request.path().contains(piece))
                return request;
        }
        return Recorded();
    };
    QCOMPARE(QJsonDocument::fromJson(find("/component_info/").body())
                 .object()
                 .value("viewer_version")
                 .toString(),
             QStringLiteral("7.0.3"));
    const Recorded logout = find("/legacy/logout");
    if (!link) {
        const Recorded login = find("/legacy/login");
        QVERIFY(login.body().contains("alice"));
        QVERIFY(login.body().contains(password.toUtf8()));
        QCOMPARE(find("/servicesList").header("X-Auth-Token"), token.toUtf8());
        QCOMPARE(logout.body(), QByteArray("{}"));
        QCOMPARE(logout.header("X-Auth-Token"), token.toUtf8());
    }

    // ---- the viewer: once for its version, once for the connection
    const QList<FakeViewerRun> runs = viewers->runs(Viewer).mid(viewerRunsBefore);
    QCOMPARE(runs.size(), 2);
    QVERIFY(runs.at(0).isVersionQuery());
    const FakeViewerRun &viewer = runs.at(1);
    QCOMPARE(viewer.argv.value(0), viewers->binDir() + QLatin1Char('/') + Viewer);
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

    // ---- the log: the lines of this client (xdg-open's child, or the program itself)
    const QList<LogLine> lines = readLog(client.logPath());
    qint64 pid = 0;
    for (const LogLine &line : lines) {
        if (line.text.contains(QLatin1String("Starting: Selvarine Client")))
            pid = line.pid;
    }
    QVERIFY2(pid > 0, client.log().constData());
    if (throughXdgOpen)
        QVERIFY2(::kill(pid_t(pid), 0) != 0, "xdg-open returned before the client had quit");
    else
        QCOMPARE(pid, startedPid);
    QList<LogLine> own;
    QStringList log;
    for (const LogLine &line : lines) {
        if (line.pid == pid) {
            own.append(line);
            log.append(line.text);
        }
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

    // ---- quitting on time, without a peer. Every time here is one a program recorded itself,
    // not when this test saw it. The delay counts from a moment with two records: the one the row
    // names (the logout's arrival at the broker, the viewer's own start) and the client's log line
    // of it (the logout starting, the viewer started). On a busy machine either may lag the
    // other; the earlier one bounds the delay from below, the later one from above.
    const QString momentLine = link ? QStringLiteral("STARTED [PID:%1]").arg(viewer.pid)
                                    : QStringLiteral("TaskRequestLogout(");
    qint64 logged = 0;
    for (const LogLine &line : own) {
        if (line.text.contains(momentLine)) {
            logged = line.ms;
            break;
        }
    }
    const qint64 recorded = link ? viewer.startMs : logout.wallMs();
    QVERIFY2(logged > 0 && recorded > 0, qPrintable(momentLine));
    const qint64 exited = own.last().ms;
    const qint64 longest = exited - qMin(logged, recorded);
    const qint64 shortest = exited - qMax(logged, recorded);
    QVERIFY2(longest >= 1800 && shortest <= 3000,
             qPrintable(QStringLiteral("quit %1 to %2 ms later").arg(shortest).arg(longest)));
    // It took no part in the single-instance check, whose names live in the system's temporary
    // folder, the test namespace's own.
    QVERIFY(QDir(QStringLiteral("/tmp"))
                .entryList({QStringLiteral("qtsingleapp-*")}, QDir::AllEntries | QDir::Hidden)
                .isEmpty());

    // ---- no secret in the log or the settings
    const QByteArray logText = client.log();
    QFile settingsFile(client.settingsPath());
    QVERIFY(settingsFile.open(QIODevice::ReadOnly));
    const QByteArray settingsText = settingsFile.readAll();
    for (const QString &secret : {password, token, connectionPassword}) {
        QVERIFY2(!logText.contains(secret.toUtf8()), qPrintable("in the log: " + secret));
        QVERIFY2(!settingsText.contains(secret.toUtf8()), qPrintable("in the settings: " + secret));
    }
    QSettings settings(client.settingsPath(), QSettings::IniFormat);
    QCOMPARE(settings.childGroups(), QStringList({"Global"}));
}

void TestClientEndToEnd::scriptLink_data()
{
    QTest::addColumn<QString>("program");
    // what answers to the name on PATH: "stand-in" the fake viewer, which records a run;
    // "wrapper" a script for /bin/sh that runs its file as shell code; "system" the system's own
    QTest::addColumn<QString>("kind");
    // the user's "TransportScriptViewers"; none when empty
    QTest::addColumn<QByteArray>("listed");
    QTest::addColumn<bool>("started");

    QTest::newRow("a shell") << "sh"
                             << "system" << QByteArray() << false;
    // programs of a desktop machine that run or plant what the file says, none on the refusal
    // list: only the list of what may run keeps them out
    for (const char *name :
         {"rexx", "regina", "lli", "bats", "unshar", "openvpn", "uudecode", "lesskey"})
        QTest::newRow(name) << name << "stand-in" << QByteArray("site-viewer") << false;
    QTest::newRow("a wrapper for /bin/sh under a build tool's name")
        << "x86_64-linux-gnu-qmake"
        << "wrapper" << QByteArray() << false;
    QTest::newRow("a viewer the client knows") << "remote-viewer"
                                               << "stand-in" << QByteArray() << true;
    QTest::newRow("a viewer the user lists") << "site-viewer"
                                             << "stand-in" << QByteArray("site-viewer") << true;
    QTest::newRow("an interpreter the user lists")
        << "lua5.4"
        << "stand-in" << QByteArray("site-viewer, lua5.4") << false;
}

// A workplace link as any web page may offer it (plain HTTP, through xdg-open), to a broker the
// user has saved: the broker's transport script names the program, and its connection file is a
// program for a shell. Only a viewer the client knows or one the user lists starts; any other
// name, and an interpreter even when listed, is refused with the parsing error before the file
// is written, and nothing runs.
void TestClientEndToEnd::scriptLink()
{
    QFETCH(QString, program);
    QFETCH(QString, kind);
    QFETCH(QByteArray, listed);
    QFETCH(bool, started);

    InstalledClient client;
    QVERIFY2(client.start(), qPrintable(client.errorString()));
    QByteArray registration;
    QVERIFY2(client.registerClient(&registration), registration.constData());
    const QString tmp = client.folder(QStringLiteral("tmp"));
    const QString marker = client.folder(QStringLiteral("home")) + QStringLiteral("/marker");
    const QByteArray file = "touch '" + QFile::encodeName(marker) + "'\n";
    if (kind == QLatin1String("stand-in")) {
        QVERIFY(!viewers->install(program).isEmpty());
    } else if (kind == QLatin1String("wrapper")) {
        QFile wrapper(viewers->binDir() + QLatin1Char('/') + program);
        QVERIFY(wrapper.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(wrapper.write("#!/bin/sh\n. \"$1\"\n") > 0);
        wrapper.close();
        QVERIFY(wrapper.setPermissions(wrapper.permissions() | QFileDevice::ExeOwner));
    }

    QTemporaryDir scriptDir;
    QVERIFY(scriptDir.isValid());
    TestBrokerProcess broker;
    const QString brokerError =
        startScriptBroker(broker, scriptDir, program, file, client.environment());
    QVERIFY2(brokerError.isEmpty(), qPrintable(brokerError));
    QByteArray settings = "[Global]\n";
    if (!listed.isEmpty())
        settings += "TransportScriptViewers=" + listed + "\n";
    settings += "[Servers]\nsaved\\Url=127.0.0.1\nsaved\\Scheme=http\nsaved\\Port="
                + QByteArray::number(broker.url().port()) + "\n";
    QVERIFY(client.seedSettings(settings));

    const int runsBefore = viewers->runs(program).size();
    QProcess open;
    open.setProcessEnvironment(client.environment());
    open.setProcessChannelMode(QProcess::MergedChannels);
    open.start(QStringLiteral("xdg-open"),
               {QStringLiteral("daas://127.0.0.1:%1/T-9/S-9").arg(broker.url().port())});
    QVERIFY2(open.waitForStarted(10000), qPrintable(open.errorString()));
    if (started) {
        QVERIFY2(viewers->waitForRuns(runsBefore + 1, program, 60000), client.log().constData());
        const FakeViewerRun run = viewers->runs(program).at(runsBefore);
        QCOMPARE(run.files.size(), 1);
        QCOMPARE(run.files.first().data, file);
    } else {
        const QByteArray refusal = "Refused viewer program [" + program.toUtf8() + "]";
        QTRY_VERIFY2_WITH_TIMEOUT(client.log().contains(refusal), client.log().constData(), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(client.log().contains(", text[Data parsing error.], {[OK]"),
                                  client.log().constData(), 10000);
        QStringList windows;
        QTRY_VERIFY_WITH_TIMEOUT(!(windows = client.visibleWindows()).isEmpty(), 10000);
        QVERIFY(client.pressKey(windows.first(), QStringLiteral("Return")));
    }
    const bool ended = open.waitForFinished(60000);
    if (!ended) {
        open.kill();
        open.waitForFinished(5000);
        client.closeWindows();
    }
    QVERIFY2(ended, client.log().constData());
    QVERIFY2(broker.stop(), broker.output().constData());
    QStringList seen;
    for (const QJsonObject &record : broker.records())
        seen.append(Recorded{record}.line());
    QVERIFY2(!seen.filter(QRegularExpression(QStringLiteral("^GET /rest/client/T-9/S-9(\\?|$)")))
                  .isEmpty(),
             qPrintable(seen.join('\n')));

    const QByteArray log = client.log();
    const QStringList written =
        QDir(tmp).entryList({program + QStringLiteral("-*")}, QDir::Files | QDir::Hidden);
    if (started) {
        QCOMPARE(written.size(), 1);
        return;
    }
    const QByteArray refusal = "Refused viewer program [" + program.toUtf8() + "]";
    QVERIFY2(log.contains(refusal), log.constData());
    // the log tells the user which setting would let a viewer of the site's own through
    QVERIFY2(log.contains("\"Global/TransportScriptViewers\""), log.constData());
    QVERIFY2(!log.contains("STARTED"), log.constData());
    QCOMPARE(written, QStringList());
    QVERIFY(!QFileInfo::exists(marker));
    QCOMPARE(viewers->runs(program).size(), runsBefore);
}

void TestClientEndToEnd::unknownBrokerLink_data()
{
    QTest::addColumn<QByteArray>("settings");
    // what the user types into the question; none: no question is expected
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<bool>("kept");
    const QByteArray fresh;
    QTest::newRow("Return: Cancel, the default")
        << fresh << QStringList{"Return"} << false << false;
    QTest::newRow("Escape") << fresh << QStringList{"Escape"} << false << false;
    QTest::newRow("Connect") << fresh << QStringList{"alt+c"} << true << false;
    QTest::newRow("Connect, the broker kept")
        << fresh << QStringList{"alt+o", "alt+c"} << true << true;
    // "{port}": the broker's
    QTest::newRow("a saved server, spelled otherwise")
        << QByteArray("[Servers]\nsaved\\Url=127.0.0.1/vdi\nsaved\\Scheme=HTTP\n"
                      "saved\\Port={port}\n")
        << QStringList() << true << false;
    QTest::newRow("a broker the site listed")
        << QByteArray("[Global]\nTrustedLinkBrokers=https://other.example, "
                      "HTTP://127.0.0.1:{port}/\n")
        << QStringList() << true << false;
}

// A link to a broker the user has not chosen (plain HTTP, as any web page may offer one) reaches
// nothing before the user says Connect; Cancel ends the process with nothing sent. The check box
// keeps the broker, whose next link asks nothing, and neither does a link to a saved server or to
// a broker the site listed.
void TestClientEndToEnd::unknownBrokerLink()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, keys);
    QFETCH(bool, connects);
    QFETCH(bool, kept);

    InstalledClient client;
    QVERIFY2(client.start(), qPrintable(client.errorString()));
    // a viewer the client knows, so that the transport script's program starts
    const QString viewer = QStringLiteral("remote-viewer");
    QVERIFY(!viewers->install(viewer).isEmpty());
    QTemporaryDir scriptDir;
    QVERIFY(scriptDir.isValid());
    TestBrokerProcess broker;
    const QString brokerError =
        startScriptBroker(broker, scriptDir, viewer, "viewer file\n", client.environment());
    QVERIFY2(brokerError.isEmpty(), qPrintable(brokerError));
    const QByteArray port = QByteArray::number(broker.url().port());
    if (!settings.isEmpty())
        QVERIFY(client.seedSettings(settings.replace("{port}", port)));
    const QString origin = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(port);
    const QString link = QStringLiteral("daas://127.0.0.1:%1/T-9/S-9").arg(broker.url().port());

    const QByteArray question = linkQuestion(origin);
    const auto openLink = [&](const QStringList &answer, bool connected) {
        const int runsBefore = viewers->runs(viewer).size();
        const int questionsBefore = client.log().count(question);
        const int recordsBefore = broker.records().size();
        QProcess program;
        program.setProcessEnvironment(client.environment());
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(InstalledClient::program(), {link});
        QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
        if (!answer.isEmpty()) {
            QVERIFY2(QTest::qWaitFor([&] { return client.log().count(question) > questionsBefore; },
                                     60000),
                     client.log().constData());
            QVERIFY2(answerBrokerQuestion(client, origin, question, {}), client.log().constData());
            // the question is up, and the broker has heard nothing of this link
            bool complete = false;
            QCOMPARE(broker.records(&complete).size(), recordsBefore);
            QVERIFY(complete);
            QVERIFY2(answerBrokerQuestion(client, origin, question, answer),
                     client.log().constData());
        }
        const bool ended = program.waitForFinished(60000);
        if (!ended) {
            program.kill();
            program.waitForFinished(5000);
            client.closeWindows();
        }
        QVERIFY2(ended, client.log().constData());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(client.log().count(question) - questionsBefore, answer.isEmpty() ? 0 : 1);
        bool complete = false;
        const int reached = broker.records(&complete).size() - recordsBefore;
        QVERIFY(complete);
        if (connected) {
            QVERIFY2(viewers->waitForRuns(runsBefore + 1, viewer, 30000), client.log().constData());
            QVERIFY(reached > 0);
        } else {
            QCOMPARE(viewers->runs(viewer).size(), runsBefore);
            QCOMPARE(reached, 0);
        }
    };

    openLink(keys, connects);
    if (QTest::currentTestFailed())
        return;
    QSettings file(client.settingsPath(), QSettings::IniFormat);
    const QStringList trusted =
        file.value(QStringLiteral("Global/TrustedLinkBrokers")).toStringList();
    if (kept)
        QCOMPARE(trusted, QStringList{origin});
    else if (settings.isEmpty())
        QCOMPARE(trusted, QStringList());

    // the next link to the same broker: asked again unless the broker was kept or known
    if (kept || keys.isEmpty())
        openLink(QStringList(), true);
    else if (connects)
        openLink({QStringLiteral("Escape")}, false);
    QVERIFY2(broker.stop(), broker.output().constData());
}

void TestClientEndToEnd::brokerFromDns_data()
{
    // the user's further "Global" settings; "{port}": the port of the broker DNS names
    QTest::addColumn<QByteArray>("global");
    // what the user types into the question; none: no question is expected
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<bool>("connects");
    QTest::newRow("Return: Cancel, the default") << QByteArray() << QStringList{"Return"} << false;
    QTest::newRow("Connect") << QByteArray() << QStringList{"alt+c"} << true;
    QTest::newRow("a broker the user trusts")
        << QByteArray("TrustedLinkBrokers=http://127.0.0.1:{port}\n") << QStringList() << true;
}

// The client started from the menu, with no server named, on a network whose DNS names a broker
// (plain HTTP, as any network may): the user and a password in the environment, as a site's menu
// entry gives them, and one saved server of the user's own elsewhere. The broker hears nothing,
// the password least of all, before the user says Connect; Cancel opens the window with the
// saved server, which the user can go on with. A broker the user trusts asks nothing.
void TestClientEndToEnd::brokerFromDns()
{
    QFETCH(QByteArray, global);
    QFETCH(QStringList, keys);
    QFETCH(bool, connects);
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString password = "PW-" + uuid;

    InstalledClient client;
    QVERIFY2(client.start(), qPrintable(client.errorString()));
    QTemporaryDir scriptDir;
    QVERIFY(scriptDir.isValid());
    TestBrokerProcess found;
    const QString brokerError =
        startBroker(found, scriptDir, {"--profile", "6.1"},
                    brokerScript(QString(), "TOK-" + uuid, "CP-" + uuid), client.environment());
    QVERIFY2(brokerError.isEmpty(), qPrintable(brokerError));
    // the user's own server, with a road of its own to its login
    QTemporaryDir savedScriptDir;
    QVERIFY(savedScriptDir.isValid());
    TestBrokerProcess saved;
    const QString savedError =
        startBroker(saved, savedScriptDir, {"--profile", "6.1"},
                    brokerScript(QString(), "TOK-S-" + uuid, "CP-S-" + uuid), client.environment());
    QVERIFY2(savedError.isEmpty(), qPrintable(savedError));
    const QByteArray port = QByteArray::number(found.url().port());
    const QString origin = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(port);
    TestDnsResponder::Entry entry;
    entry.txt = {origin.toUtf8()};
    dns.setEntry(QStringLiteral("daas.corp.test"), entry);
    QVERIFY(
        client.seedSettings("[Global]\nNotSecureWarning=false\nSecureStorage=false\nStyle=light\n"
                            + global.replace("{port}", port)
                            + "[Servers]\nsaved\\Url=127.0.0.1\nsaved\\Scheme=http\nsaved\\Port="
                            + QByteArray::number(saved.url().port()) + "\n"));

    QProcessEnvironment environment = client.environment();
    environment.insert(QStringLiteral("SLVN_USER_AUTH"), QStringLiteral("Local"));
    environment.insert(QStringLiteral("SLVN_USER_NAME"), QStringLiteral("alice"));
    environment.insert(QStringLiteral("SLVN_USER_PASSWORD"), password);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    // as the menu starts it: the desktop entry's command without a link
    program.start(InstalledClient::program(), QStringList());
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    // the client's window stays until the user quits it
    auto end = qScopeGuard([&] {
        program.terminate();
        if (!program.waitForFinished(30000)) {
            program.kill();
            program.waitForFinished(5000);
        }
    });

    const QByteArray question = dnsQuestion(origin);
    if (!keys.isEmpty()) {
        QVERIFY2(answerBrokerQuestion(client, origin, question, {}), client.log().constData());
        // the question is up, and the broker has heard nothing
        bool complete = false;
        QCOMPARE(found.records(&complete).size(), 0);
        QVERIFY(complete);
        QVERIFY2(client.log().contains(", informativeText[This broker is not among your servers, "
                                       "and the connection to it is not encrypted."),
                 client.log().constData());
        QVERIFY2(answerBrokerQuestion(client, origin, question, keys), client.log().constData());
    }
    const auto recorded = [](const TestBrokerProcess &broker, const QString &line) {
        for (const QJsonObject &record : broker.records()) {
            if (Recorded{record}.line() == line)
                return true;
        }
        return false;
    };
    if (connects) {
        QVERIFY2(QTest::qWaitFor(
                     [&] { return recorded(found, "POST /api/auth/v6.1/legacy/login"); }, 60000),
                 client.log().constData());
    } else {
        // the window with the user's own server, whose Connect goes to that server
        QVERIFY2(
            QTest::qWaitFor(
                [&] {
                    return !client.windowsNamed(QStringLiteral("^Selvarine Client - ")).isEmpty();
                },
                60000),
            client.log().constData());
        // the pointer away from the cards, whose buttons change their fill under it
        int moved = -1;
        QVERIFY(client.run(QStringLiteral("xdotool"), {"mousemove", "0", "0"}, &moved, nullptr));
        QCOMPARE(moved, 0);
        QPoint button;
        QVERIFY2(
            QTest::qWaitFor(
                [&] { return !(button = serverCardConnectButton(client.screenshot())).isNull(); },
                60000),
            "no server card on the screen");
        QVERIFY(client.clickAt(button));
        // The saved server asks for the user's credentials instead of taking the environment's,
        // which only the start-up reads; a login it heard would be checked below. (The broker DNS
        // named, had it been reached, says so first.)
        QVERIFY2(
            QTest::qWaitFor(
                [&] {
                    return !found.records().isEmpty()
                           || recorded(saved, "POST /api/auth/v6.1/legacy/login")
                           || (recorded(saved, "GET /api/auth/v6.1/authenticators")
                               && !client.windowsNamed(QStringLiteral("^Server Authentication$"))
                                       .isEmpty());
                },
                60000),
            qPrintable("the saved server heard: " + brokerLines(saved).join(", ")));
        const QStringList reached = brokerLines(found);
        QVERIFY2(reached.isEmpty(),
                 qPrintable("the broker DNS named heard: " + reached.join(", ")));
    }
    QCOMPARE(program.state(), QProcess::Running);
    end.dismiss();
    program.terminate();
    QVERIFY(program.waitForFinished(30000));
    const QByteArray output = program.readAll();
    QVERIFY2(found.stop(), found.output().constData());
    QVERIFY2(saved.stop(), saved.output().constData());

    // DNS named the broker, and the client asked once or not at all
    bool asked = false;
    for (const TestDnsResponder::Query &query : dns.queries())
        asked = asked || query.name == QLatin1String("daas.corp.test");
    QVERIFY(asked);
    const QByteArray log = client.log();
    QCOMPARE(log.count(question), keys.isEmpty() ? 0 : 1);
    bool complete = false;
    const QList<QJsonObject> foundRecords = found.records(&complete);
    QVERIFY(complete);
    if (connects) {
        if (keys.isEmpty())
            QVERIFY2(log.contains("Broker " + origin.toUtf8() + " is a trusted link broker"),
                     log.constData());
        // the environment's user went where the user said
        for (const QJsonObject &record : foundRecords) {
            if (Recorded{record}.path().endsWith(QLatin1String("/legacy/login")))
                QVERIFY(Recorded{record}.body().contains(password.toUtf8()));
        }
    } else {
        QCOMPARE(foundRecords.size(), 0);
        QVERIFY2(log.contains("Broker " + origin.toUtf8() + " found in DNS cancelled"),
                 log.constData());
    }
    // the password nowhere else: not in the log, the output, the settings or a saved server's
    // requests
    QFile settingsFile(client.settingsPath());
    QVERIFY(settingsFile.open(QIODevice::ReadOnly));
    QVERIFY(!settingsFile.readAll().contains(password.toUtf8()));
    QVERIFY2(!log.contains(password.toUtf8()), log.constData());
    QVERIFY2(!output.contains(password.toUtf8()), output.constData());
    for (const QJsonObject &record : saved.records())
        QVERIFY2(!QJsonDocument(record).toJson().contains(password.toUtf8()),
                 qPrintable(Recorded{record}.line()));
}

QTEST_GUILESS_MAIN(TestClientEndToEnd)
#include "tst_clientendtoend.moc"