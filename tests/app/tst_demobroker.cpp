/*
 * Drives a client program against a broker process and judges each run by the requests that the
 * broker recorded and by the client's log. Both belong to the fixture: the setup starts the
 * client's environment, then the broker, then runs the seeding program whose settings file it
 * checks. Records pile up across tests, so a test that runs the client notes their number first
 * and looks only at what came after. The transport name test stands apart, with a broker of its
 * own and a plain HTTP request. The last test stops the shared broker, so tests that need it
 * running have to be declared before it.
 */
#include "brokerprofile.h"
#include "demoprofile.h"
#include "installedclient.h"
#include "selvarinerestapi.h"
#include "testbroker.h"
#include "testbrokerprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QtTest>

// The demo broker as the demo starts it (test-broker --profile demo over HTTPS), against the
// installed client in its workplace-name mode, with the settings the demo's seeding program
// writes. What the client sent is read from the broker's record file.

namespace {

// The record keeps the body as a string, so it is parsed a second time here. A body that is not a
// JSON object gives an empty object, and a later value() on it gives an empty string instead of an
// error.
QJsonObject bodyOf(const QJsonObject &record)
{
    return QJsonDocument::fromJson(record.value(QLatin1String("body")).toString().toUtf8())
        .object();
}

// Headers are stored as an array of [name, value] pairs. Names compare without regard to case, the
// first match wins, and an absent header gives the same empty result as an empty one.
QByteArray headerOf(const QJsonObject &record, const QByteArray &name)
{
    for (const QJsonValue &header : record.value(QLatin1String("headers")).toArray()) {
        const QJsonArray pair = header.toArray();
        if (pair.at(0).toString().toLatin1().compare(name, Qt::CaseInsensitive) == 0)
            return pair.at(1).toString().toLatin1();
    }
    return QByteArray();
}

// The requests whose path ends with `suffix` (or holds `/suffix/`), of one method.
QList<QJsonObject> requestsTo(const QList<QJsonObject> &records, const QByteArray &method,
                              const QString &part)
{
    // The leading slash makes the match cover whole path segments: "login" matches "/a/login" and
    // "/a/login/b", but not "/a/prelogin". The method must match exactly, case included.
    QList<QJsonObject> found;
    for (const QJsonObject &record : records) {
        const QString path = record.value(QLatin1String("path")).toString();
        if (record.value(QLatin1String("method")).toString().toLatin1() == method
            && (path.endsWith(QLatin1Char('/') + part)
                || path.contains(QLatin1Char('/') + part + QLatin1Char('/'))))
            found << record;
    }
    return found;
}

} // namespace

class TestDemoBroker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readyOnce();
    void transportNames_data();
    void transportNames();
    void workplaceName_data();
    void workplaceName();
    void wrongPassword();
    void sigtermLeavesTheRecordComplete();

private:
    // Runs the client in workplace-name mode until the broker has seen `until`, or the client
    // has ended; then ends it.
    void runClient(const QString &workplace, const QString &password,
                   const std::function<bool()> &until);

    InstalledClient client;
    TestBrokerProcess broker;
};

void TestDemoBroker::initTestCase()
{
    QVERIFY2(client.start(), qPrintable(client.errorString()));
    // as scripts/start-demo.sh starts it, without the desktops' ports
    QVERIFY2(broker.start({"--profile", "demo", "--tls", "--port", "0"}),
             qPrintable(broker.errorString()));

    // The -1 keeps a run that never sets an exit code from passing as success. The program's
    // output doubles as the failure message.
    int code = -1;
    QByteArray output;
    QVERIFY2(client.run(QStringLiteral(SLVN_DEMO_SEED_PROGRAM), {}, &code, &output) && code == 0,
             output.constData());
    QCOMPARE(output.trimmed(), client.settingsPath().toUtf8());
    QFile settings(client.settingsPath());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    // The match covers the line breaks too, so the key has to stand directly below its group
    // header; another key between them would fail the check.
    QVERIFY2(settings.readAll().contains("[Global]\nignoreSslErrors=true\n"),
             qPrintable(client.settingsPath()));
}

