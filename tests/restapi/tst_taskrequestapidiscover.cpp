/*
 * Runs TaskRequestApiDiscover against a local test server and checks what it makes of the answer
 * to a GET of /api/discover. A test sets up the reply, calls run() with the base address, and
 * compares the Outcome that comes back: result code, message, version and module map. Result 1
 * stands for success, 103 for an answer that can't be parsed and 102 for a 404. Most tests share
 * the one fixture and its broker, which is reset between rows, while the size test starts a server
 * of its own. The last test sends no request and looks only at the task's text and its empty
 * state.
 */
#include "taskrequestapidiscover.h"

#include "bodyserver.h"
#include "brokerprofile.h"
#include "eventloopgaps.h"
#include "logcapture.h"
#include "requestfixture.h"
#include "residentsize.h"
#include "selvarinerestapi.h"
#include "tasknetworkrequest.h"
#include "testbroker.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <algorithm>

using Modules = QMap<QString, QMap<QString, QString>>;

namespace {

struct Outcome : RequestOutcome
{
    QString version;
    // Maps module id to version to address, so an answer listing auth 7.0 at address c is held as
    // auth -> 7.0 -> c. Stays empty when the request fails.
    Modules modules;
};

Outcome run(const QUrl &baseUrl)
{
    // The callback copies the getters' values into the Outcome, so the tests can compare them
    // after the task itself has been deleted.
    return runRequest<TaskRequestApiDiscover, Outcome>(
        {baseUrl}, [](TaskRequestApiDiscover *t, Outcome &outcome) {
            outcome.version = t->getServerVersion();
            outcome.modules = t->getServerModules();
        });
}

// A discovery answer of exactly `size` bytes, filled with modules, the last one's address padded.
QByteArray discoveryOfSize(qint64 size)
{
    const QByteArray head = R"({"server":{"version":"7.0"},"modules":[)";
    const QByteArray last = R"({"id":"last","versions":[{"version":"1","url":""}]})";
    const QByteArray tail = "]}";
    QByteArray body = head;
    // An entry takes 50 bytes plus the digits of i, 57 for a seven-digit i, so the 64 bytes held
    // back always cover one more entry. The body therefore never passes the wanted size, provided
    // that size has room for the fixed parts. The distinct ids keep entries from merging in the
    // map.
    for (int i = 0; body.size() + 64 + last.size() + tail.size() < size; ++i)
        body +=
            R"({"id":"m)" + QByteArray::number(i) + R"(","versions":[{"version":"1","url":"u"}]},)";
    // The 4 used below counts the characters that end the last module: quote, brace, bracket,
    // brace. At most 64 bytes of padding are left to insert.
    body += last + tail;
    // before the closing quote of the last address
    body.insert(body.size() - tail.size() - 4, QByteArray(int(size - body.size()), 'u'));
    return body;
}

} // namespace

// QtTest runs the private slots in the order declared, and a slot ending in _data supplies the
// rows for the slot of the same name.
class TestTaskRequestApiDiscover : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void profiles_data();
    void profiles();
    void moduleMap_data();
    void moduleMap();
    void parseFailures_data();
    void parseFailures();
    void notFound();
    void answerAtItsBound_data();
    void answerAtItsBound();
    void infoText();

private:
    RequestFixture fixture;
    // Refers into fixture, so fixture has to stay declared before it.
    TestBroker &broker = fixture.broker;
};

void TestTaskRequestApiDiscover::initTestCase()
{
    // A failure here makes QtTest skip the test functions, as none of them could reach the broker.
    QVERIFY2(fixture.start(), qPrintable(broker.errorString()));
}

void TestTaskRequestApiDiscover::cleanup()
{
    // QtTest calls this after each data row as well, so rows that register the same path again
    // start from a reset fixture.
    fixture.reset();
}

void TestTaskRequestApiDiscover::profiles_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("basePath");

    QTest::newRow("4.3.1 at root") << "4.3.1"
                                   << "";
    QTest::newRow("5.0.12 under /vdi") << "5.0.12"
                                       << "/vdi";
    QTest::newRow("6.2.4") << "6.2.4"
                           << "";
    QTest::newRow("7.0.2 under /a/b") << "7.0.2"
                                      << "/a/b";
}

