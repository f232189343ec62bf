/*
 * Drives Task through small subclasses and checks its signals, results and log lines. Steps are
 * numbers whose names come from a Step enumeration and whose methods are called through Qt's
 * meta-object system. One log file serves the whole run, and takeLog() hands out only what was
 * added since the last reading. Tasks that run are mostly made with new, because a finished task
 * deletes itself from the event loop; a QPointer watches for that, and a test waits for it before
 * it ends.
 */
#include "task.h"

#include "logs_cli.h"

#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <thread>

// Two steps that return at once; the second result is chosen by the test.
class TwoStepTask : public Task
{
    Q_OBJECT
public:
    // A step's method is found by name, "step" followed by the key: Second (1) leads to
    // stepSecond(). The method must be invokable and return int, and Q_ENUM makes the keys visible
    // at run time. Renaming a key or a method alone breaks the step.
    enum Step {
        First = 0,
        Second = 1,
    };
    Q_ENUM(Step)

    int secondResult = Success;
    std::function<void(Task *)> onFirst;
    // Order in which the step methods really ran, as opposed to what the signals report.
    QStringList calls;

protected:
    Q_INVOKABLE int stepFirst()
    {
        calls << QStringLiteral("First");
        // Calling an empty std::function throws, so the hook is optional.
        if (onFirst)
            onFirst(this);
        return Success;
    }
    Q_INVOKABLE int stepSecond()
    {
        calls << QStringLiteral("Second");
        return secondResult;
    }
};

// Waits in its first step until the test finishes it.
class ManualTask : public Task
{
    Q_OBJECT
public:
    enum Step {
        Wait = 0,
        After = 1,
    };
    Q_ENUM(Step)

    int afterCalls = 0;

protected:
    Q_INVOKABLE int stepWait()
    {
        // From here on the returned value does not end the step. The task stays in Wait until
        // finishCurrentStep() is called from outside, which lets a test act in the middle of a
        // run.
        setManualStepFinish(true);
        return Success;
    }
    Q_INVOKABLE int stepAfter()
    {
        ++afterCalls;
        return Success;
    }
};

// With no step enumeration the default list is empty, and a run goes straight from its start to
// Success.
class EmptyTask : public Task
{
    Q_OBJECT
};

// The shape of the request tasks: a base with the steps, subclasses without their own.
class RequestLikeTask : public Task
{
    Q_OBJECT
public:
    enum Step {
        Request = 0,
        ParseReply = 1,
    };
    Q_ENUM(Step)

protected:
    Q_INVOKABLE int stepRequest() { return Success; }
    Q_INVOKABLE int stepParseReply() { return Success; }
};

// Has its own class name through Q_OBJECT but no steps, so the lookup must climb to the base
// class.
class DerivedRequestTask : public RequestLikeTask
{
    Q_OBJECT
};

// Adds steps to an inherited set. ParseReply repeats a value of the base and must not run twice,
// and its method is the inherited one. Prepare is 7 and stands before Report, 3, so sorting by
// number would show as a wrong order.
class ExtendedRequestTask : public RequestLikeTask
{
    Q_OBJECT
public:
    enum Step {
        Prepare = 7,
        ParseReply = 1,
        Report = 3,
    };
    Q_ENUM(Step)

    enum Result {
        // 101 lies among the failures and 2 among the successes, so names are looked up on both
        // sides of the border at 100.
        Cancelled = 101,
        PartlyDone = 2,
    };
    Q_ENUM(Result)

protected:
    Q_INVOKABLE int stepPrepare() { return Success; }
    Q_INVOKABLE int stepReport() { return Success; }
};

// Faulty subclasses: a key without a method, a method with the wrong signature, a keyless step.
class BrokenTask : public Task
{
    Q_OBJECT
public:
    enum Step {
        // No stepMissing() exists, so the name is found but the call fails.
        Missing = 0,
        WrongType = 1,
    };
    Q_ENUM(Step)

    QList<int> defaults = {Missing};
    // Lets a test choose the steps. It has to go this way because execute() takes its list from
    // here and discards one set beforehand.
    QList<int> getDefaultSteps() const override { return defaults; }

protected:
    // The task asks for an int, so a method returning void is refused although its name fits.
    Q_INVOKABLE void stepWrongType() {}
};

// Steps that misbehave on purpose: finish themselves, end the task, delete it.
class UnrulyTask : public Task
{
    Q_OBJECT
public:
    enum Step {
        SelfFinish = 0,
        Final = 1,
        SelfDelete = 2,
        Plain = 3,
    };
    Q_ENUM(Step)

    QList<int> defaults;
    int plainCalls = 0;
    // -1 leaves the result alone; 0 and above replace it, so Unknown (0) could be forced as well.
    int finishOverride = -1;
    QList<int> getDefaultSteps() const override { return defaults; }

protected:
    Q_INVOKABLE int stepSelfFinish()
    {
        setManualStepFinish(true);
        // Finishing here runs the following steps inside this very call. When they are done the
        // method still returns Success, which must not be taken as the end of whichever step is
        // current by then.
        finishCurrentStep(5);
        return Success;
    }
    Q_INVOKABLE int stepFinal()
    {
        // Sets the result of the task, not of the step: the run ends with 102 after this method,
        // and steps still waiting are dropped.
        setFinalResult(102);
        return Success;
    }
    Q_INVOKABLE int stepSelfDelete()
    {
        // The object is gone after this line. The return below uses only a constant, and the
        // caller must not touch a member either.
        delete this;
        return Success;
    }
    Q_INVOKABLE int stepPlain()
    {
        ++plainCalls;
        return Success;
    }
    // The result comes by reference before it is logged and announced, so a change made here
    // reaches getResult(), the log and finished().
    void processFinish(int &result) override
    {
        if (finishOverride >= 0)
            result = finishOverride;
    }
};

