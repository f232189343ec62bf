/*
 * Runs ExecutableFinder against fake viewer programs and checks the path it finds, the version
 * text it reads and how it ends on time-out or interruption. Most tests install a fake through
 * FakeViewers, call search() directly and then use the record of the fake's runs to tell whether a
 * version query took place. workerThread() instead drives the search by signals in a thread of its
 * own. The fake must be installed and configured before search(), which does the lookup and the
 * query in one call.
 */
#include "executablefinder.h"
#include "fakeviewers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

// Where a program is found, what its version query reads, and how a search behaves on a worker
// thread; every program is the fake viewer installed under a name of the test's own.
class TestExecutableFinder : public QObject
{
    Q_OBJECT

private slots:
    void lookupOrder_data();
    void lookupOrder();
    void versionOutput_data();
    void versionOutput();
    void versionQueryFollowsArguments_data();
    void versionQueryFollowsArguments();
    void hangingVersionQueryIsKilled();
    void interruptionBeforeSearch();
    void workerThread();
};

namespace {

const QString Program = QStringLiteral("slvn-finder-probe");

// Removes what a row put beside the test binary, whatever the row's outcome.
struct BesideApplication
{
    // Stays empty unless lookupOrder() installs a copy beside the test binary. The destructor also
    // runs when a failed check returns early from the test.
    QString path;
    ~BesideApplication()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

bool isProcessGone(qint64 pid)
{
    // a zombie still has its /proc entry: gone means killed and reaped
    return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

} // namespace

// The first three flags say where a copy of the program lies, and passExtra whether the finder is
// told about the extra folder. `expected` names the place that must win; an empty text means that
// nothing is found.
void TestExecutableFinder::lookupOrder_data()
{
    QTest::addColumn<bool>("beside");
    QTest::addColumn<bool>("onPath");
    QTest::addColumn<bool>("inExtra");
    QTest::addColumn<bool>("passExtra");
    QTest::addColumn<QString>("expected");

    QTest::newRow("beside the application wins over PATH")
        << true << true << false << false << "beside";
    QTest::newRow("PATH wins over the extra paths") << false << true << true << true << "path";
    QTest::newRow("extra paths when PATH has none") << false << false << true << true << "extra";
    // The copy does lie in the extra folder, but the finder gets an empty list and must not find
    // it.
    QTest::newRow("extra paths only when given") << false << false << true << false << "";
    QTest::newRow("found nowhere") << false << false << false << true << "";
}

void TestExecutableFinder::lookupOrder()
{
    QFETCH(bool, beside);
    QFETCH(bool, onPath);
    QFETCH(bool, inExtra);
    QFETCH(bool, passExtra);
    QFETCH(QString, expected);

    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    QTemporaryDir extra;
    QVERIFY(extra.isValid());
    // unique per run, so that a parallel run or a leftover never answers
    const QString name = Program + QStringLiteral("-%1").arg(QCoreApplication::applicationPid());

    BesideApplication besideCopy;
    QMap<QString, QString> paths;
    if (beside) {
        // The application's folder is no temporary one, so this copy needs its own removal;
        // besideCopy takes the path at once, before a check can fail.
        besideCopy.path = viewers.install(name, QCoreApplication::applicationDirPath());
        QVERIFY(!besideCopy.path.isEmpty());
        paths.insert(QStringLiteral("beside"), besideCopy.path);
    }
    if (onPath)
        paths.insert(QStringLiteral("path"), viewers.install(name));
    if (inExtra)
        paths.insert(QStringLiteral("extra"), viewers.install(name, extra.path()));

    // The members are the name, the extra folders, the version flag and the version arguments.
    // With false and no arguments the search is a pure lookup.
    ExecutableFinder finder(ExecutableFinder::Params{
        name, passExtra ? QStringList{extra.path()} : QStringList(), false, {}});
    QSignalSpy finished(&finder, &ExecutableFinder::finished);
    const ExecutableFinder::Info info = finder.search();

    QCOMPARE(info.name, name);
    // value() gives an empty string for a key that was never inserted, so the rows that expect
    // nothing compare against an empty path.
    QCOMPARE(info.path, paths.value(expected));
    QVERIFY(info.version.isEmpty());
    QVERIFY(!info.canceled);
    QCOMPARE(finished.size(), 1);
    // The same answer has to arrive three ways: as the return value, in the signal and from
    // getInfo() afterwards.
    const auto emitted = finished.first().first().value<ExecutableFinder::Info>();
    QCOMPARE(emitted.path, info.path);
    QCOMPARE(finder.getInfo().path, info.path);
    // a lookup never runs the program
    QCOMPARE(viewers.runs().size(), 0);
}

// The version is what stands before the first line feed; the later lines are split at white space
// into announcements. "6.9\nbuild 17\n" thus gives "6.9" and the two words "build" and "17".
void TestExecutableFinder::versionOutput_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("expected");
    // the words of the later lines
    QTest::addColumn<QStringList>("announcements");

