/*
 * Runs one TaskRequestTransportData at a time against a local test broker and checks the request
 * it sends, the values it reads from the reply, and what of that reply reaches the log. A case
 * first registers a catch-all GET route, then calls runTask, which copies the task's results into
 * an Outcome; the assertions work on that copy, on the broker's record of the request and on the
 * captured log. Cases that judge the log open a LogCapture before the run. The fixture is shared,
 * so it is started once and reset after each data row.
 */
#include "maskurlforlog.h"
#include "taskrequesttransportdata.h"

#include "brokerpacking.h"
#include "compressor.h"
#include "logcapture.h"
#include "requestfixture.h"
#include "testbroker.h"

#include <QHostInfo>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// The alias has no comma in its name, so it can be passed to the QFETCH macro, which would split
// the full template type into two arguments.
typedef QList<QPair<QString, QString>> QueryItems;

// Holds copies of what the task reported, because the cases expect the task itself to be deleted
// by the time runTask returns.
struct Outcome : RequestOutcome, RefusalOutcome
{
    QString transportData;
};

Outcome runTask(const TaskRequestTransportData::Params &params)
{
    // The lambda is the only place that touches the task's getters; a new value to check has to be
    // copied here, while the task still exists.
    return runRequest<TaskRequestTransportData, Outcome>(
        params, [](TaskRequestTransportData *t, Outcome &outcome) {
            readRefusal(t, outcome);
            outcome.transportData = t->getTransportData();
        });
}

} // namespace

class TestTaskRequestTransportData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void request_data();
    void request();
    void replies_data();
    void replies();
    void scriptNotLogged_data();
    void scriptNotLogged();
    void unusualRepliesNotLogged_data();
    void unusualRepliesNotLogged();

private:
    RequestFixture fixture;
    // Declared after fixture because members are initialised in that order and the reference binds
    // to a part of it.
    TestBroker &broker = fixture.broker;
};

void TestTaskRequestTransportData::initTestCase()
{
    // When this check fails, Qt Test runs none of the test functions and the broker's own error
    // text is the reported cause.
    QVERIFY2(fixture.start(), qPrintable(broker.errorString()));
}

void TestTaskRequestTransportData::cleanup()
{
    // Qt Test calls cleanup after every data row, not just after every function. request() expects
    // exactly one recorded request per row, so nothing of the previous row may remain.
    fixture.reset();
}

void TestTaskRequestTransportData::request_data()
{
    QTest::addColumn<QString>("basePathAndQuery");
    QTest::addColumn<QString>("ticket");
    QTest::addColumn<QString>("scrambler");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QueryItems>("query");

    // The query expected when the base URL brings none of its own. The comparison is between
    // lists, so hostname has to come before version.
    const QueryItems plain = {{"hostname", QHostInfo::localHostName()},
                              {"version", SLVN_CLIENT_VERSION}};

    // An empty path selects the default one, /rest/client/ followed by ticket and scrambler.
    QTest::newRow("no path, no query") << ""
                                       << "tk-1"
                                       << "sc-1" << QByteArray("/rest/client/tk-1/sc-1") << plain;
    // A path of its own is taken as a template: the scrambler is not appended when the path has no
    // placeholder for it.
    QTest::newRow("own path with ticket only") << "/vdi/script/___TICKET___"
                                               << "tk-1"
                                               << "sc-1" << QByteArray("/vdi/script/tk-1") << plain;
    QTest::newRow("own path without placeholders") << "/fixed"
                                                   << "tk-1"
                                                   << "sc-1" << QByteArray("/fixed") << plain;
    QTest::newRow("placeholders twice") << "/a/___TICKET___/b/___TICKET___/___SCRAMBLER___"
                                        << "t"
                                        << "s" << QByteArray("/a/t/b/t/s") << plain;
    QTest::newRow("lower-case placeholder stays")
        << "/a/___ticket___"
        << "tk-1"
        << "sc-1" << QByteArray("/a/___ticket___") << plain;
    // The percent sign is escaped, but the slash is not, so the ticket a%b/c becomes a%25b/c and
    // covers two path segments.
    QTest::newRow("percent and slash in the ticket")
        << ""
        << "a%b/c"
        << "sc-1" << QByteArray("/rest/client/a%25b/c/sc-1") << plain;
    // A query in the base URL replaces the usual one altogether: neither hostname nor version is
    // added to tenant=x.
    QTest::newRow("query kept") << "?tenant=x"
                                << "tk-1"
                                << "sc-1" << QByteArray("/rest/client/tk-1/sc-1")
                                << QueryItems{{"tenant", "x"}};
}

