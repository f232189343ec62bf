/*
 * Runs TaskRequestWorkplaces against a local test broker and checks the request it sends, the two
 * list formats it reads, the fields it fills, its size bounds and its behaviour when refused or
 * interrupted. A typical test installs a BrokerProfile for one API version, sets the reply for the
 * Workplaces path, runs the task to its end and compares the copied outcome, and often the
 * captured log. One fixture and its broker are shared by all the tests: started once, then reset
 * after each data row. The interruption test drives the task by hand, since it has to stop or
 * delete it while a worker thread is still parsing.
 */
#include "taskrequestworkplaces.h"

#include "brokerprofile.h"
#include "eventloopgaps.h"
#include "logcapture.h"
#include "networkrequest.h"
#include "requestfixture.h"
#include "selvarinerestapi.h"
#include "testbroker.h"
#include "workerthreads.h"

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QtTest>

class TestTaskRequestWorkplaces : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the tests and cleanup() after each data row, not just after
    // each function.
    void initTestCase();
    void cleanup();

    // A slot ending in _data fills the table for the slot of the same name without the suffix,
    // which then runs once per row.
    void request_data();
    void request();
    void formats_data();
    void formats();
    void mapping_data();
    void mapping();
    void defaults();
    void invalidHelpUrlLogged_data();
    void invalidHelpUrlLogged();
    void bounds_data();
    void bounds();
    void refusals_data();
    void refusals();
    void interrupted_data();
    void interrupted();

private:
    RequestFixture fixture;
    // Bound to a member of fixture, so it has to stay declared after it: members are initialised
    // in declaration order.
    TestBroker &broker = fixture.broker;
};

namespace {

// Adds the task's own results to what runRequest gathers. They are copied out while the task still
// exists, because request() expects it to be deleted by the time the run returns.
struct WorkplacesOutcome : RequestOutcome
{
    QList<WorkplaceData> workplaces;
    // Stays false unless the collecting callback sets it; the callback in bounds() does not.
    bool forbidden = false;
};

// Starts one task with these parameters and returns once its run is over. The callback is the only
// place where the task's getters are read.
WorkplacesOutcome runWorkplaces(const TaskRequestWorkplaces::Params &params)
{
    return runRequest<TaskRequestWorkplaces, WorkplacesOutcome>(
        params, [](TaskRequestWorkplaces *t, WorkplacesOutcome &outcome) {
            outcome.workplaces = t->getWorkplaces();
            outcome.forbidden = t->isForbidden();
        });
}

// One workplace object carrying every key, the newer ones included.
const char FullWorkplace[] = R"({
    "id": "w1", "name": "Desk", "published_name": "My desk", "img_id": "i1",
    "img_url": "/img/w1.png", "help_url": "https://help.example/w1", "autorun": true,
    "maintenance": true, "viewer_connected": true, "in_use": true, "to_be_replaced": true,
    "to_be_replaced_text": "soon", "comments": "c", "allowed_show_pool": false,
    "text_error": "broken", "workplace_restart_allowed": true, "api_version": "6.1",
    "group": {"id": "g1", "name": "Group", "priority": 4, "comments": "gc", "img_id": "gi",
              "img_url": "/img/g1.png"},
    "transports": [{"id": "t1", "name": "RDP", "type": "rdp"}, {"id": "t2", "name": "SPICE"}]
})";

// A list of `count` workplaces named w0, w1, ..., the one at `wide` with `transports` transports
// named t0, t1, ...
QByteArray generatedList(int count, int wide, int transports)
{
    // A `wide` of -1 matches no index, so no workplace gets a transports key. generatedList(2, 1,
    // 1) gives w0 without transports and w1 with the single transport t0. Each entry carries the
    // group and priority without which the whole list would be refused.
    QByteArray list = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            list += ',';
        list += R"({"id":"w)" + QByteArray::number(i) + R"(","name":"n",)"
                + R"("group":{"id":"g","name":"G","priority":0})";
        if (i == wide) {
            list += R"(,"transports":[)";
            for (int t = 0; t < transports; ++t) {
                if (t > 0)
                    list += ',';
                list += R"({"id":"t)" + QByteArray::number(t) + R"(","name":"T"})";
            }
            list += ']';
        }
        list += '}';
    }
    return list + ']';
}

