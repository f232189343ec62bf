#include "tasksearchservers.h"

#include "logcapture.h"
#include "testdnsresponder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

// The broker search against a DNS responder of the test's own, inside a network and mount
// namespace whose resolv.conf names only 127.0.0.1 and the search domain "corp.test"
// (tests/support/run-in-namespace.sh): no query ever leaves the namespace.

Q_DECLARE_METATYPE(TestDnsResponder::Entry)

namespace {

using Entry = TestDnsResponder::Entry;

Entry txt(const QList<QByteArray> &values, int delayMs = 0)
{
    Entry entry;
    entry.txt = values;
    entry.delayMs = delayMs;
    return entry;
}

Entry nxdomain()
{
    Entry entry;
    entry.nxdomain = true;
    return entry;
}

Entry silent()
{
    Entry entry;
    entry.silent = true;
    return entry;
}

} // namespace

class TestTaskSearchServers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void search_data();
    void search();
    void asksForTxtRecords();
    void terminatedSearchDecidesNothing();

private:
    struct Run
    {
        QString url;
        int stepResult = -1;
        int taskResult = -1;
        qint64 elapsedMs = 0;
        int limitMs = 0; // the interval of the search's timer
        bool deleted = false;
    };
    // limitMs: the search's time limit; 0 keeps the production one
    Run run(const QStringList &names, int limitMs = 0);

    TestDnsResponder responder;
    std::unique_ptr<LogCapture> log;
};

void TestTaskSearchServers::initTestCase()
{
    QFile resolv(QStringLiteral("/etc/resolv.conf"));
    QVERIFY(resolv.open(QIODevice::ReadOnly));
    const QByteArray conf = resolv.readAll();
    QVERIFY2(qgetenv("SLVN_TEST_NAMESPACE") == "1"
                 && conf.startsWith("nameserver 127.0.0.1\nsearch corp.test\n"),
             "this test must run through tests/support/run-in-namespace.sh with its own "
             "resolv.conf; it never asks a real resolver");
    QVERIFY2(responder.start(), qPrintable(responder.errorString()));
    QCOMPARE(QHostInfo::localDomainName(), QStringLiteral("corp.test"));
    log = std::make_unique<LogCapture>();
    QVERIFY(log->isValid());
}

void TestTaskSearchServers::init()
{
    responder.clear();
}

TestTaskSearchServers::Run TestTaskSearchServers::run(const QStringList &names, int limitMs)
{
    Run result;
    auto *task = new TaskSearchServers(names);
    if (limitMs > 0)
        task->setTimeoutForTesting(limitMs);
    QPointer<TaskSearchServers> guard(task);
    QSignalSpy steps(task, &Task::stepFinished);
    QElapsedTimer clock;
    clock.start();
    connect(task, &Task::finished, this, [&result, task, &clock](int code) {
        // read in the finished handler, as the start-up does
        result.url = task->getUrl().text;
        result.taskResult = code;
        result.elapsedMs = clock.elapsed();
    });
    connect(task, &Task::stepFinished, this, [&result, task] {
        // the time limit is the task's one precise timer
        for (const QTimer *timer : task->findChildren<QTimer *>()) {
            if (timer->timerType() == Qt::PreciseTimer)
                result.limitMs = timer->interval();
        }
    });
    task->execute();
    if (!QTest::qWaitFor([&] { return result.taskResult != -1; }, 30000))
        return result;
    if (steps.count() == 1)
        result.stepResult = steps.first().at(1).toInt();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    result.deleted = guard.isNull();
    return result;
}