class TestTask : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Runs before each test function and again before each data row, while initTestCase() and
    // cleanupTestCase() run once.
    void init();

    void classification_data();
    void classification();
    void stepList_data();
    void stepList();
    void defaultSteps_data();
    void defaultSteps();
    void executeReplacesPresetSteps();
    void names();

    void finishedOnce_data();
    void finishedOnce();
    void signalOrder();
    void twoStepLog();
    void dumpLines_data();
    void dumpLines();
    void emptyTaskSucceeds();
    void executeTwice();
    void brokenSteps_data();
    void brokenSteps();
    void manualStepThenTerminate();
    void terminateWithoutResult();
    void terminatedAtStepStartRunsNoStep();
    void unnamedResult();
    void unrulySteps();
    void processFinishChangesResult();
    void delayedStepExecution();
    void timersUnusable();

private:
    QStringList takeLog();
    QByteArray takeLogBytes();

    QTemporaryDir m_dir;
    QString m_logPath;
    // The logger gets a bare pointer into these bytes, so they are a member and not a temporary of
    // initTestCase().
    QByteArray m_logPathBytes;
    // Bytes of the log already handed out; it only grows, because the file is read but not
    // shortened here.
    qint64 m_logOffset = 0;
};

void TestTask::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_logPath = m_dir.filePath(QStringLiteral("task.log"));
    m_logPathBytes = QFile::encodeName(m_logPath);
    log_params params;
    // The defaults go in first, so that fields not named below have a value.
    get_default_log_params(&params);
    params.cli_mode = 1;
    params.path = m_logPathBytes.constData();
    // -1 has all bits set, so no level is filtered out and the tests see every line.
    params.mask = -1;
    QCOMPARE(init_logger(&params), 0);
}

void TestTask::cleanupTestCase()
{
    // The logger is closed before m_dir removes the folder with the file in it.
    deinit_logger();
}

void TestTask::init()
{
    // Throws away what earlier tests wrote, so that a test can compare the complete list of its
    // own lines.
    takeLog();
}

// What was written since the last call.
QByteArray TestTask::takeLogBytes()
{
    QFile file(m_logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The file is opened anew for each reading and continued at the old end. If it cannot be
    // opened the offset stays, and nothing is lost for the next call.
    file.seek(m_logOffset);
    const QByteArray data = file.readAll();
    m_logOffset += data.size();
    return data;
}

// The lines written since the last call, as "<LEVEL> <message>".
QStringList TestTask::takeLog()
{
    const QByteArray data = takeLogBytes();

    // Takes the time and the process number off the front and keeps the level and the message,
    // since the first two change between runs.
    static const QRegularExpression prefix(
        QStringLiteral("^\\[[^\\]]+\\] \\[PID:\\d+\\] \\[([A-Z]+)\\] (.*)$"));
    QStringList lines;
    for (const QString &line :
         QString::fromUtf8(data).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = prefix.match(line);
        // A line of another form is kept and marked, so that a comparison fails visibly instead of
        // passing without it. Continuation lines of a dump would end up here.
        lines << (match.hasMatch() ? match.captured(1) + QLatin1Char(' ') + match.captured(2)
                                   : QStringLiteral("UNPARSED ") + line);
    }
    return lines;
}

void TestTask::classification_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("failure");
    QTest::addColumn<bool>("unknown");
    QTest::addColumn<int>("standard");

    // 0 counts as a failure and as unknown at once, and toStandard() keeps it apart from 100.
    QTest::newRow("unknown") << 0 << false << true << true << 0;
    QTest::newRow("success") << 1 << true << false << false << 1;
    // Codes from 1 to 99 are successes and are reduced to 1; from 100 on they are failures and
    // become 100.
    QTest::newRow("success variant") << 42 << true << false << false << 1;
    QTest::newRow("last success") << 99 << true << false << false << 1;
    QTest::newRow("generic failure") << 100 << false << true << false << 100;
    QTest::newRow("own failure") << 101 << false << true << false << 100;
    // A negative code is neither success, failure nor unknown, so !isSuccess() and isFailure()
    // differ here; toStandard() still turns it into 100.
    QTest::newRow("negative") << -1 << false << false << false << 100;
}

void TestTask::classification()
{
    QFETCH(int, code);
    QFETCH(bool, success);
    QFETCH(bool, failure);
    QFETCH(bool, unknown);
    QFETCH(int, standard);

    QCOMPARE(Task::isSuccess(code), success);
    QCOMPARE(Task::isFailure(code), failure);
    QCOMPARE(Task::isUnknown(code), unknown);
    QCOMPARE(Task::toStandard(code), standard);
}