// `list` made `size` bytes long with entries past the bound: the cheapest bytes to write and the
// costliest to parse, as a hostile broker would fill its reply.
QByteArray filledList(QByteArray list, int size)
{
    // Takes off the closing bracket so entries can be appended. The list needs at least one entry,
    // or the first ",0" would follow the opening bracket and break the JSON.
    list.chop(1);
    list.reserve(size);
    // Each pass adds two bytes and the bracket adds one, so the result never exceeds `size` when
    // the list starts shorter. For a size of 10, a chopped list of 3 bytes grows to 9 and ends at
    // 10, while one of 4 bytes grows to 8 and ends at 9.
    while (list.size() + 2 < size)
        list += ",0";
    return list + ']';
}

// The reply bound made `bytes` for one test function, so that a list filling it parses in a
// second or two rather than a quarter of a minute under the sanitizer.
class ReplyBound
{
public:
    // Zero leaves the global bound as it is, which lets bounds() create this object for every row.
    // The old value is read before the new one is set.
    explicit ReplyBound(qint64 bytes)
        : previous(NetworkRequest::getGlobalReplyMaximumSize())
    {
        if (bytes > 0)
            NetworkRequest::setGlobalReplyMaximumSize(bytes);
    }
    // The bound is shared by the whole process. Restoring it in the destructor also covers a
    // failed QVERIFY or QCOMPARE, which returns from the test function early.
    ~ReplyBound() { NetworkRequest::setGlobalReplyMaximumSize(previous); }

private:
    const qint64 previous;
};

// Used both as the reply bound and as the size of the generated list, so a filled reply reaches
// the bound without crossing it.
const int FilledReplySize = 8 * 1024 * 1024;

// Only the keys a workplace has to carry. formats_data() shows that leaving out the group, or the
// group's priority, gets the list refused.
const char MinimalWorkplace[] = R"({"id": "w2", "name": "Bare",
    "group": {"id": "g2", "name": "Other", "priority": 1}})";

} // namespace

void TestTaskRequestWorkplaces::initTestCase()
{
    // A failure here makes Qt Test skip all the test functions, so the broker's error text is the
    // one clue to the cause.
    QVERIFY2(fixture.start(), qPrintable(broker.errorString()));
}

void TestTaskRequestWorkplaces::cleanup()
{
    // Runs after failed rows too. request() expects a request count of exactly 1, so nothing may
    // carry over from the row before.
    fixture.reset();
}

void TestTaskRequestWorkplaces::request_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("gusid");
    QTest::addColumn<QString>("lastAggregator");
    QTest::addColumn<QByteArray>("body");

    // The body follows the version: an object with a result key before 4.3, a bare array from 4.3
    // on. An empty gusid or lastAggregator means that its header must be absent, not sent empty.
    QTest::newRow("4.2, all headers") << "4.2"
                                      << "tok"
                                      << "g-1"
                                      << "agg-1" << QByteArray(R"({"result": []})");
    QTest::newRow("5.0, no gusid") << "5.0"
                                   << "tok"
                                   << ""
                                   << "agg-1" << QByteArray("[]");
    QTest::newRow("7.0, empty token still sent") << "7.0"
                                                 << ""
                                                 << ""
                                                 << "" << QByteArray("[]");
}