void TestDemoBroker::readyOnce()
{
    QCOMPARE(broker.output().count("READY "), 1);
    QCOMPARE(broker.url().scheme(), QStringLiteral("https"));
    QCOMPARE(broker.url().host(), QStringLiteral("127.0.0.1"));
    // The setup asked for port 0, which lets the system choose a free one, so the URL has to carry
    // the port really in use. QUrl::port() gives -1 when there is none.
    QVERIFY(broker.url().port() > 0);
}

// Type and name are checked separately because they do not map one to one: SLVNSPICETransport and
// SPICETransport both carry the name SPICE.
void TestDemoBroker::transportNames_data()
{
    QTest::addColumn<QString>("workplace");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("name");
    QTest::newRow("RDP") << "Desk RDP"
                         << "RDPTransport"
                         << "RDP";
    QTest::newRow("SPICE") << "Desk SPICE"
                           << "SLVNSPICETransport"
                           << "SPICE";
    QTest::newRow("VOKA") << "Desk VOKA"
                          << "VOKATransport"
                          << "VOKA";
    QTest::newRow("proxy") << "Desk via proxy"
                           << "WSTRDPTransport"
                           << "WSTRDP";
    QTest::newRow("script") << "Desk by script"
                            << "SPICETransport"
                            << "SPICE";
    QTest::newRow("streaming") << "Streaming desk"
                               << "VendrixDirectTransport"
                               << "Vendrix";
}

// The table's "Protocol" column shows the transport's name: a broker names its transports
// after the protocol, not after the workplace.
void TestDemoBroker::transportNames()
{
    QFETCH(QString, workplace);
    QFETCH(QString, type);
    QFETCH(QString, name);
    TestBroker list;
    QVERIFY2(list.start(), qPrintable(list.errorString()));
    BrokerProfile profile(&list, DemoProfile::Version);
    DemoProfile::install(&profile);
    QUrl url = profile.baseUrl();
    url.setPath(profile.pathOf(SelvarineRestApi::Workplaces));
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    // Declared after the manager so that it is destroyed first; the manager owns its replies and
    // would otherwise delete this one before the pointer does. The timed wait below runs the event
    // loop, which the reply needs to finish.
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);

    QStringList found;
    for (const QJsonValue &entry : QJsonDocument::fromJson(reply->readAll()).array()) {
        const QJsonObject object = entry.toObject();
        if (object.value(QLatin1String("name")).toString() != workplace)
            continue;
        for (const QJsonValue &transport : object.value(QLatin1String("transports")).toArray())
            found << transport.toObject().value(QLatin1String("type")).toString() + " "
                         + transport.toObject().value(QLatin1String("name")).toString();
    }
    // Comparing whole lists also pins the count. "Desk RDP" must give exactly "RDPTransport RDP";
    // an unknown workplace gives an empty list and a second transport gives two entries, and both
    // fail.
    QCOMPARE(found, QStringList{type + " " + name});
}

void TestDemoBroker::runClient(const QString &workplace, const QString &password,
                               const std::function<bool()> &until)
{
    // Text left by an earlier run must not satisfy a condition that searches the log.
    QFile::remove(client.logPath());
    QProcessEnvironment environment = client.environment();
    environment.insert(QStringLiteral("SLVN_USER_PASSWORD"), password);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(InstalledClient::program(),
                  {broker.url().toString(), QStringLiteral("--user-auth"),
                   DemoProfile::Authenticator, QStringLiteral("--user-name"), DemoProfile::User,
                   QStringLiteral("--workplace-name"), workplace});
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    // An early exit of the client also ends the wait with true, so `seen` is false only after 60
    // seconds without either event. Whether the expected requests were made is left to the
    // caller's checks.
    const bool seen =
        QTest::qWaitFor([&] { return until() || program.state() == QProcess::NotRunning; }, 60000);
    // The client gets 10 seconds to end by itself before it is killed, and it has to be gone
    // before the QProcess is destroyed.
    program.terminate();
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished(5000);
    }
    QVERIFY2(seen, client.log().constData());
}