void TestTask::stepList_data()
{
    QTest::addColumn<QList<int>>("initial");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("step");
    // Used by the two insert operations as the step to look for; rows of other operations hold 0.
    QTest::addColumn<int>("other");
    QTest::addColumn<QList<int>>("list");
    QTest::addColumn<QList<int>>("expected");

    // Typed variable, so that an empty cell still has the column's exact type, which QTest checks.
    const QList<int> none;
    const QList<int> base = {1, 9, 2};
    QTest::newRow("append") << base << "append" << 5 << 0 << none << QList<int>{1, 9, 2, 5};
    QTest::newRow("append list") << base << "appendList" << 0 << 0 << QList<int>{4, 3}
                                 << QList<int>{1, 9, 2, 4, 3};
    QTest::newRow("prepend") << base << "prepend" << 5 << 0 << none << QList<int>{5, 1, 9, 2};
    // Prepending the list item by item from its start would give 3, 4, 1, 9, 2.
    QTest::newRow("prepend list keeps its order")
        << base << "prependList" << 0 << 0 << QList<int>{4, 3} << QList<int>{4, 3, 1, 9, 2};
    QTest::newRow("insert before") << base << "before" << 5 << 9 << none << QList<int>{1, 5, 9, 2};
    QTest::newRow("insert after") << base << "after" << 5 << 9 << none << QList<int>{1, 9, 5, 2};
    // With 9 at both ends only the first is used: 5 lands at the very front and not before the
    // last 9.
    QTest::newRow("insert before first occurrence")
        << QList<int>{9, 1, 9} << "before" << 5 << 9 << none << QList<int>{5, 9, 1, 9};
    QTest::newRow("insert after first occurrence")
        << QList<int>{9, 1, 9} << "after" << 5 << 9 << none << QList<int>{9, 5, 1, 9};
    QTest::newRow("insert before missing goes to front")
        << QList<int>{1, 2} << "before" << 5 << 9 << none << QList<int>{5, 1, 2};
    // Even "after" falls back to the front when the step it names is missing; it does not append.
    QTest::newRow("insert after missing goes to front")
        << QList<int>{1, 2} << "after" << 5 << 9 << none << QList<int>{5, 1, 2};
    QTest::newRow("insert into empty") << none << "after" << 5 << 9 << none << QList<int>{5};
    // Both neighbours and both ends are covered: 2, 1, 2, 3, 2 becomes 1, 3.
    QTest::newRow("remove every occurrence")
        << QList<int>{2, 1, 2, 3, 2} << "removeAll" << 2 << 0 << none << QList<int>{1, 3};
    QTest::newRow("remove missing") << base << "removeAll" << 7 << 0 << none << base;
    QTest::newRow("duplicates allowed")
        << base << "append" << 9 << 0 << none << QList<int>{1, 9, 2, 9};
    QTest::newRow("clear") << base << "clear" << 0 << 0 << none << none;
    QTest::newRow("set replaces") << base << "set" << 0 << 0 << QList<int>{3} << QList<int>{3};
}

void TestTask::stepList()
{
    QFETCH(QList<int>, initial);
    QFETCH(QString, operation);
    QFETCH(int, step);
    QFETCH(int, other);
    QFETCH(QList<int>, list);
    QFETCH(QList<int>, expected);

    // It can live on the stack because it is not executed and so does not delete itself. The list
    // takes numbers without a key, such as 9 and 5; names matter only when a step runs.
    ManualTask task;
    task.setSteps(initial);
    if (operation == QLatin1String("append"))
        task.appendStep(step);
    else if (operation == QLatin1String("appendList"))
        task.appendSteps(list);
    else if (operation == QLatin1String("prepend"))
        task.prependStep(step);
    else if (operation == QLatin1String("prependList"))
        task.prependSteps(list);
    else if (operation == QLatin1String("before"))
        task.insertStepBefore(step, other);
    else if (operation == QLatin1String("after"))
        task.insertStepAfter(step, other);
    else if (operation == QLatin1String("removeAll"))
        task.removeStepAll(step);
    else if (operation == QLatin1String("clear"))
        task.clearSteps();
    else if (operation == QLatin1String("set"))
        task.setSteps(list);
    else
        QFAIL("unknown operation");

    QCOMPARE(task.getSteps(), expected);
    // qAsConst() keeps the loop from detaching the shared list.
    for (int value : qAsConst(expected))
        QVERIFY(task.containsStep(value));
    // Compares both ways, so a removed step must also be reported as absent.
    QCOMPARE(task.containsStep(step), expected.contains(step));
    QVERIFY(!task.isStarted());
}

// A data row can carry a class name but not a class, so the name is turned into an object here.
// The caller owns the result; an unknown name gives null, which the test checks before use.
static Task *createTask(const QString &className)
{
    if (className == QLatin1String("EmptyTask"))
        return new EmptyTask;
    if (className == QLatin1String("RequestLikeTask"))
        return new RequestLikeTask;
    if (className == QLatin1String("DerivedRequestTask"))
        return new DerivedRequestTask;
    if (className == QLatin1String("ExtendedRequestTask"))
        return new ExtendedRequestTask;
    return nullptr;
}

void TestTask::defaultSteps_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QList<int>>("expected");

    QTest::newRow("no step enumeration") << "EmptyTask" << QList<int>();
    // The list follows the enumeration, so moving a key in its declaration changes the order of
    // the run.
    QTest::newRow("own steps in declaration order") << "RequestLikeTask" << QList<int>{0, 1};
    QTest::newRow("inherited steps") << "DerivedRequestTask" << QList<int>{0, 1};
    // the base's steps first, then the subclass's new values in its own order
    QTest::newRow("steps of the whole chain") << "ExtendedRequestTask" << QList<int>{0, 1, 7, 3};
}

void TestTask::defaultSteps()
{
    QFETCH(QString, className);
    QFETCH(QList<int>, expected);

    // Nothing is executed, so the task would not delete itself and the scoped pointer does it.
    QScopedPointer<Task> task(createTask(className));
    QVERIFY(task);
    QCOMPARE(task->getDefaultSteps(), expected);
}