void TestTaskRequestTransportData::request()
{
    QFETCH(QString, basePathAndQuery);
    QFETCH(QString, ticket);
    QFETCH(QString, scrambler);
    QFETCH(QByteArray, path);
    QFETCH(QueryItems, query);

    // The pattern matches whatever path is requested, so a wrongly built path shows up in the path
    // comparison below with both values printed.
    broker.addPatternRoute("GET", ".*", TestReply::json(R"({"result":"QlpoOQ=="})"));

    const QUrl base = broker.url(basePathAndQuery);
    const Outcome outcome = runTask({base, ticket, scrambler});
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, 1);

    QCOMPARE(broker.requestCount(), 1);
    const TestRequest request = broker.lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, path);
    QCOMPARE(request.urlQuery().queryItems(), query);
    // The expected text is built from the target the broker received, so the info has to describe
    // the URL really sent, after masking.
    QCOMPARE(outcome.info, QStringLiteral("URL=%1").arg(
                               maskUrlForLog(broker.url(QString::fromLatin1(request.target)))));
    QVERIFY(!request.hasHeader("X-Auth-Token"));
    QVERIFY(!request.hasHeader("X-SLVN-GUSID"));
    QVERIFY(!request.hasHeader("Last-Aggregator"));
    QCOMPARE(request.header("Accept"), QByteArray("application/json"));
    QVERIFY(request.body.isEmpty());
}

void TestTaskRequestTransportData::replies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // In these rows 1 stands for a reply with something usable in it, 103 for a 200 reply without
    // it, and 102 for a refused HTTP status.
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("errorParsed");
    QTest::addColumn<bool>("retryable");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QString>("transportData");

    QTest::newRow("result only") << 200 << QByteArray(R"({"result":"QlpoOQ=="})") << 1 << false
                                 << false << ""
                                 << "QlpoOQ==";
    QTest::newRow("refusal, not retryable")
        << 200 << QByteArray(R"({"error":"No licence","retryable":"0"})") << 1 << true << false
        << "No licence"
        << "";
    QTest::newRow("refusal, retryable")
        << 200 << QByteArray(R"({"error":"Busy","retryable":"1"})") << 1 << true << true << "Busy"
        << "";
    // Only a string counts as the retry flag. With the boolean true the error text is still read,
    // but the reply is neither a parsed refusal nor retryable.
    QTest::newRow("refusal, retryable as a boolean")
        << 200 << QByteArray(R"({"error":"Busy","retryable":true})") << 1 << false << false
        << "Busy"
        << "";
    // An error alone does not make a refusal: errorParsed stays false without retryable, and the
    // script beside it is still delivered.
    QTest::newRow("error without retryable, with result")
        << 200 << QByteArray(R"({"error":"odd","result":"QlpoOQ=="})") << 1 << false << false
        << "odd"
        << "QlpoOQ==";
    // The flag is read independently of the error, and it is enough to make the reply usable.
    QTest::newRow("retryable only")
        << 200 << QByteArray(R"({"retryable":"1"})") << 1 << false << true << ""
        << "";
    // The flag is compared without trimming: " 1" is a string, so the refusal counts as parsed,
    // but it is not "1", so it is not retryable.
    QTest::newRow("retryable 1 with spaces")
        << 200 << QByteArray(R"({"error":"Busy","retryable":" 1"})") << 1 << true << false << "Busy"
        << "";
    // An empty script is treated like a missing one.
    QTest::newRow("empty result") << 200 << QByteArray(R"({"result":""})") << 103 << false << false
                                  << ""
                                  << "";
    QTest::newRow("no known keys")
        << 200 << QByteArray(R"({"other":"x"})") << 103 << false << false << ""
        << "";
    QTest::newRow("result as a number")
        << 200 << QByteArray(R"({"result":5})") << 103 << false << false << ""
        << "";
    QTest::newRow("array") << 200 << QByteArray(R"(["QlpoOQ=="])") << 103 << false << false << ""
                           << "";
    QTest::newRow("not JSON") << 200 << QByteArray("QlpoOQ==") << 103 << false << false << ""
                              << "";
    QTest::newRow("404") << 404 << QByteArray(R"({"result":"QlpoOQ=="})") << 102 << false << false
                         << ""
                         << "";
    // The body of a failed status is not interpreted: the same JSON that gives a retryable refusal
    // with 200 leaves every field at its default here.
    QTest::newRow("500") << 500 << QByteArray(R"({"error":"Busy","retryable":"1"})") << 102 << false
                         << false << ""
                         << "";
}