void TestTaskSearchServers::search_data()
{
    QTest::addColumn<Entry>("daas");
    QTest::addColumn<Entry>("vdi");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("stepResult");
    QTest::addColumn<QString>("line");
    // the time limit the search runs with (0: its own), and the least time it must take
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<int>("minMs");

    // A search that decides before its time limit gets a limit far beyond the test's patience,
    // so that waiting for the limit shows as a failure on however slow a machine.
    const int never = 600000;

    const QStringList both{"daas", "vdi"};
    QTest::newRow("first name decides though it answers later")
        << txt({"https://daas.broker.test"}, 400) << txt({"https://vdi.broker.test"}) << both
        << "https://daas.broker.test" << 1
        << "Found lookup[daas.corp.test], TXT[https://daas.broker.test](valid), A not found"
        << never << 350;
    QTest::newRow("first name decides over a later wrong value")
        << txt({"http://daas.broker.test:8080/vdi"}, 300) << txt({"ftp://vdi.broker.test"}) << both
        << "http://daas.broker.test:8080/vdi" << 1 << "Found lookup[daas.corp.test]" << never
        << 250;
    QTest::newRow("first name unknown, second valid")
        << nxdomain() << txt({"https://vdi.broker.test", "https://ignored.test"}) << both
        << "https://vdi.broker.test" << 1
        << "Found lookup[vdi.corp.test], TXT[https://vdi.broker.test](valid)" << never << 0;
    QTest::newRow("other scheme ends the search without falling back")
        << txt({"ftp://daas.broker.test"}) << txt({"https://vdi.broker.test"}) << both << "" << 101
        << "Wrong server lookup[daas.corp.test], TXT[ftp://daas.broker.test](INVALID)" << never
        << 0;
    QTest::newRow("value without scheme")
        << txt({"daas.broker.test"}) << txt({"https://vdi.broker.test"}) << both << "" << 101
        << "Wrong server lookup[daas.corp.test], TXT[daas.broker.test](INVALID)" << never << 0;
    QTest::newRow("value read up to a NUL byte")
        << txt({QByteArray("https://nul.broker.test\0junk", 28)}) << nxdomain() << both
        << "https://nul.broker.test" << 1
        << "Found lookup[daas.corp.test], TXT[https://nul.broker.test](valid)" << never << 0;
    // a DNS server's words cannot write log lines of their own or turn the line's direction
    QTest::newRow("value with a line break and a direction control")
        << txt({QByteArray(
               "ftp://x\nFound lookup[forged.test], TXT[https://evil.test]\xe2\x80\xae")})
        << nxdomain() << both << "" << 101
        << "Wrong server lookup[daas.corp.test], TXT[ftp://x\\u000aFound lookup[forged.test], "
           "TXT[https://evil.test]\\u202e](INVALID)"
        << never << 0;
    QTest::newRow("no TXT at all")
        << txt({}) << txt({}) << both << "" << 101 << "No servers found" << never << 0;
    QTest::newRow("both unknown") << nxdomain() << nxdomain() << both << "" << 101
                                  << "No servers found" << never << 0;
    // the production time limit, three seconds (a precise timer)
    QTest::newRow("no answer") << silent() << silent() << both << "" << 102 << "Timeout" << 0
                               << 2990;
    QTest::newRow("first silent, second valid") << silent() << txt({"https://vdi.broker.test"})
                                                << both << "" << 102 << "Timeout" << 300 << 295;
    QTest::newRow("no names") << nxdomain() << nxdomain() << QStringList() << "" << 102 << "Timeout"
                              << 300 << 295;
    Entry minimal = txt({"https://any.broker.test"});
    minimal.minimalAny = true;
    QTest::newRow("minimal answer to ANY, full TXT")
        << minimal << nxdomain() << both << "https://any.broker.test" << 1
        << "Found lookup[daas.corp.test]" << never << 0;
}