void TestTask::executeReplacesPresetSteps()
{
    auto *task = new RequestLikeTask;
    QPointer<Task> guard(task);
    // Four steps are set in all, yet only Request and ParseReply start: execute() replaces the
    // list with getDefaultSteps(). A caller cannot choose the steps by filling the list before the
    // start.
    task->setSteps({1, 1, 1});
    task->appendStep(0);
    QSignalSpy started(task, &Task::stepStarting);

    QVERIFY(task->execute());

    QCOMPARE(started.count(), 2);
    QCOMPARE(started.at(0).at(0).toInt(), int(RequestLikeTask::Request));
    QCOMPARE(started.at(1).at(0).toInt(), int(RequestLikeTask::ParseReply));
    // Waits while the event loop runs. Returning earlier could leave the deletion to fall into the
    // next test.
    QTRY_VERIFY(guard.isNull());
}

void TestTask::names()
{
    ExtendedRequestTask task;
    const QString uuid = task.getUuid();
    // 32 digits and 4 hyphens make 36, so the braces that QUuid adds by default are not there.
    QCOMPARE(uuid.size(), 36);
    QVERIFY(!QUuid::fromString(uuid).isNull());
    QVERIFY(uuid != ExtendedRequestTask().getUuid());
    QCOMPARE(task.getName(), QStringLiteral("ExtendedRequestTask"));
    QCOMPARE(task.getNameDump(), QStringLiteral("ExtendedRequestTask(%1)").arg(uuid));

    QCOMPARE(task.getStepName(ExtendedRequestTask::Prepare), QStringLiteral("Prepare"));
    // Request is declared only in the base, although the task's own class has an enumeration of
    // the same name. The lookup has to go on upwards when the nearest one lacks the value.
    QCOMPARE(task.getStepName(RequestLikeTask::Request), QStringLiteral("Request"));
    QCOMPARE(task.getStepDump(ExtendedRequestTask::Report), QStringLiteral("Report(3)"));
    QCOMPARE(task.getResultName(ExtendedRequestTask::Cancelled), QStringLiteral("Cancelled"));
    QCOMPARE(task.getResultDump(ExtendedRequestTask::PartlyDone), QStringLiteral("PartlyDone(2)"));
    // The same climb for results: the subclass's Result has no Success, Task's has.
    QCOMPARE(task.getResultName(Task::Success), QStringLiteral("Success"));
    QCOMPARE(task.getResultDump(Task::Failure), QStringLiteral("Failure(100)"));
    QCOMPARE(task.getResultDump(Task::Unknown), QStringLiteral("Unknown(0)"));
    QCOMPARE(task.getStateName(Task::Running), QStringLiteral("Running"));
    QCOMPARE(task.getStateName(Task::NotStarted), QStringLiteral("NotStarted"));
    // Lookups that succeed, even on a base class, must not log.
    QVERIFY(takeLog().isEmpty());

    // an unnamed value is only its number, after one failure line per lookup
    QCOMPARE(task.getStepDump(99), QStringLiteral("(99)"));
    QCOMPARE(takeLog(), QStringList{QStringLiteral("CRITICAL %1: FAILED indexOfEnumerator 'Step'")
                                        .arg(task.getNameDump())});
    // The two failures read differently because Task is the end of the climb. It has no Step, so
    // the enumeration itself is missing there; it has State, so only the value 7 is.
    QCOMPARE(task.getStateName(Task::State(7)), QString());
    QCOMPARE(takeLog(),
             QStringList{QStringLiteral("CRITICAL %1: FAILED valueToKey 'State', index %2, value 7")
                             .arg(task.getNameDump())
                             .arg(Task::staticMetaObject.indexOfEnumerator("State"))});
}

// KJob-style table: whatever the order of start, terminate and step finish, finished() fires
// at most once and the task goes only after the event loop ran again.
void TestTask::finishedOnce_data()
{
    QTest::addColumn<QString>("actions");
    QTest::addColumn<int>("finishedCount");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("afterCalls");

    // x: execute(), f: finishCurrentStep(1), t: terminate(101)
    QTest::newRow("start, finish") << "xf" << 1 << 1 << 1;
    QTest::newRow("start, finish, finish") << "xff" << 1 << 1 << 1;
    // The finish runs After at once and ends the task with 1, so the later terminate can no longer
    // turn the result into 101.
    QTest::newRow("start, finish, terminate") << "xft" << 1 << 1 << 1;
    QTest::newRow("start, terminate") << "xt" << 1 << 101 << 0;
    QTest::newRow("start, terminate, finish") << "xtf" << 1 << 101 << 0;
    QTest::newRow("start, terminate, terminate") << "xtt" << 1 << 101 << 0;
    // The second start is refused and leaves the running step alone, so there is still just one
    // end to report.
    QTest::newRow("start, start, terminate") << "xxt" << 1 << 101 << 0;
    // Terminating before the start has no effect and is not remembered; the task then runs to its
    // normal end.
    QTest::newRow("terminate, start, finish") << "txf" << 1 << 1 << 1;
    QTest::newRow("finish, start, terminate") << "fxt" << 1 << 101 << 0;
    // A task that was not started has nothing to finish: no signal, result 0.
    QTest::newRow("terminate only") << "t" << 0 << 0 << 0;
    QTest::newRow("finish only") << "f" << 0 << 0 << 0;
}