void TestTaskRequestWorkplaces::request()
{
    QFETCH(QString, version);
    QFETCH(QString, token);
    QFETCH(QString, gusid);
    QFETCH(QString, lastAggregator);
    QFETCH(QByteArray, body);

    BrokerProfile profile(&broker, version, "/vdi");
    profile.install();
    profile.answer(SelvarineRestApi::Workplaces, TestReply::json(body));

    const WorkplacesOutcome outcome =
        runWorkplaces({version, profile.baseUrl(), token, gusid, lastAggregator});
    QCOMPARE(outcome.run.finishedCount, 1);
    // The task has to be gone after its single finish; the outcome compared here is a copy.
    QVERIFY(outcome.run.deleted);
    QCOMPARE(outcome.run.result, 1);
    QVERIFY(outcome.workplaces.isEmpty());

    const QString path = profile.pathOf(SelvarineRestApi::Workplaces);
    QCOMPARE(outcome.info, QStringLiteral("URL=") + broker.url(path).toString());
    QCOMPARE(broker.requestCount(), 1);
    const TestRequest sent = broker.lastRequest();
    QCOMPARE(sent.method, QByteArray("GET"));
    QCOMPARE(QString::fromLatin1(sent.target), path);
    // Presence is checked apart from the value because header() also gives an empty value for a
    // header that was not sent. Without this line, the row with the empty token would pass even if
    // the header were missing.
    QVERIFY(sent.hasHeader("X-Auth-Token"));
    QCOMPARE(sent.header("X-Auth-Token"), token.toLatin1());
    QCOMPARE(sent.hasHeader("X-SLVN-GUSID"), !gusid.isEmpty());
    QCOMPARE(sent.header("X-SLVN-GUSID"), gusid.toLatin1());
    QCOMPARE(sent.hasHeader("Last-Aggregator"), !lastAggregator.isEmpty());
    QCOMPARE(sent.header("Last-Aggregator"), lastAggregator.toUtf8());
}

void TestTaskRequestWorkplaces::formats_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("count");

    // The same workplace in the three shapes used below: bare array, object with a date, object
    // without one. Whether a shape is accepted then depends on the version alone.
    const QByteArray array = QByteArray("[") + MinimalWorkplace + "]";
    const QByteArray wrapped = QByteArray(R"({"date": 5, "result": )") + array + "}";
    const QByteArray wrappedNoDate = QByteArray(R"({"result": )") + array + "}";

    // The switch lies exactly at 4.3: from there on only the array is read, below it only the
    // object. 4.2.9 is the near miss, and 4.3.0 checks that a trailing zero does not change the
    // comparison. Rows whose body cannot be read expect 103 and no workplaces.
    QTest::newRow("4.3 array") << "4.3" << array << 1 << 1;
    QTest::newRow("4.3.0 counts as 4.3") << "4.3.0" << array << 1 << 1;
    QTest::newRow("4.3 wrapped is refused") << "4.3" << wrapped << 103 << 0;
    QTest::newRow("4.2.9 wrapped") << "4.2.9" << wrapped << 1 << 1;
    QTest::newRow("4.2.9 wrapped without date") << "4.2.9" << wrappedNoDate << 1 << 1;
    QTest::newRow("4.2.9 array is refused") << "4.2.9" << array << 103 << 0;
    QTest::newRow("empty version is older") << "" << wrapped << 1 << 1;
    QTest::newRow("empty array") << "7.0" << QByteArray("[]") << 1 << 0;
    QTest::newRow("empty legacy result") << "4.2" << QByteArray(R"({"result": []})") << 1 << 0;
    QTest::newRow("workplace without group")
        << "7.0" << QByteArray(R"([{"id": "w", "name": "n"}])") << 103 << 0;
    QTest::newRow("group without priority")
        << "7.0" << QByteArray(R"([{"id": "w", "name": "n", "group": {"id": "g", "name": "G"}}])")
        << 103 << 0;
    QTest::newRow("transport without name")
        << "7.0"
        << QByteArray(R"([{"id": "w", "name": "n", "group": {"id": "g", "name": "G", "priority": 1},
                          "transports": [{"id": "t"}]}])")
        << 103 << 0;
    // One bad entry within the bound drops the whole list: the expected count is 0, not 1.
    QTest::newRow("one good, one bad")
        << "7.0" << QByteArray(QByteArray("[") + MinimalWorkplace + R"(, {"id": "x"}])") << 103
        << 0;
    // what lies past the list's bound is left out unread: only the JSON must be well formed
    QByteArray pastBound = generatedList(TaskRequestWorkplaces::MaxWorkplaces, -1, 0);
    // Removes the closing bracket so that each of the two rows can append its own extra entry and
    // ending to an already full list.
    pastBound.chop(1);
    QTest::newRow("bad entry past the bound") << "7.0" << pastBound + R"(, {"id": "x"}])" << 1
                                              << int(TaskRequestWorkplaces::MaxWorkplaces);
    QTest::newRow("broken JSON past the bound") << "7.0" << pastBound + R"(, {"id": ])" << 103 << 0;
}