void TestTaskRequestApiDiscover::profiles()
{
    QFETCH(QString, version);
    QFETCH(QString, basePath);

    BrokerProfile profile(&broker, version, basePath);
    profile.install();

    // Created before the request so that the lines logged while it runs are caught.
    LogCapture log;
    const Outcome outcome = run(profile.baseUrl());
    QCOMPARE(outcome.run.finishedCount, 1);
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.version, version);
    QCOMPARE(outcome.modules, profile.modules());
    // A broker that answers its own module map lacks nothing.
    QVERIFY(SelvarineRestApi(outcome.version).getMissedAPI(outcome.modules).isEmpty());

    QCOMPARE(broker.requestCount(), 1);
    const TestRequest request = broker.lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    // The base path goes in front of the API path: /a/b gives /a/b/api/discover, and an empty one
    // gives /api/discover.
    QCOMPARE(request.target, (basePath + "/api/discover").toLatin1());
    QCOMPARE(request.header("Accept"), QByteArray("application/json"));
    QVERIFY(request.header("User-Agent").startsWith("Mozilla/5.0 (Mac os x) AppleWebKit"));
    QVERIFY(request.header("Accept-Language").endsWith("en,*"));
    // Discovery carries no token or session header, and as a GET without a body it has no
    // Content-Type either.
    QVERIFY(!request.hasHeader("X-Auth-Token"));
    QVERIFY(!request.hasHeader("X-SLVN-GUSID"));
    QVERIFY(!request.hasHeader("Last-Aggregator"));
    QVERIFY(!request.hasHeader("Content-Type"));
    QVERIFY(request.body.isEmpty());

    QCOMPARE(log.linesContaining("Response to text: ").size(), 1);
    // The closing brace straight after the version means this matches only compact JSON in which
    // version ends the server object.
    QVERIFY(log.linesContaining("Response to text: ")
                .first()
                .contains(QStringLiteral(R"("server":{"version":"%1"})").arg(version)));
}

void TestTaskRequestApiDiscover::moduleMap_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Modules>("expected");

    // An empty list is a valid answer with result 1, unlike a missing one, which parseFailures
    // expects to give 103.
    QTest::newRow("no modules") << QByteArray(R"({"server":{"version":"7.0"},"modules":[]})")
                                << Modules();
    // An empty versions list is accepted but leaves no key for auth in the map.
    QTest::newRow("module without versions")
        << QByteArray(R"({"server":{"version":"7.0"},"modules":[{"id":"auth","versions":[]},)"
                      R"({"id":"client","versions":[{"version":"7.0","url":"u1"}]}]})")
        << Modules{{"client", {{"7.0", "u1"}}}};
    // Version 7.0 is first given address b, then the second auth entry replaces it with c, while
    // 6.1 and 1.4 are both kept.
    QTest::newRow("same id merges, last address wins") << QByteArray(
        R"({"server":{"version":"7.0"},"modules":[)"
        R"({"id":"auth","versions":[{"version":"6.1","url":"a"},{"version":"7.0","url":"b"}]},)"
        R"({"id":"auth","versions":[{"version":"7.0","url":"c"},{"version":"1.4","url":"d"}]}]})")
                                                       << Modules{{"auth",
                                                                   {{"6.1", "a"},
                                                                    {"7.0", "c"},
                                                                    {"1.4", "d"}}}};
    QTest::newRow("extra keys ignored")
        << QByteArray(R"({"server":{"version":"7.0","name":"x"},"modules":[],"more":1})")
        << Modules();
}

void TestTaskRequestApiDiscover::moduleMap()
{
    QFETCH(QByteArray, body);
    QFETCH(Modules, expected);

    broker.addRoute("GET", "/api/discover", TestReply::json(body));
    const Outcome outcome = run(broker.baseUrl());
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.version, QStringLiteral("7.0"));
    QCOMPARE(outcome.modules, expected);
}

void TestTaskRequestApiDiscover::parseFailures_data()
{
    QTest::addColumn<QByteArray>("body");

    // Valid JSON, but the root has to be an object.
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("not json") << QByteArray("<html></html>");
    QTest::newRow("no server") << QByteArray(R"({"modules":[]})");
    QTest::newRow("no server version") << QByteArray(R"({"server":{},"modules":[]})");
    QTest::newRow("server is null") << QByteArray(R"({"server":null,"modules":[]})");
    QTest::newRow("no modules") << QByteArray(R"({"server":{"version":"7.0"}})");
    QTest::newRow("modules not a list")
        << QByteArray(R"({"server":{"version":"7.0"},"modules":{"id":"auth"}})");
    QTest::newRow("module without id")
        << QByteArray(R"({"server":{"version":"7.0"},"modules":[{"versions":[]}]})");
    QTest::newRow("module without versions")
        << QByteArray(R"({"server":{"version":"7.0"},"modules":[{"id":"auth"}]})");
    // The first version entry is complete, yet the second one spoils the whole answer: the test
    // expects an empty map, not one holding 7.0.
    QTest::newRow("version entry without url")
        << QByteArray(R"({"server":{"version":"7.0"},"modules":[{"id":"auth","versions":[)"
                      R"({"version":"7.0","url":"u"},{"version":"6.1"}]}]})");
}