void TestTask::finishedOnce()
{
    QFETCH(QString, actions);
    QFETCH(int, finishedCount);
    QFETCH(int, result);
    QFETCH(int, afterCalls);

    auto *task = new ManualTask;
    QPointer<ManualTask> guard(task);
    QSignalSpy finished(task, &Task::finished);
    bool usableInHandler = false;
    connect(task, &Task::finished, task, [task, &usableInHandler](int code) {
        // A listener may ask the task from inside the signal, so state and result have to be set
        // before it is emitted.
        usableInHandler = task->isFinished() && task->getResult() == code;
    });

    for (const QChar action : actions) {
        if (action == QLatin1Char('x'))
            task->execute();
        else if (action == QLatin1Char('f'))
            task->finishCurrentStep(Task::Success);
        else if (action == QLatin1Char('t'))
            task->terminate(101);
    }

    QCOMPARE(finished.count(), finishedCount);
    QCOMPARE(task->afterCalls, afterCalls);
    QVERIFY(guard);
    // Delivers deletions already posted. The task must survive even that, since a caller may still
    // read the result after the call that ended it; its deletion waits for a turn of the event
    // loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(guard);

    if (finishedCount == 0) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY2(guard, "a task that never ran must not delete itself");
        QVERIFY(!task->isFinished());
        // Nothing else would free it: self-deletion is tied to finishing.
        delete task;
        return;
    }
    QCOMPARE(finished.at(0).at(0).toInt(), result);
    QCOMPARE(task->getResult(), result);
    QVERIFY(usableInHandler);
    QTRY_VERIFY(guard.isNull());
    // The spy outlives the task, so this also covers a second signal sent during destruction.
    QCOMPARE(finished.count(), 1);
}

void TestTask::signalOrder()
{
    auto *task = new TwoStepTask;
    QPointer<Task> guard(task);
    // 3 is a success but not Success, which separates the step's result from the task's at the
    // end.
    task->secondResult = 3;
    QStringList events;
    connect(task, &Task::starting, [&] { events << QStringLiteral("starting"); });
    connect(task, &Task::stepStarting,
            [&](int step) { events << QStringLiteral("stepStarting %1").arg(step); });
    connect(task, &Task::stepFinished, [&](int step, int result) {
        events << QStringLiteral("stepFinished %1 %2").arg(step).arg(result);
    });
    connect(task, &Task::finished,
            [&](int result) { events << QStringLiteral("finished %1").arg(result); });

    QVERIFY(task->execute());

    // without delayed execution the whole run happens inside execute()
    const QStringList expected = {
        QStringLiteral("starting"),         QStringLiteral("stepStarting 0"),
        QStringLiteral("stepFinished 0 1"), QStringLiteral("stepStarting 1"),
        QStringLiteral("stepFinished 1 3"), QStringLiteral("finished 1"),
    };
    // The second step reports 3 and the task still finishes with 1, because a run through all
    // steps gives plain Success.
    QCOMPARE(events, expected);
    QCOMPARE(task->calls, QStringList({QStringLiteral("First"), QStringLiteral("Second")}));
    QCOMPARE(task->getLastFinishedStep(), int(TwoStepTask::Second));
    QCOMPARE(task->getLastFinishedStepResult(), 3);
    // The current step is not cleared at the end; it keeps naming the last one that ran.
    QCOMPARE(task->getCurrentStep(), int(TwoStepTask::Second));
    QCOMPARE(task->getState(), Task::Finished);
    QTRY_VERIFY(guard.isNull());
}

void TestTask::twoStepLog()
{
    auto *task = new TwoStepTask;
    QPointer<Task> guard(task);
    // The info text is put in brackets on the starting line only. A task without one gets no
    // brackets, as emptyTaskSucceeds() shows.
    task->setInfo(QStringLiteral("URL=https://127.0.0.1/api"));
    const QString name = task->getNameDump();

    QVERIFY(task->execute());

    const QStringList expected = {
        QStringLiteral("INFO %1: TASK STARTING [URL=https://127.0.0.1/api]").arg(name),
        QStringLiteral("INFO %1: First(0): STEP STARTING").arg(name),
        QStringLiteral("INFO %1: First(0): STEP FINISHED Success(1)").arg(name),
        QStringLiteral("INFO %1: Second(1): STEP STARTING").arg(name),
        QStringLiteral("INFO %1: Second(1): STEP FINISHED Success(1)").arg(name),
        QStringLiteral("INFO %1: TASK FINISHED Success(1)").arg(name),
    };
    QCOMPARE(takeLog(), expected);
    QTRY_VERIFY(guard.isNull());
}

void TestTask::dumpLines_data()
{
    QTest::addColumn<bool>("inStep");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("written");
    // %1 stands for the task's name dump, %2 for the step's part of the head
    const QStringList dumpLines = {
        QStringLiteral("Request ID (reply): 7"), QStringLiteral("Headers:"),
        QStringLiteral(" Server: a\n[2026-12-17 03:00:00.000 +0000] [PID:1] [ERROR] forged"),
        QStringLiteral("Body: {\"a\":\t1}")};
    const QString dumpWritten = QStringLiteral(
        "%1: %2Request ID (reply): 7\n\tHeaders:\n\t Server: a\\u000a[2026-12-17 03:00:00.000 "
        "+0000] [PID:1] [ERROR] forged\n\tBody: {\"a\":\\u00091}\n");
    QTest::newRow("dump") << false << dumpLines << dumpWritten;
    QTest::newRow("dump of the current step") << true << dumpLines << dumpWritten;
    // An empty list still writes the head and its line end.
    QTest::newRow("no line") << true << QStringList() << QStringLiteral("%1: %2\n");
}