void TestTaskRequestWorkplaces::formats()
{
    QFETCH(QString, version);
    QFETCH(QByteArray, body);
    QFETCH(int, result);
    QFETCH(int, count);

    // the profile's paths follow a real version; the format follows the version the task is given
    BrokerProfile profile(&broker, version.isEmpty() ? QStringLiteral("4.2") : version);
    profile.install();
    profile.answer(SelvarineRestApi::Workplaces, TestReply::json(body));

    const WorkplacesOutcome outcome = runWorkplaces({version, profile.baseUrl(), "tok", "", ""});
    QCOMPARE(outcome.run.finishedCount, 1);
    QCOMPARE(outcome.run.result, result);
    QCOMPARE(outcome.workplaces.size(), count);
}

void TestTaskRequestWorkplaces::mapping_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("current");
    QTest::newRow("4.3: every field") << "4.3" << true;
    QTest::newRow("4.2: the newer fields keep their defaults") << "4.2" << false;
}

void TestTaskRequestWorkplaces::mapping()
{
    QFETCH(QString, version);
    QFETCH(bool, current);

    LogCapture log;
    QVERIFY(log.isValid());
    BrokerProfile profile(&broker, version);
    profile.install();
    // The full workplace comes first and the minimal one second, so the later checks can index
    // them and see that the reply's order is kept.
    const QByteArray array = QByteArray("[") + FullWorkplace + "," + MinimalWorkplace + "]";
    profile.answer(SelvarineRestApi::Workplaces,
                   TestReply::json(current ? array : QByteArray(R"({"result": )") + array + "}"));

    const WorkplacesOutcome outcome = runWorkplaces({version, profile.baseUrl(), "tok", "", ""});
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.workplaces.size(), 2);

    const WorkplaceData w = outcome.workplaces.at(0);
    QCOMPARE(w.id, QStringLiteral("w1"));
    QCOMPARE(w.name, QStringLiteral("Desk"));
    QCOMPARE(w.imgId, QStringLiteral("i1"));
    QCOMPARE(w.imgUrl, QStringLiteral("/img/w1.png"));
    QCOMPARE(w.helpUrl, QStringLiteral("https://help.example/w1"));
    QVERIFY(w.autorun && w.maintenance && w.inUse && w.toBeReplaced);
    QCOMPARE(w.toBeReplacedText, QStringLiteral("soon"));
    QCOMPARE(w.comments, QStringLiteral("c"));
    QCOMPARE(w.group, WorkplaceGroup("g1", "Group", 4, "gc", "gi", "/img/g1.png"));
    // The second transport has no type in the reply and is expected with an empty one, not
    // refused.
    const QList<WorkplaceTransport> transports{WorkplaceTransport("t1", "RDP", "rdp"),
                                               WorkplaceTransport("t2", "SPICE", "")};
    QCOMPARE(w.transports, transports);

    // The 4.2 reply carries these keys as well, so it is the version and not the presence of a key
    // that decides whether they are read. allowedShowPool shows it best: the reply says false,
    // which 4.3 takes over, while 4.2 keeps the default of true.
    QCOMPARE(w.publishedName, current ? QStringLiteral("My desk") : QString());
    QCOMPARE(w.viewerConnected, current);
    QCOMPARE(w.allowedShowPool, !current);
    QCOMPARE(w.textError, current ? QStringLiteral("broken") : QString());
    QCOMPARE(w.restartAllowed, current);
    QCOMPARE(w.apiVersion, current ? QStringLiteral("6.1") : QString());

    QCOMPARE(outcome.workplaces.at(1).id, QStringLiteral("w2"));
    // Covers a valid URL in w1 and no URL at all in w2: neither may cause the warning.
    QVERIFY(log.linesContaining("Invalid help URL").isEmpty());
    const QStringList dumps = log.linesContaining("Response to text: ");
    QCOMPARE(dumps.size(), 1);
    // The first characters tell which shape was logged: an array of objects for 4.3, the wrapping
    // object for 4.2.
    QVERIFY(dumps.first().contains(current ? "Response to text: [{" : "Response to text: {"));
}