void TestTaskSearchServers::search()
{
    QFETCH(Entry, daas);
    QFETCH(Entry, vdi);
    QFETCH(QStringList, names);
    QFETCH(QString, line);
    responder.setEntry(QStringLiteral("daas.corp.test"), daas);
    responder.setEntry(QStringLiteral("vdi.corp.test"), vdi);
    const int linesBefore = log->lines().size();

    QFETCH(int, limitMs);
    const Run result = run(names, limitMs);

    QCOMPARE(result.taskResult, 1);
    QTEST(result.url, "url");
    QTEST(result.stepResult, "stepResult");
    QVERIFY(result.deleted);
    QCOMPARE(result.limitMs, limitMs > 0 ? limitMs : 3000);
    QFETCH(int, minMs);
    QVERIFY2(result.elapsedMs >= minMs, qPrintable(QString::number(result.elapsedMs)));
    const QStringList lines = log->lines().mid(linesBefore);
    QVERIFY2(!lines.filter(line).isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    // the step's log line names the result
    const QString resultKey = result.stepResult == 1     ? QStringLiteral("(1)")
                              : result.stepResult == 101 ? QStringLiteral("NotFound(101)")
                                                         : QStringLiteral("Timeout(102)");
    QVERIFY2(!lines.filter(QStringLiteral("STEP FINISHED")).filter(resultKey).isEmpty(),
             qPrintable(lines.join(QLatin1Char('\n'))));
    // every name was asked for, each once
    for (const QString &name : names) {
        QVERIFY2(
            !lines.filter(QStringLiteral("Started lookup[%1.corp.test] not finished").arg(name))
                 .isEmpty(),
            qPrintable(lines.join(QLatin1Char('\n'))));
    }
    // a late answer after the decision reaches nobody
    QTest::qWait(qMax(daas.delayMs, vdi.delayMs) + 100);
}

void TestTaskSearchServers::asksForTxtRecords()
{
    responder.setEntry(QStringLiteral("daas.corp.test"), txt({"https://daas.broker.test"}));
    responder.setEntry(QStringLiteral("vdi.corp.test"), nxdomain());
    const Run result = run({QStringLiteral("daas"), QStringLiteral("vdi")});
    QCOMPARE(result.url, QStringLiteral("https://daas.broker.test"));
    const QList<TestDnsResponder::Query> queries = responder.queries();
    QVERIFY(!queries.isEmpty());
    // Both lookups start together, so their order on the wire is not fixed.
    QStringList names;
    for (const TestDnsResponder::Query &query : queries) {
        QCOMPARE(query.type, 16);
        names << query.name;
    }
    QVERIFY2(names.contains(QStringLiteral("daas.corp.test")), qPrintable(names.join(u' ')));
}

void TestTaskSearchServers::terminatedSearchDecidesNothing()
{
    // the answers and the time limit come long after the search was asked, when it has ended
    const int lateMs = 1500;
    responder.setEntry(QStringLiteral("daas.corp.test"), txt({"https://daas.broker.test"}, lateMs));
    responder.setEntry(QStringLiteral("vdi.corp.test"), txt({"https://vdi.broker.test"}, lateMs));
    auto *task = new TaskSearchServers({QStringLiteral("daas"), QStringLiteral("vdi")});
    task->setTimeoutForTesting(lateMs);
    QPointer<TaskSearchServers> guard(task);
    QSignalSpy steps(task, &Task::stepFinished);
    QSignalSpy finished(task, &Task::finished);
    const int linesBefore = log->lines().size();
    task->execute();
    QTRY_VERIFY(responder.queries().size() >= 2);
    task->terminate(0);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), 0);
    // the answers come, and the time-out would, after the end: neither reaches the task
    QTest::qWait(lateMs + 500);
    QCOMPARE(steps.count(), 0);
    QCOMPARE(finished.count(), 1);
    const QStringList lines = log->lines().mid(linesBefore);
    QVERIFY2(lines.filter(QStringLiteral("Found")).isEmpty()
                 && lines.filter(QStringLiteral("ALREADY FINISHED")).isEmpty(),
             qPrintable(lines.join(QLatin1Char('\n'))));
    QTRY_VERIFY(guard.isNull());
}

QTEST_GUILESS_MAIN(TestTaskSearchServers)
#include "tst_tasksearchservers.moc"