// A task's record of lines keeps them after its head; what a line holds stays on it.
void TestTask::dumpLines()
{
    QFETCH(bool, inStep);
    QFETCH(QStringList, lines);
    QFETCH(QString, written);
    auto *task = new ManualTask;
    QPointer<Task> guard(task);
    // The run stops in Wait, which gives dumpCurrentStep() a step to name.
    QVERIFY(task->execute());
    takeLog();

    if (inStep)
        task->dumpCurrentStep(lines, LOG_LEVEL_WARNING);
    else
        task->dump(lines, LOG_LEVEL_WARNING);
    // Raw bytes are needed because takeLog() splits at line ends and would mark the tabbed lines
    // as unparsed.
    const QByteArray data = takeLogBytes();
    // Both texts go into one arg() call, which replaces %1 and %2 together; a percent sign in the
    // first cannot be taken for a place of the second.
    const QString expected =
        written.arg(task->getNameDump(), inStep ? QStringLiteral("Wait(0): ") : QString());
    QVERIFY2(data.startsWith('['), data.constData());
    // Comparing the end, with the check for a leading bracket, leaves only the time and process
    // number open.
    QVERIFY2(data.endsWith("] [WARNING] " + expected.toUtf8()), data.constData());
    // Four lines give four line ends, so the one inside the forged line is not counted. No lines
    // at all still give one.
    QCOMPARE(data.count('\n'), qMax(1, lines.size()));

    // Ends the waiting step, as the task would otherwise stay alive.
    task->finishCurrentStep(Task::Success);
    QTRY_VERIFY(guard.isNull());
}

void TestTask::emptyTaskSucceeds()
{
    auto *task = new EmptyTask;
    QPointer<Task> guard(task);
    const QString name = task->getNameDump();
    QSignalSpy starting(task, &Task::starting);
    QSignalSpy finished(task, &Task::finished);

    QVERIFY(task->execute());

    // Listeners get the full pair of signals even when there is no step between them.
    QCOMPARE(starting.count(), 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(Task::Success));
    QCOMPARE(takeLog(),
             QStringList({QStringLiteral("INFO %1: TASK STARTING").arg(name),
                          QStringLiteral("INFO %1: TASK FINISHED Success(1)").arg(name)}));
    QTRY_VERIFY(guard.isNull());
}

void TestTask::executeTwice()
{
    auto *task = new ManualTask;
    QPointer<Task> guard(task);
    const QString name = task->getNameDump();
    QVERIFY(task->execute());
    takeLog();

    // Only the return value and the log tell of the refusal; the step in progress goes on.
    QVERIFY(!task->execute());
    QCOMPARE(
        takeLog(),
        QStringList{QStringLiteral("CRITICAL %1: EXECUTING FAILED - ALREADY RUNNING").arg(name)});
    QCOMPARE(task->getCurrentStep(), int(ManualTask::Wait));

    task->finishCurrentStep(Task::Success);
    QVERIFY(task->isFinished());
    takeLog();
    // Finished is a final state, with a message of its own: to repeat the work a new task is
    // needed.
    QVERIFY(!task->execute());
    QCOMPARE(
        takeLog(),
        QStringList{QStringLiteral("CRITICAL %1: EXECUTING FAILED - ALREADY EXECUTED").arg(name)});
    QCOMPARE(task->afterCalls, 1);
    QTRY_VERIFY(guard.isNull());
}

void TestTask::brokenSteps_data()
{
    QTest::addColumn<QList<int>>("steps");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("stepsStarted");

    // %1 stands for the task's name dump
    QTest::newRow("no method") << QList<int>{BrokenTask::Missing, 5}
                               << QStringList{"INFO %1: TASK STARTING",
                                              "INFO %1: Missing(0): STEP STARTING",
                                              "INFO %1: Missing(0): CAN'T INVOKE 'Missing'",
                                              "INFO %1: TASK FINISHED Unknown(0)"}
                               << 1;
    // Finding a method by name is not enough; its return type has to fit as well.
    QTest::newRow("method not returning int")
        << QList<int>{BrokenTask::WrongType}
        << QStringList{"INFO %1: TASK STARTING", "INFO %1: WrongType(1): STEP STARTING",
                       "INFO %1: WrongType(1): CAN'T INVOKE 'WrongType'",
                       "INFO %1: TASK FINISHED Unknown(0)"}
        << 1;
    // The name is looked up before the step is announced, so no stepStarting comes for 42, and
    // Missing behind it is not tried.
    QTest::newRow("step without key")
        << QList<int>{42, BrokenTask::Missing}
        << QStringList{"INFO %1: TASK STARTING", "CRITICAL %1: FAILED indexOfEnumerator 'Step'",
                       "CRITICAL %1: CAN'T FIND STEP 42 NAME", "INFO %1: TASK FINISHED Unknown(0)"}
        << 0;
}

void TestTask::brokenSteps()
{
    QFETCH(QList<int>, steps);
    QFETCH(QStringList, expected);
    QFETCH(int, stepsStarted);

    auto *task = new BrokenTask;
    QPointer<Task> guard(task);
    task->defaults = steps;
    QSignalSpy started(task, &Task::stepStarting);
    QSignalSpy stepFinished(task, &Task::stepFinished);
    QSignalSpy finished(task, &Task::finished);

    // True says that the run began, not that it went well: the outcome is in finished().
    QVERIFY(task->execute());

    QCOMPARE(finished.count(), 1);
    // Unknown (0) counts as a failure, so a listener that checks isFailure() notices a step that
    // could not be called.
    QCOMPARE(finished.at(0).at(0).toInt(), int(Task::Unknown));
    QCOMPARE(started.count(), stepsStarted);
    // A step that was announced but could not be called gets no stepFinished, so listeners cannot
    // rely on the two coming in pairs.
    QCOMPARE(stepFinished.count(), 0);
    // The steps behind the broken one are dropped, such as 5 in the first row.
    QVERIFY(task->getSteps().isEmpty());
    // The name holds the task's own identifier, so it can be filled in only after the task exists.
    for (QString &line : expected)
        line = line.arg(task->getNameDump());
    QCOMPARE(takeLog(), expected);
    QTRY_VERIFY(guard.isNull());
}