void TestTaskRequestWorkplaces::defaults()
{
    BrokerProfile profile(&broker, "7.0");
    profile.install();
    profile.answer(SelvarineRestApi::Workplaces,
                   TestReply::json(QByteArray("[") + MinimalWorkplace + "]"));

    const WorkplacesOutcome outcome = runWorkplaces({"7.0", profile.baseUrl(), "tok", "", ""});
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.workplaces.size(), 1);
    const WorkplaceData w = outcome.workplaces.first();
    QVERIFY(w.transports.isEmpty());
    // The one flag that defaults to true; the flags checked next default to false.
    QVERIFY(w.allowedShowPool);
    QVERIFY(!w.autorun && !w.maintenance && !w.inUse && !w.viewerConnected && !w.toBeReplaced
            && !w.restartAllowed);
    QCOMPARE(w.group, WorkplaceGroup("g2", "Other", 1, "", "", ""));
}

void TestTaskRequestWorkplaces::invalidHelpUrlLogged_data()
{
    QTest::addColumn<QString>("helpUrl");
    QTest::addColumn<QString>("logged");
    QTest::newRow("a host and a path") << "help.example/page"
                                       << "help.example/page";
    // the broker's address goes through the address rule, readable or not
    QTest::newRow("an address without its scheme")
        << "//hu:LEAKHI1@help.example/x?ticket=LEAKHI2&LEAKHI3#LEAKHI4"
        << "//*****@help.example/x?ticket=*****&*****#*****";
    QTest::newRow("a host with a query") << "help.example/x?ticket=LEAKHI5"
                                         << "help.example/x?ticket=*****";
}

void TestTaskRequestWorkplaces::invalidHelpUrlLogged()
{
    QFETCH(QString, helpUrl);
    QFETCH(QString, logged);
    LogCapture log;
    QVERIFY(log.isValid());
    BrokerProfile profile(&broker, "7.0");
    profile.install();
    // Built as JSON objects rather than text, so the URL in the row needs no escaping by hand.
    QJsonObject group{{"id", "g"}, {"name", "G"}, {"priority", 0}};
    QJsonObject record{{"id", "w3"}, {"name", "Helpless"}, {"help_url", helpUrl}, {"group", group}};
    profile.answer(SelvarineRestApi::Workplaces,
                   TestReply::json(QJsonDocument(QJsonArray{record}).toJson()));

    const WorkplacesOutcome outcome = runWorkplaces({"7.0", profile.baseUrl(), "tok", "", ""});
    QCOMPARE(outcome.run.result, 1);
    QCOMPARE(outcome.workplaces.size(), 1);
    // Masking applies to the log only: the workplace keeps the URL exactly as the broker sent it,
    // and a bad URL does not fail the task.
    QCOMPARE(outcome.workplaces.first().helpUrl, helpUrl);
    const QStringList warnings = log.linesContaining("Invalid help URL");
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(warnings.first(),
             QStringLiteral("Invalid help URL [%1] for [w3][Helpless]").arg(logged));
    // linesContaining() gives the message without its level, as the exact comparison above shows,
    // so the level is looked up in the raw contents.
    QVERIFY(log.contents().contains("[WARNING] Invalid help URL"));
    // Searches the whole log and not just the warning, because the task also logs the text of the
    // reply, which holds the same URL.
    QVERIFY2(!log.contents().contains("LEAKHI"), log.contents().constData());
}