    const QStringList none;
    QTest::newRow("one line") << QByteArray("7.0.3\n") << "7.0.3" << none;
    QTest::newRow("without a line feed") << QByteArray("7.0") << "7.0" << none;
    QTest::newRow("first line only")
        << QByteArray("6.9\nbuild 17\n") << "6.9" << QStringList{"build", "17"};
    QTest::newRow("the own viewer's announcement")
        << QByteArray("7.0.2.26257\nfeatures: parameter-file\n") << "7.0.2.26257"
        << QStringList{"features:", "parameter-file"};
    // Only the line feed ends the first line, so the CR stays in the version, while the splitting
    // of the later lines drops it from "next".
    QTest::newRow("CR kept") << QByteArray("7.1\r\nnext\r\n") << "7.1\r" << QStringList{"next"};
    QTest::newRow("nothing printed") << QByteArray() << "" << none;
    // The length of 12 is needed to get past the NUL, at which a plain C string would end. What
    // follows the NUL must show up neither in the version nor among the announcements.
    QTest::newRow("NUL cuts the line") << QByteArray("7.2\0garbage\n", 12) << "7.2" << none;
    QTest::newRow("UTF-8") << QByteArray("7.0 \xc3\xa9t\xc3\xa9\n") << QString::fromUtf8("7.0 été")
                           << none;
}

// The output is handed to the fake as Base64, so that a NUL, a CR or a missing line feed reaches
// it unchanged. Text on standard error is configured for all rows and must never show up in the
// version.
void TestExecutableFinder::versionOutput()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, expected);
    QFETCH(QStringList, announcements);

    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    const QString path = viewers.install(Program);
    // standard error is not part of the version
    QVERIFY(viewers.configure(Program, {{"versionOutputBase64", QString(output.toBase64())},
                                        {"versionStderr", "warning: stderr\n"}}));

    ExecutableFinder finder(
        ExecutableFinder::Params{Program, {}, true, {QStringLiteral("--version")}});
    const ExecutableFinder::Info info = finder.search();

    QCOMPARE(info.path, path);
    QCOMPARE(info.version, expected);
    QCOMPARE(info.announcements, announcements);
    const QList<FakeViewerRun> runs = viewers.runs();
    // One search may start the program only once, and the run must have been the version query.
    QCOMPARE(runs.size(), 1);
    QVERIFY(runs.first().isVersionQuery());
}

// The two rows separate the flag from the arguments: it is the arguments that decide. A query with
// none would simply start the viewer.
void TestExecutableFinder::versionQueryFollowsArguments_data()
{
    QTest::addColumn<bool>("queryVersion");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    QTest::newRow("queryVersion without arguments: no query") << true << QStringList() << "";
    QTest::newRow("arguments without queryVersion: query")
        << false << QStringList{"--version"} << "7.0";
}

void TestExecutableFinder::versionQueryFollowsArguments()
{
    QFETCH(bool, queryVersion);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);

    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    viewers.install(Program);
    QVERIFY(viewers.setVersionOutput(Program, "7.0\n"));

    ExecutableFinder finder(ExecutableFinder::Params{Program, {}, queryVersion, arguments});
    const ExecutableFinder::Info info = finder.search();

    QVERIFY(!info.path.isEmpty());
    QCOMPARE(info.version, expected);
    // Zero runs rules out that the program was started and its output merely thrown away.
    QCOMPARE(viewers.runs().size(), arguments.isEmpty() ? 0 : 1);
}