void TestDemoBroker::workplaceName_data()
{
    QTest::addColumn<QString>("workplace");
    QTest::addColumn<QString>("id");
    QTest::newRow("RDP") << "Desk RDP"
                         << "desk-rdp";
    QTest::newRow("streaming") << "Streaming desk"
                               << "desk-stream";
}

void TestDemoBroker::workplaceName()
{
    QFETCH(QString, workplace);
    QFETCH(QString, id);
    // With 5 records before the run and 12 after it, mid(5) gives the 7 of this run.
    const int before = broker.records().size();
    const auto recent = [&] { return broker.records().mid(before); };
    // the road goes on to the viewer, which this test does not provide
    runClient(workplace, DemoProfile::Password, [&] {
        return !requestsTo(recent(), "GET", QStringLiteral("preconnectionInfo")).isEmpty();
    });

    // Taken again after the client has ended, so it also holds requests that arrived after the
    // wait was satisfied.
    const QList<QJsonObject> records = recent();
    const QList<QJsonObject> logins = requestsTo(records, "POST", QStringLiteral("login"));
    QCOMPARE(logins.size(), 1);
    QCOMPARE(bodyOf(logins.first()).value(QLatin1String("username")).toString(), DemoProfile::User);
    QCOMPARE(bodyOf(logins.first()).value(QLatin1String("auth")).toString(),
             DemoProfile::Authenticator);
    // the token of the login's answer opens the list, whose workplace the client found
    const QList<QJsonObject> lists = requestsTo(records, "GET", QStringLiteral("servicesList"));
    // Guards the first() below, which must not be called on an empty list.
    QVERIFY(!lists.isEmpty());
    QCOMPARE(headerOf(lists.first(), "X-Auth-Token"), QByteArray("demo-session-token"));
    const QList<QJsonObject> enables = requestsTo(records, "POST", QStringLiteral("enable_async"));
    QCOMPARE(enables.size(), 1);
    QCOMPARE(bodyOf(enables.first()).value(QLatin1String("service")).toString(), id);
    // a 7.0 broker enables asynchronously: "running" at the creation, "done" at the one poll
    QCOMPARE(requestsTo(records, "GET", QStringLiteral("task-") + id).size(), 1);
    QVERIFY(client.log().contains("Starting the virtual machine."));
}

void TestDemoBroker::wrongPassword()
{
    const int before = broker.records().size();
    // The wait watches the log, not the records, so the checks below see what the client did up to
    // its refusal message and shutdown.
    runClient(QStringLiteral("Desk RDP"), QStringLiteral("canary-wrong-4d2e"),
              [this] { return client.log().contains("Invalid credentials."); });
    const QList<QJsonObject> records = broker.records().mid(before);
    QCOMPARE(requestsTo(records, "POST", QStringLiteral("login")).size(), 1);
    QVERIFY(requestsTo(records, "GET", QStringLiteral("servicesList")).isEmpty());
    QVERIFY(requestsTo(records, "POST", QStringLiteral("enable_async")).isEmpty());
}

void TestDemoBroker::sigtermLeavesTheRecordComplete()
{
    const int seen = broker.records().size();
    // Needs requests from the tests before it; without a record there would be nothing to compare
    // and no first() to inspect.
    QVERIFY(seen > 0);
    QVERIFY2(broker.stop(), broker.output().constData());
    bool complete = false;
    const QList<QJsonObject> records = broker.records(&complete);
    QVERIFY(complete);
    // An equal count before and after the stop shows that ending the broker neither dropped a
    // record nor added one.
    QCOMPARE(records.size(), seen);
    const QJsonObject first = records.first();
    for (const char *key : {"wallMs", "monotonicMs", "method", "target", "headers", "body"})
        QVERIFY2(first.contains(QLatin1String(key)), key);
}

QTEST_GUILESS_MAIN(TestDemoBroker)
#include "tst_demobroker.moc"