void TestTaskRequestWorkplaces::bounds_data()
{
    // Copied into plain ints because a value in a row must have exactly the type its column was
    // declared with.
    const int maxWorkplaces = TaskRequestWorkplaces::MaxWorkplaces;
    const int maxTransports = TaskRequestWorkplaces::MaxTransportsPerWorkplace;

    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("transports");
    QTest::addColumn<int>("wide");
    QTest::addColumn<QString>("logged");
    // the reply's bound, filled with entries past the list's bound; 0: not filled
    QTest::addColumn<int>("filled");

    // Both bounds are met exactly, with the widest workplace last, and nothing may be logged: an
    // empty `logged` means that no such line is expected.
    QTest::newRow("workplaces at the bound")
        << "7.0" << maxWorkplaces << maxTransports << maxWorkplaces - 1 << QString() << 0;
    QTest::newRow("workplaces past the bound")
        << "7.0" << maxWorkplaces + 5 << 0 << -1
        << QStringLiteral("The workplace list is read up to its bounds: %1 of %2 workplaces kept")
               .arg(maxWorkplaces)
               .arg(maxWorkplaces + 5)
        << 0;
    QTest::newRow("legacy list past the bound")
        << "4.2" << maxWorkplaces + 1 << 0 << -1
        << QStringLiteral("The workplace list is read up to its bounds: %1 of %2 workplaces kept")
               .arg(maxWorkplaces)
               .arg(maxWorkplaces + 1)
        << 0;
    // Only w1 is over the transport bound. All 3 workplaces are kept, and the line gives the
    // number left out, 1000 less the bound, and names the first workplace affected.
    QTest::newRow("transports past the bound")
        << "7.0" << 3 << 1000 << 1
        << QStringLiteral("3 of 3 workplaces kept; 1 workplace(s) listed more than %1 "
                          "transports, %2 left out, the first with 1000: [w1][n]")
               .arg(maxTransports)
               .arg(1000 - maxTransports)
        << 0;
    // read off the window's thread: the window goes on while the list is parsed
    QTest::newRow("reply bound filled past the list's bound")
        << "7.0" << maxWorkplaces << maxTransports << 7
        << QStringLiteral("The workplace list is read up to its bounds: %1 of ").arg(maxWorkplaces)
        << FilledReplySize;
}