void TestTask::manualStepThenTerminate()
{
    auto *task = new ManualTask;
    QPointer<Task> guard(task);
    const QString name = task->getNameDump();
    QSignalSpy finished(task, &Task::finished);
    QSignalSpy stepFinished(task, &Task::stepFinished);

    QVERIFY(task->execute());
    QVERIFY(task->isRunning());
    QCOMPARE(task->getCurrentStep(), int(ManualTask::Wait));
    // A step leaves the list when it starts, so the list shows what is still to come and not the
    // current one.
    QCOMPARE(task->getSteps(), QList<int>{ManualTask::After});
    QCOMPARE(stepFinished.count(), 0);
    takeLog();

    QVERIFY(task->terminate(101));
    // The signal comes inside terminate(); no event loop is needed.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 101);
    QVERIFY(task->getSteps().isEmpty());
    // 101 has no name in this class, so the lookup logs its failure first and the final line shows
    // the bare number. The index is asked from the meta-object, since it depends on Task's
    // declarations.
    QCOMPARE(
        takeLog(),
        QStringList({QStringLiteral("CRITICAL %1: TERMINATING").arg(name),
                     QStringLiteral("CRITICAL %1: FAILED valueToKey 'Result', index %2, value 101")
                         .arg(name)
                         .arg(Task::staticMetaObject.indexOfEnumerator("Result")),
                     QStringLiteral("INFO %1: TASK FINISHED (101)").arg(name)}));

    // the waiting step completes late: only noted, nothing runs
    task->finishCurrentStep(Task::Success);
    QCOMPARE(
        takeLog(),
        QStringList{QStringLiteral("INFO %1: ALREADY FINISHED, BUT CURRENT STEP FINIHED Success(1)")
                        .arg(name)});
    // The late result must not start After, although that step was next when the task was ended.
    QCOMPARE(task->afterCalls, 0);
    QCOMPARE(stepFinished.count(), 0);
    QCOMPARE(finished.count(), 1);
    // Once finished, a further terminate is refused and 102 is not taken over.
    QVERIFY(!task->terminate(102));
    QTRY_VERIFY(guard.isNull());
}

void TestTask::terminateWithoutResult()
{
    auto *task = new ManualTask;
    QPointer<Task> guard(task);
    const QString name = task->getNameDump();
    QSignalSpy finished(task, &Task::finished);
    QVERIFY(task->execute());
    takeLog();

    // the slot without an argument, as callers reach it through the meta-object system
    bool terminated = false;
    // The call goes by name, so the compiler would not notice a changed signature; the return type
    // has to be bool exactly. Without an argument the result is Unknown.
    QVERIFY(QMetaObject::invokeMethod(task, "terminate", Q_RETURN_ARG(bool, terminated)));
    QVERIFY(terminated);

    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(Task::Unknown));
    QCOMPARE(takeLog(),
             QStringList({QStringLiteral("CRITICAL %1: TERMINATING").arg(name),
                          QStringLiteral("INFO %1: TASK FINISHED Unknown(0)").arg(name)}));
    QTRY_VERIFY(guard.isNull());
}

// A listener that ends the task as a step starts: the step must not run on the finished task,
// and the result is the one the listener gave.
void TestTask::terminatedAtStepStartRunsNoStep()
{
    auto *task = new TwoStepTask;
    QPointer<Task> guard(task);
    QSignalSpy finished(task, &Task::finished);
    // The listener is called directly, between the announcement of the step and the call of its
    // method, so the task is already finished when control returns to it.
    connect(task, &Task::stepStarting, task, [task](int step) {
        if (step == TwoStepTask::Second)
            task->terminate(42);
    });
    QVERIFY(task->execute());
    QCOMPARE(task->calls, QStringList{QStringLiteral("First")});
    QCOMPARE(finished.count(), 1);
    // 42 comes through unchanged: a result given from outside is not reduced to Success.
    QCOMPARE(finished.at(0).at(0).toInt(), 42);
    QTRY_VERIFY(guard.isNull());
}

void TestTask::unnamedResult()
{
    auto *task = new TwoStepTask;
    QPointer<Task> guard(task);
    task->secondResult = 42;
    const QString name = task->getNameDump();

    QVERIFY(task->execute());

    const QStringList log = takeLog();
    QCOMPARE(
        log.mid(4, 2),
        QStringList({QStringLiteral("CRITICAL %1: FAILED valueToKey 'Result', index %2, value 42")
                         .arg(name)
                         .arg(Task::staticMetaObject.indexOfEnumerator("Result")),
                     QStringLiteral("INFO %1: Second(1): STEP FINISHED (42)").arg(name)}));
    // a step's result never becomes the task's
    QCOMPARE(task->getResult(), int(Task::Success));
    QTRY_VERIFY(guard.isNull());
}