void TestTaskRequestTransportData::replies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, result);
    QFETCH(bool, errorParsed);
    QFETCH(bool, retryable);
    QFETCH(QString, errorText);
    QFETCH(QString, transportData);

    broker.addPatternRoute("GET", ".*", TestReply::json(body, status));

    LogCapture log;
    QVERIFY(log.isValid());
    const Outcome outcome = runTask({broker.baseUrl(), "tk-1", "sc-1"});
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, result);
    QCOMPARE(outcome.errorParsed, errorParsed);
    QCOMPARE(outcome.retryable, retryable);
    QCOMPARE(outcome.errorText, errorText);
    QCOMPARE(outcome.transportData, transportData);

    // The line is expected only for usable replies; results 102 and 103 must not produce it.
    const QStringList parsed = log.linesContaining("Response to text: ");
    QCOMPARE(parsed.size(), result == 1 ? 1 : 0);
    if (result == 1) {
        // The refusal and its retry flag stay readable; only the script is hidden.
        QString logged = QString::fromUtf8(body);
        // Replacing an empty string would insert the stars at every position of the text, so rows
        // without a script skip it. For the row with both keys the expected text is
        // {"error":"odd","result":"*****"}.
        if (!transportData.isEmpty())
            logged.replace(transportData, QStringLiteral("*****"));
        QVERIFY2(parsed.first().endsWith(logged), qPrintable(parsed.first()));
    }
}

void TestTaskRequestTransportData::scriptNotLogged_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("extraKeys");

    QTest::newRow("script") << 200 << 1 << "";
    // The leading comma lets the extra keys follow the result value directly in the body's format.
    QTest::newRow("script beside a refusal") << 200 << 1 << R"(,"error":"Busy","retryable":"1")";
    // The task does not deliver this script, yet the reply is still logged, so masking has to work
    // on this path as well.
    QTest::newRow("script in a refused status") << 404 << 102 << "";
}