void TestTaskRequestWorkplaces::bounds()
{
    QFETCH(QString, version);
    QFETCH(int, count);
    QFETCH(int, transports);
    QFETCH(int, wide);
    QFETCH(QString, logged);
    QFETCH(int, filled);

    LogCapture log;
    QVERIFY(log.isValid());
    // Has to outlive the run below, as the bound is put back when this goes out of scope.
    const ReplyBound bound(filled);
    BrokerProfile profile(&broker, version);
    profile.install();
    QByteArray list = generatedList(count, wide, transports);
    if (filled > 0)
        list = filledList(list, filled);
    // The wrapper adds 12 bytes to the list. The filled row uses 7.0 and so sends the bare array,
    // which stays within the reply bound.
    profile.answer(SelvarineRestApi::Workplaces,
                   TestReply::json(version == QLatin1String("4.2")
                                       ? QByteArray(R"({"result": )") + list + "}"
                                       : list));

    // What the reading would hold the window for, measured here on this machine and build, set
    // against the longest the window's loop was held meanwhile: a relative bound, since the
    // sanitizer stretches both. Both in the thread's own time, which a busy machine does not
    // stretch for the one and not the other.
    qint64 parseTime = 0;
    if (filled > 0) {
        const qint64 parseStart = EventLoopGaps::ownTimeMs();
        QVERIFY(!QJsonDocument::fromJson(list).isNull());
        parseTime = EventLoopGaps::ownTimeMs() - parseStart;
    }
    // Created only after the trial parse above, which blocks this thread and would otherwise count
    // as a gap.
    EventLoopGaps gaps;
    qint64 longestGap = 0;
    // Calls runRequest directly instead of runWorkplaces because the callback also has to stop the
    // gap measurement, before it copies the list.
    const WorkplacesOutcome outcome = runRequest<TaskRequestWorkplaces, WorkplacesOutcome>(
        {version, profile.baseUrl(), "tok", "", ""},
        [&](TaskRequestWorkplaces *t, WorkplacesOutcome &o) {
            longestGap = gaps.stop();
            o.workplaces = t->getWorkplaces();
        });
    if (filled > 0) {
        // The longest gap must stay under a third of the parse time. With a parse of 900 ms, a gap
        // of 299 ms passes (897 < 900) and one of 300 ms fails.
        QVERIFY2(longestGap * 3 < parseTime,
                 qPrintable(QStringLiteral("the loop was held %1 ms at once (%2 ms by the clock); "
                                           "the list parses in %3 ms")
                                .arg(longestGap)
                                .arg(gaps.longestByClock())
                                .arg(parseTime)));
    }
    QCOMPARE(outcome.run.finishedCount, 1);
    QCOMPARE(outcome.run.result, 1);
    // With MaxWorkplaces + 5 entries the bound is expected, with 3 entries all 3. The filler
    // entries are not part of `count`, which in that row already equals the bound.
    const int kept = std::min(count, int(TaskRequestWorkplaces::MaxWorkplaces));
    QCOMPARE(outcome.workplaces.size(), kept);
    // the reply's order is kept: the first entries stay, the first transport with them
    QCOMPARE(outcome.workplaces.first().id, QStringLiteral("w0"));
    QCOMPARE(outcome.workplaces.last().id, QStringLiteral("w%1").arg(kept - 1));
    // Skipped for -1, where no workplace has transports. Otherwise the ids must run t0, t1, ...
    // without a gap, so the cut is made at the end of the list.
    if (wide >= 0) {
        const QList<WorkplaceTransport> held = outcome.workplaces.at(wide).transports;
        QCOMPARE(held.size(),
                 std::min(transports, int(TaskRequestWorkplaces::MaxTransportsPerWorkplace)));
        for (int t = 0; t < held.size(); ++t)
            QCOMPARE(held.at(t).getId(), QStringLiteral("t%1").arg(t));
    }

    const QStringList lines = log.linesContaining("The workplace list is read up to its bounds");
    if (logged.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
    } else {
        // One line per list, however many entries were left out. It is matched by a part of its
        // text, since the filled row does not spell out the total.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(logged), qPrintable(lines.first()));
        QVERIFY(log.contents().contains("[WARNING] The workplace list is read up to its bounds"));
    }
}

void TestTaskRequestWorkplaces::refusals_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("forbidden");
    // All three statuses give the same result, so isForbidden() is what sets a 403 apart from the
    // others.
    QTest::newRow("403") << 403 << 102 << true;
    QTest::newRow("401") << 401 << 102 << false;
    QTest::newRow("500") << 500 << 102 << false;
}

void TestTaskRequestWorkplaces::refusals()
{
    QFETCH(int, status);
    QFETCH(int, result);
    QFETCH(bool, forbidden);

    BrokerProfile profile(&broker, "7.0");
    profile.install();
    // a readable list in a refused reply must not be taken
    profile.answer(SelvarineRestApi::Workplaces,
                   TestReply::json(QByteArray("[") + MinimalWorkplace + "]", status));

    const WorkplacesOutcome outcome = runWorkplaces({"7.0", profile.baseUrl(), "tok", "", ""});
    QCOMPARE(outcome.run.finishedCount, 1);
    QCOMPARE(outcome.run.result, result);
    QCOMPARE(outcome.forbidden, forbidden);
    QVERIFY(outcome.workplaces.isEmpty());
}