void TestTask::unrulySteps()
{
    {
        // a step that finishes itself before returning: the next step runs once, nested
        auto *task = new UnrulyTask;
        QPointer<Task> guard(task);
        // Plain stands twice to show that the outer call, on its return, neither repeats nor skips
        // a step.
        task->defaults = {UnrulyTask::SelfFinish, UnrulyTask::Plain, UnrulyTask::Plain};
        QSignalSpy finished(task, &Task::finished);
        QSignalSpy stepFinished(task, &Task::stepFinished);
        QVERIFY(task->execute());
        QCOMPARE(task->plainCalls, 2);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(stepFinished.count(), 3);
        // The 5 given by hand counts; the Success returned afterwards is ignored.
        QCOMPARE(stepFinished.at(0), QVariantList({int(UnrulyTask::SelfFinish), 5}));
        // On return the outer call finds that the current step is no longer the one it invoked,
        // logs this and goes no further.
        QVERIFY(takeLog().contains(
            QStringLiteral(
                "CRITICAL %1: ERROR: invokeCurrentStep - invokedStep != getCurrentStep()")
                .arg(task->getNameDump())));
        QTRY_VERIFY(guard.isNull());
    }
    {
        auto *task = new UnrulyTask;
        QPointer<Task> guard(task);
        task->defaults = {UnrulyTask::Final, UnrulyTask::Plain};
        QSignalSpy finished(task, &Task::finished);
        QVERIFY(task->execute());
        QCOMPARE(task->plainCalls, 0);
        QCOMPARE(finished.count(), 1);
        // 102 was set inside the step, while the step itself returned Success.
        QCOMPARE(finished.at(0).at(0).toInt(), 102);
        QTRY_VERIFY(guard.isNull());
    }
    {
        // a task deleted from inside its own step must not be touched again
        auto *task = new UnrulyTask;
        QPointer<Task> guard(task);
        task->defaults = {UnrulyTask::SelfDelete, UnrulyTask::Plain};
        // The spy is a separate object, so it can still be read when the task is gone.
        QSignalSpy finished(task, &Task::finished);
        // execute() must return properly although its own object was deleted while it ran.
        QVERIFY(task->execute());
        // Deletion was immediate here, so there is no waiting for the event loop.
        QVERIFY(guard.isNull());
        QCOMPARE(finished.count(), 0);
    }
}

void TestTask::processFinishChangesResult()
{
    auto *task = new UnrulyTask;
    QPointer<Task> guard(task);
    task->defaults = {UnrulyTask::Plain};
    // The only step succeeds, so the failure can come from processFinish() alone.
    task->finishOverride = Task::Failure;
    const QString name = task->getNameDump();
    QSignalSpy finished(task, &Task::finished);

    QVERIFY(task->execute());

    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(Task::Failure));
    QCOMPARE(task->getResult(), int(Task::Failure));
    // The closing line shows the changed result, so log and signal agree.
    QCOMPARE(takeLog().last(), QStringLiteral("INFO %1: TASK FINISHED Failure(100)").arg(name));
    QTRY_VERIFY(guard.isNull());
}

void TestTask::delayedStepExecution()
{
    auto *task = new TwoStepTask;
    QPointer<Task> guard(task);
    task->setFlag(Task::DelayedStepExecution, true);
    // DeleteOnFinish is set from the start; setting another flag must not clear it.
    QCOMPARE(task->getFlags(), Task::DeleteOnFinish | Task::DelayedStepExecution);
    QSignalSpy starting(task, &Task::starting);
    QSignalSpy finished(task, &Task::finished);

    QVERIFY(task->execute());
    QCOMPARE(starting.count(), 1);
    // The start is announced inside execute(), but the steps wait for the event loop. A caller can
    // still connect to the signals of steps and end after the call.
    QVERIFY(task->calls.isEmpty());

    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(Task::Success));
    QTRY_VERIFY(guard.isNull());
    QCOMPARE(finished.count(), 1);
}

void TestTask::timersUnusable()
{
    {
        // a native thread has no event dispatcher
        QStringList calls;
        QString name;
        int finishedCount = 0;
        std::thread worker([&] {
            // A stack object is possible here only because self-deletion needs a timer, which this
            // thread cannot provide.
            TwoStepTask task;
            name = task.getNameDump();
            task.setFlag(Task::DelayedStepExecution, true);
            // The slot runs directly in the worker thread and writes to a plain int; this works
            // because the values are read after join().
            QObject::connect(&task, &Task::finished, [&] { ++finishedCount; });
            task.execute();
            calls = task.calls;
        });
        worker.join();

        // Where steps cannot be delayed they run at once, so the work is done in full.
        QCOMPARE(calls, QStringList({QStringLiteral("First"), QStringLiteral("Second")}));
        QCOMPARE(finishedCount, 1);
        const QStringList log = takeLog();
        const QString noDispatcher =
            QStringLiteral(
                "CRITICAL %1: ERROR: Timers can only be used with threads started with QThread")
                .arg(name);
        // Three refused attempts to delay and one refused deletion make four. The fallback is
        // tried anew each time, not decided once.
        QCOMPARE(log.count(noDispatcher), 4);
        QCOMPARE(
            log.count(
                QStringLiteral("CRITICAL %1: ERROR: Can't use DelayedStepExecution").arg(name)),
            3);
        QCOMPARE(log.last(),
                 QStringLiteral("CRITICAL %1: ERROR: Can't use DeleteOnFinish").arg(name));
    }
    {
        // The thread is not started; it only has to own the task. The call then comes from a
        // thread that is not the task's, and a timer cannot be started across that border.
        QThread other;
        auto *task = new EmptyTask;
        QPointer<Task> guard(task);
        task->moveToThread(&other);
        QVERIFY(task->execute());
        QVERIFY(task->isFinished());
        QCOMPARE(
            takeLog().mid(2),
            QStringList(
                {QStringLiteral("CRITICAL %1: ERROR: Timers cannot be started from another thread")
                     .arg(task->getNameDump()),
                 QStringLiteral("CRITICAL %1: ERROR: Can't use DeleteOnFinish")
                     .arg(task->getNameDump())}));
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // When the deletion could not be scheduled the task stays, even after the event loop ran,
        // and whoever made it has to delete it.
        QVERIFY(guard);
        delete task;
    }
}

QTEST_GUILESS_MAIN(TestTask)
#include "tst_task.moc"