// The fake sleeps for 20 s, beyond the finder's time-out. The search must give up on the version,
// kill the program and still return the path.
void TestExecutableFinder::hangingVersionQueryIsKilled()
{
    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    const QString path = viewers.install(Program);
    QVERIFY(viewers.configure(Program, {{"versionOutput", "7.0\n"}, {"versionSleepMs", 20000}}));

    ExecutableFinder finder(
        ExecutableFinder::Params{Program, {}, true, {QStringLiteral("--version")}});
    QSignalSpy finished(&finder, &ExecutableFinder::finished);
    // Measures search() alone. The lower bound allows 100 ms of timer inaccuracy, and the upper
    // one of 15 s stays clear of the 20 s sleep, so that a search which waited for the program
    // cannot pass.
    QElapsedTimer clock;
    clock.start();
    const ExecutableFinder::Info info = finder.search();
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(info.path, path);
    QVERIFY(info.version.isEmpty());
    // A time-out is not a cancellation: the program counts as found, just without a version.
    QVERIFY(!info.canceled);
    QCOMPARE(finished.size(), 1);
    // killed at the time-out, long before the program's 20 s would have run out
    QVERIFY2(elapsed >= ExecutableFinder::VersionTimeoutMs - 100 && elapsed < 15000,
             qPrintable(QStringLiteral("the search took %1 ms").arg(elapsed)));
    const QList<FakeViewerRun> runs = viewers.runs();
    QCOMPARE(runs.size(), 1);
    // Checked right after search() returns, so the killing and the reaping both have to be
    // finished inside the call.
    QVERIFY2(isProcessGone(runs.first().pid), "the version query outlived the search");
}

void TestExecutableFinder::interruptionBeforeSearch()
{
    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    const QString path = viewers.install(Program);
    QVERIFY(viewers.setVersionOutput(Program, "7.0\n"));

    ExecutableFinder finder(
        ExecutableFinder::Params{Program, {}, true, {QStringLiteral("--version")}});
    ExecutableFinder::Info info;
    // The request is made inside the new thread because QThread ignores one for a thread that is
    // not running. The finder itself belongs to the main thread, so it is the thread executing
    // search() whose interruption counts.
    QThread *thread = QThread::create([&] {
        QThread::currentThread()->requestInterruption();
        info = finder.search();
    });
    thread->start();
    // The lambda writes `info` by reference, so the thread must have ended before the checks read
    // it.
    QVERIFY(thread->wait(10000));
    delete thread;

    QVERIFY(info.canceled);
    QVERIFY(finder.isCanceled());
    // The path is filled in even when canceled; only the version query is skipped, as the zero
    // runs below confirm.
    QCOMPARE(info.path, path);
    QVERIFY(info.version.isEmpty());
    QCOMPARE(viewers.runs().size(), 0);
}

void TestExecutableFinder::workerThread()
{
    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    const QString path = viewers.install(Program);
    QVERIFY(viewers.setVersionOutput(Program, "7.0.3\n"));

    // the way the connection flow runs it: a thread of its own, the result queued back
    auto *thread = new QThread;
    // Created without a parent, since moveToThread() refuses an object that has one.
    auto *finder = new ExecutableFinder(ExecutableFinder::Params{Program, {}, true, {"--version"}});
    finder->moveToThread(thread);
    // A queued signal can only carry a type that Qt's meta-type system knows by name;
    // unregistered, the result would never be delivered.
    QVERIFY(QMetaType::type("ExecutableFinder::Info") != QMetaType::UnknownType);
    QList<ExecutableFinder::Info> results;
    QList<QThread *> emittingThreads;
    // `this` as the context object makes the lambda run in the main thread, so the two lists need
    // no lock.
    connect(finder, &ExecutableFinder::finished, this, [&](const ExecutableFinder::Info &info) {
        results.append(info);
        emittingThreads.append(QThread::currentThread());
    });
    // The finder lives in the new thread, so its search() runs there once the thread has started.
    connect(thread, &QThread::started, finder, &ExecutableFinder::search);
    connect(finder, &ExecutableFinder::finished, finder, &QObject::deleteLater);
    connect(finder, &ExecutableFinder::finished, thread, &QThread::quit);
    // Turns null when the finder is destroyed, which shows that deleteLater() was really carried
    // out.
    QPointer<ExecutableFinder> finderAlive(finder);
    thread->start();

    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 10000);
    QVERIFY(thread->wait(10000));
    QTRY_VERIFY(finderAlive.isNull());
    delete thread;
    // Gives a second, surplus delivery the chance to arrive before the count is checked again.
    QCoreApplication::processEvents();
    QCOMPARE(results.size(), 1);
    // The list holds the thread in which the lambda ran, so this confirms delivery in the main
    // thread.
    QCOMPARE(emittingThreads.first(), QThread::currentThread());
    QCOMPARE(results.first().path, path);
    QCOMPARE(results.first().version, QStringLiteral("7.0.3"));
    QVERIFY(!results.first().canceled);
}

QTEST_GUILESS_MAIN(TestExecutableFinder)
#include "tst_executablefinder.moc"