void TestTaskRequestTransportData::scriptNotLogged()
{
    QFETCH(int, status);
    QFETCH(int, result);
    QFETCH(QString, extraKeys);

    // A packed script whose connection file holds a password, as brokers send it.
    const QString script = QStringLiteral(
        "QlpoOTFBWSZTWU+GNO8AACxbgAAQAINqggAKL2fdoCAAVGe1TEw1A0egjT1CE0T0Q8iD1DIyIVM1fVwGpA6+JXUZ"
        "zCLFSKSZ6Q3a3yVPLSxw4ExsmTlLoO4vD3EbrWBLUzQNfMZyiAszLR6fi7kinChIJ8Mad4A=");
    // Proves that the sample unpacks to a text with the password. With a damaged sample, the
    // search for the password in the log would succeed without testing anything.
    QVERIFY(Compressor::bz2Decompress(QByteArray::fromBase64(script.toLatin1()))
                .contains("password=canary-pw-7f3a"));
    const QString body = QStringLiteral(R"({"result":"%1"%2})").arg(script, extraKeys);
    broker.addPatternRoute("GET", ".*", TestReply::json(body.toUtf8(), status));

    LogCapture log;
    QVERIFY(log.isValid());
    const Outcome outcome = runTask({broker.baseUrl(), "tk-1", "sc-1"});
    QCOMPARE(outcome.run.result, result);
    if (result == 1)
        QCOMPARE(outcome.transportData, script);

    const QByteArray contents = log.contents();
    // Shows that the reply was logged at all; the two absence checks below would also pass on an
    // empty log.
    QVERIFY(contents.contains(R"("result":"*****")"));
    // Past the bzip2 header every packed script begins with, so a hit is this script.
    QVERIFY2(!contents.contains(script.mid(20, 40).toLatin1()), contents.constData());
    // Covers the unpacked text, which the check for the packed form cannot find.
    QVERIFY2(!contents.contains("canary-pw-7f3a"), contents.constData());
}

// Replies the client reads as any JSON parser does, however long the script or however its key
// is written: neither the packed script nor the password in it reaches the log.
void TestTaskRequestTransportData::unusualRepliesNotLogged_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("withCa");

    QTest::newRow("a SPICE file with its CA certificate") << R"({"result":"%1"})" << true;
    // Pushes the script's key more than 22,000 characters into the body, so masking cannot depend
    // on finding it near the start.
    QTest::newRow("a 22,000-character member before the script")
        << R"({"motd":")" + QString(22000, QLatin1Char('m')) + R"(","result":"%1"})" << false;
    QTest::newRow("an escaped key") << R"({"\u0072esult":"%1"})" << false;
}

void TestTaskRequestTransportData::unusualRepliesNotLogged()
{
    QFETCH(QString, format);
    QFETCH(bool, withCa);

    QByteArray file = "[virt-viewer]\ntype=spice\nhost=10.0.0.5\nport=5900\n"
                      "password=canary-pw-3b8e\n";
    if (withCa) {
        // a site's own CA, as SPICE files carry it: PEM with its line breaks escaped
        QRandomGenerator random(7);
        // Random bytes hardly compress, which keeps the script long: 17 * 1024 = 17408 bytes stay
        // about that size under bzip2 and take some 23,200 characters in base64, above the 22,000
        // required below.
        QByteArray der(17 * 1024, Qt::Uninitialized);
        for (char &byte : der)
            byte = char(random.bounded(256));
        const QByteArray pem = der.toBase64();
        file += "ca=-----BEGIN CERTIFICATE-----\\n";
        for (int i = 0; i < pem.size(); i += 64)
            file += pem.mid(i, 64) + "\\n";
        file += "-----END CERTIFICATE-----\n";
    }
    const QString script = packForBroker(file);
    QVERIFY2(!script.isEmpty(), "the bzip2 tool did not pack the file");
    const QString body = format.arg(script);
    // longer than what a regular expression could read to its end
    QVERIFY(!withCa || body.size() > 22000);
    broker.addPatternRoute("GET", ".*", TestReply::json(body.toUtf8()));

    LogCapture log;
    QVERIFY(log.isValid());
    const Outcome outcome = runTask({broker.baseUrl(), "tk-1", "sc-1"});
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.transportData, script);

    const QByteArray contents = log.contents();
    QVERIFY2(!contents.contains(script.mid(20, 40).toLatin1()), contents.constData());
    QVERIFY2(!contents.contains("canary-pw-3b8e"), contents.constData());
    // The reply must have been logged once; this gives the absence checks above something to
    // search.
    QCOMPARE(log.linesContaining("Response to text: ").size(), 1);
}

// The task needs an event loop for its network request but no display, so a core application is
// enough.
QTEST_GUILESS_MAIN(TestTaskRequestTransportData)
#include "tst_taskrequesttransportdata.moc"