void TestTaskRequestWorkplaces::interrupted_data()
{
    QTest::addColumn<bool>("destroyed");
    QTest::newRow("terminated while the list is read") << false;
    QTest::newRow("destroyed while the list is read") << true;
}

// The reading goes on after its task has gone; what it brings back reaches nothing, and the
// thread frees itself and the list (the sanitized run sees a leak or a late access).
void TestTaskRequestWorkplaces::interrupted()
{
    QFETCH(bool, destroyed);

    LogCapture log;
    QVERIFY(log.isValid());
    const ReplyBound bound(FilledReplySize);
    BrokerProfile profile(&broker, "7.0");
    profile.install();
    // Three real workplaces followed by filler up to the bound: the parse has to last long enough
    // for the timer below to fire while it is still running.
    profile.answer(SelvarineRestApi::Workplaces,
                   TestReply::json(filledList(generatedList(3, -1, 0), FilledReplySize)));

    // Created by hand rather than through runRequest, since the test needs the pointer to end the
    // task midway. The two QPointers turn null when the task and the reading thread are destroyed,
    // which is how their end is observed.
    auto *task = new TaskRequestWorkplaces({"7.0", profile.baseUrl(), "tok", "", ""});
    QPointer<TaskRequestWorkplaces> guard(task);
    QPointer<QThread> reader;
    QSignalSpy finished(task, &Task::finished);
    // after the step has started its reading, from the loop, as a window's close would come
    connect(task, &Task::stepStarting, task, [&](int step) {
        // Other steps are ignored; only the parse step starts the reading thread this test is
        // after.
        if (step != TaskNetworkRequest::ParseReply)
            return;
        // The zero timer puts the interruption off to the event loop, so the task is not deleted
        // from within its own signal.
        QTimer::singleShot(0, this, [&] {
            // A failed check in this lambda returns from the lambda only. `reader` then stays null
            // and the wait after execute() runs into its timeout.
            QVERIFY(guard);
            // the exchange's own thread may not have ended yet
            QList<QThread *> running = WorkerThreads::running();
            running.erase(std::remove_if(running.begin(), running.end(),
                                         [](const QThread *thread) {
                                             return thread->objectName()
                                                    == QLatin1String("NetworkExchange");
                                         }),
                          running.end());
            // With the network thread filtered out, exactly one must be left, and that is taken to
            // be the reader.
            QCOMPARE(running.size(), 1);
            reader = running.first();
            if (destroyed)
                delete guard.data();
            else
                guard->terminate(Task::Unknown);
        });
    });
    // Comes after the connections, so that no step or finish signal is missed.
    task->execute();
    QTRY_VERIFY_WITH_TIMEOUT(reader, 20000);
    // First the threads must stop running, then the reader object itself must be destroyed: a
    // thread that ended but was never freed would fail the second wait.
    QTRY_VERIFY_WITH_TIMEOUT(WorkerThreads::running().isEmpty(), 60000);
    QTRY_VERIFY(!reader);
    // Carries out pending deleteLater() calls, so that a terminated task is gone before the guard
    // is checked. In the destroyed row the guard is already null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY(!guard);

    // A terminated task still reports its end once, with the code passed to terminate(). A deleted
    // one emits nothing.
    QCOMPARE(finished.size(), destroyed ? 0 : 1);
    if (!destroyed)
        QCOMPARE(finished.first().first().toInt(), int(Task::Unknown));
    // Neither line may appear: the list was read to its end by the thread, but its result must not
    // be handled once the task has ended.
    QVERIFY(log.linesContaining("Response PARSED").isEmpty());
    QVERIFY(log.linesContaining("The workplace list is read up to its bounds").isEmpty());
}

// Supplies a main() with a QCoreApplication, so the tests have an event loop but need no display.
// The .moc file is included because the Q_OBJECT class is declared in this .cpp and not in a
// header.
QTEST_GUILESS_MAIN(TestTaskRequestWorkplaces)
#include "tst_taskrequestworkplaces.moc"