void TestTaskRequestApiDiscover::parseFailures()
{
    QFETCH(QByteArray, body);

    broker.addRoute("GET", "/api/discover", TestReply::json(body));
    LogCapture log;
    const Outcome outcome = run(broker.baseUrl());
    QCOMPARE(outcome.run.result, 103);
    QCOMPARE(outcome.run.message, QStringLiteral("Data parsing error."));
    QVERIFY(outcome.version.isEmpty());
    QVERIFY(outcome.modules.isEmpty());
    // The rejected body is logged once in full, and the line that goes with a successful parse
    // must not appear.
    QCOMPARE(log.linesContaining("Can't parse: " + QString::fromUtf8(body)).size(), 1);
    QVERIFY(log.linesContaining("Response to text: ").isEmpty());
}

void TestTaskRequestApiDiscover::notFound()
{
    // A body that would parse as discovery data is not read from a 404.
    broker.addRoute("GET", "/api/discover",
                    TestReply::json(R"({"server":{"version":"7.0"},"modules":[]})", 404));
    const Outcome outcome = run(broker.baseUrl());
    QCOMPARE(outcome.run.result, 102);
    QCOMPARE(outcome.run.message, QStringLiteral("Connection error: 404 - Not Found."));
    QVERIFY(outcome.version.isEmpty());
}

void TestTaskRequestApiDiscover::answerAtItsBound_data()
{
    QTest::addColumn<qint64>("size");

    const qint64 bound = TaskNetworkRequest::RecordReplyMaximumSize;
    // The first two rows pin the limit to the byte: a reply of exactly the bound is accepted, one
    // more byte is refused.
    QTest::newRow("at the bound") << bound;
    QTest::newRow("one byte over") << bound + 1;
    QTest::newRow("63 MiB") << qint64(63) * 1024 * 1024;
}

// An answer far beyond what discovery carries is refused as too large; one at the bound is read,
// and neither holds the window or the memory.
void TestTaskRequestApiDiscover::answerAtItsBound()
{
    QFETCH(qint64, size);

    const QByteArray body = discoveryOfSize(size);
    // The rows differ by a single byte, so the generated body must have exactly the wanted length.
    QCOMPARE(body.size(), int(size));
    // a server that sends as the socket drains, so that only the client's memory is measured
    BodyServer server(BodyServer::Length, size);
    server.headers = {"Content-Type: application/json"};
    server.body = body;
    QVERIFY(server.listen());

    // Started after the body is built, so that the test's own copy of up to 63 MiB is not counted
    // as growth.
    ResidentSize memory;
    QVERIFY2(memory.restart(), "the resident size is read from /proc/self/status after a reset "
                               "of its peak through /proc/self/clear_refs");
    EventLoopGaps gaps;
    // The path is removed because the task adds /api/discover to the base address itself.
    const Outcome outcome = run(server.url().adjusted(QUrl::RemovePath));
    // Both measurements are taken right after the request, before any check can add to them.
    const qint64 longestGap = gaps.stop();
    const qint64 growth = memory.peakGrowth();

    QVERIFY2(longestGap < 1000, qPrintable(QStringLiteral("the event loop was held %1 ms at once "
                                                          "(%2 ms by the clock)")
                                               .arg(longestGap)
                                               .arg(gaps.longestByClock())));
    QVERIFY2(growth < 128 * 1024 * 1024 + ResidentSize::SanitizerSlack,
             qPrintable(QStringLiteral("%1 bytes more").arg(growth)));
    QCOMPARE(outcome.run.finishedCount, 1);
    // The expectation follows the bound and not the row name, so a bound raised above 63 MiB would
    // make the last row expect success.
    if (size > TaskNetworkRequest::RecordReplyMaximumSize) {
        QCOMPARE(outcome.run.result, int(TaskNetworkRequest::NetworkError));
        QCOMPARE(outcome.run.message, QStringLiteral("The server's reply is too large."));
        QVERIFY(outcome.modules.isEmpty());
        return;
    }
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.version, QStringLiteral("7.0"));
    QVERIFY(outcome.modules.contains("last"));
    // Together with the check for the last id, this shows that the whole list was read. More than
    // 1000 modules need a body of over 52 KB, so the bound can't drop below that.
    QVERIFY(outcome.modules.size() > 1000);
}

void TestTaskRequestApiDiscover::infoText()
{
    TaskRequestApiDiscover task({QUrl("https://broker.example:8443/vdi?tenant=a")});
    // The API path is inserted between the base path and the query, the port is kept, and the
    // query value a is masked as five asterisks.
    QCOMPARE(task.getInfo(),
             QStringLiteral("URL=https://broker.example:8443/vdi/api/discover?tenant=*****"));
    QVERIFY(task.getServerVersion().isEmpty());
    QVERIFY(task.getServerModules().isEmpty());
}

// Provides a main() with a QCoreApplication, enough for the event loop without a display. The moc
// include below is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestTaskRequestApiDiscover)
#include "tst_taskrequestapidiscover.moc"
