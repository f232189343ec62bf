/*
 * Runs a queue of numbered steps by calling, for each, the method named after its enumerator.
 * execute() fills the queue; executeNextStep() takes the first step, invokes it and gives the
 * returned value to finishCurrentStep(), which schedules the next one. An empty queue leads to
 * finish(), which reports the result and may have the task deleted. Steps steer the run by
 * changing the queue and the result while it goes on. Signals run foreign code that may delete the
 * task, so a QPointer to it is checked before members are used again.
 */
#include "task.h"

#include <QAbstractEventDispatcher>
#include <QMetaEnum>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QVarLengthArray>

#include <cstring>
#include <vector>

class TaskPrivate
{
public:
    explicit TaskPrivate(Task *owner);

    void sheduleNextStep();
    bool canUseTimers() const;
    bool invokeCurrentStep(int &stepResult);
    void finish();
    // Whether a line at this level can be written at all; building the texts of the per-step
    // lines would otherwise cost more than the step itself.
    static bool logWanted(int level) { return is_log_cli_mode() || check_log_level(level); }
    // Writes `lines` as one record whose first line begins with `head`.
    static void dumpLines(int level, const QString &head, const QStringList &lines);
    // The key as stored in the meta-object, or null; failures are logged through the task.
    const char *enumToString(const QMetaObject *metaObject, const char *enumName, int value,
                             bool walk) const;

    Task *q;
    QString uuid;
    QString info;
    // DelayedStepExecution is off by default, so steps follow each other by direct calls.
    int flags = Task::DeleteOnFinish;
    Task::State state = Task::NotStarted;
    int result = Task::Unknown;
    // The steps still to run; the current one has already been taken out.
    QList<int> steps;
    int lastFinishedStep = -1;
    int lastFinishedStepResult = 0;
    // Stays on the last step after it has finished; -1 before the first.
    int currentStep = -1;
    bool manualStepFinish = false;
    // A member that also has a parent: ~Task() destroys d, and the timer with it, before
    // ~QObject() deletes the children. The timer has left the child list by then, so it is not
    // deleted twice.
    QTimer timer;
};

TaskPrivate::TaskPrivate(Task *owner)
    : q(owner)
    , uuid(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    // a child of the task, so that it follows the task into another thread
    timer.setParent(owner);
    timer.setSingleShot(true);
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, owner, &Task::executeNextStep);
}

// A QTimer needs an event dispatcher in the current thread and has to be started from the thread
// it lives in. Each failed condition is logged, and the caller picks another way.
bool TaskPrivate::canUseTimers() const
{
    QThread *current = QThread::currentThread();
    if (!current->eventDispatcher()) {
        q->dump(QStringLiteral("ERROR: Timers can only be used with threads started with QThread"),
                LOG_LEVEL_CRITICAL);
        return false;
    }
    if (q->thread() != current) {
        q->dump(QStringLiteral("ERROR: Timers cannot be started from another thread"),
                LOG_LEVEL_CRITICAL);
        return false;
    }
    return true;
}

// With DelayedStepExecution the next step waits for the event loop, so other events get their turn
// between steps. Otherwise it runs inside this call and the calls nest: while the third step runs,
// the executeNextStep() calls of the first two are still on the stack. If timers cannot be used,
// the direct way is taken after the error is logged.
void TaskPrivate::sheduleNextStep()
{
    if (state != Task::Running)
        return;
    if (flags & Task::DelayedStepExecution) {
        if (canUseTimers()) {
            timer.start();
            return;
        }
        q->dump(QStringLiteral("ERROR: Can't use DelayedStepExecution"), LOG_LEVEL_CRITICAL);
    }
    q->executeNextStep();
}

// False means that the step has no name, that its method could not be called, or that a listener
// deleted the task. The caller therefore has to check that the task still exists before it acts on
// false.
bool TaskPrivate::invokeCurrentStep(int &stepResult)
{
    const char *key = enumToString(q->metaObject(), "Step", currentStep, true);
    if (!key) {
        q->dump(QStringLiteral("CAN'T FIND STEP %1 NAME").arg(currentStep), LOG_LEVEL_CRITICAL);
        return false;
    }
    q->dumpCurrentStep(QStringLiteral("STEP STARTING"), LOG_LEVEL_INFO);

    QPointer<Task> guard(q);
    emit q->stepStarting(currentStep);
    if (!guard)
        return false;
    // A listener of stepStarting() may have ended the task: its step must not run any more.
    if (state != Task::Running) {
        // True, although the step did not run: false would make the caller treat this as a failed
        // call and replace the result the task ended with.
        stepResult = Task::Unknown;
        return true;
    }

    static const char prefix[] = "step";
    const size_t keyLength = std::strlen(key);
    // sizeof(prefix) is 5, as it counts the terminating zero. For the key "Load" the buffer has 5
    // + 4 = 9 chars: 4 for "step", then 5 for "Load" with its zero.
    QVarLengthArray<char, 128> method(int(sizeof(prefix) + keyLength));
    std::memcpy(method.data(), prefix, sizeof(prefix) - 1);
    std::memcpy(method.data() + sizeof(prefix) - 1, key, keyLength + 1);

    // In the task's own thread this is a direct call. From another thread it would be queued, and
    // a queued call cannot bring back a return value, so invokeMethod() fails. It also fails if
    // the method is not invokable, takes arguments or does not return int.
    if (!QMetaObject::invokeMethod(q, method.constData(), Qt::AutoConnection,
                                   Q_RETURN_ARG(int, stepResult))) {
        if (guard)
            q->dumpCurrentStep(QStringLiteral("CAN'T INVOKE '%1'").arg(QLatin1String(key)),
                               LOG_LEVEL_INFO);
        return false;
    }
    return true;
}

// Ends the run, whether the queue ran empty, a step could not be called or terminate() was used. A
// call in a task that is not running just stops the timer.
void TaskPrivate::finish()
{
    timer.stop();
    if (state != Task::Running)
        return;
    // A subclass may still change the result here, through the reference, before it is logged and
    // emitted. The task counts as running until this returns.
    q->processFinish(result);
    steps.clear();
    // Set before finished() is emitted, so that a receiver sees a finished task and a terminate()
    // from there returns false instead of finishing it again.
    state = Task::Finished;
    q->dump(QStringLiteral("TASK FINISHED %1").arg(q->getResultDump(result)), LOG_LEVEL_INFO);

    QPointer<Task> guard(q);
    emit q->finished(result);
    if (!guard)
        return;

    // If timers cannot be used, the task is not deleted here and the error is logged.
    if (flags & Task::DeleteOnFinish) {
        // receivers of finished() may still use the task while the current event is handled
        if (canUseTimers())
            QTimer::singleShot(0, q, &QObject::deleteLater);
        else
            q->dump(QStringLiteral("ERROR: Can't use DeleteOnFinish"), LOG_LEVEL_CRITICAL);
    }
}

// Looks for the name from the given class upwards, as far as Task when `walk` is set. If a
// subclass has its own Result with just the value 200, asking for 1 finds no key there, goes up
// and returns "Success" from Task. The failure is logged at the last class tried.
const char *TaskPrivate::enumToString(const QMetaObject *metaObject, const char *enumName,
                                      int value, bool walk) const
{
    const QMetaObject *mo = metaObject;
    for (;;) {
        // a subclass may name only its own codes; the rest are named further up the chain
        const bool walkUp = walk && mo != &Task::staticMetaObject && mo->superClass();
        const int index = mo->indexOfEnumerator(enumName);
        if (index < 0) {
            if (walkUp) {
                mo = mo->superClass();
                continue;
            }
            q->dump(QStringLiteral("FAILED indexOfEnumerator '%1'").arg(QLatin1String(enumName)),
                    LOG_LEVEL_CRITICAL);
            return nullptr;
        }
        const QMetaEnum metaEnum = mo->enumerator(index);
        if (!metaEnum.isValid()) {
            if (walkUp) {
                mo = mo->superClass();
                continue;
            }
            q->dump(QStringLiteral("FAILED enumerator '%1', index %2")
                        .arg(QLatin1String(enumName))
                        .arg(index),
                    LOG_LEVEL_CRITICAL);
            return nullptr;
        }
        if (const char *key = metaEnum.valueToKey(value))
            return key;
        if (walkUp) {
            mo = mo->superClass();
            continue;
        }
        q->dump(QStringLiteral("FAILED valueToKey '%1', index %2, value %3")
                    .arg(QLatin1String(enumName))
                    .arg(index)
                    .arg(value),
                LOG_LEVEL_CRITICAL);
        return nullptr;
    }
}

Task::Task()
    : QObject(nullptr)
    , d(new TaskPrivate(this))
{
}

Task::~Task() = default;

// A range, so that a subclass can have several kinds of success: 42 is one, 100 is not.
bool Task::isSuccess(int result)
{
    return result >= 1 && result <= 99;
}

bool Task::isFailure(int result)
{
    return result == Unknown || result > 99;
}

bool Task::isUnknown(int result)
{
    return result == Unknown;
}

// Reduces a subclass's own codes to the three of Task: 42 becomes Success, 250 becomes Failure and
// 0 stays Unknown.
int Task::toStandard(int result)
{
    if (result == Unknown)
        return Unknown;
    return isSuccess(result) ? Success : Failure;
}

// Collects the Step values from the base class down, in the order of declaration. With {1, 2} in
// the base and {3, 2} in the subclass the result is 1, 2, 3.
QList<int> Task::getDefaultSteps() const
{
    QList<const QMetaObject *> chain;
    for (const QMetaObject *mo = metaObject(); mo; mo = mo->superClass())
        chain.prepend(mo);

    QList<int> steps;
    for (const QMetaObject *mo : qAsConst(chain)) {
        // The search includes the superclasses, so a class without its own Step gives its parent's
        // values again; contains() drops the repeats.
        const int index = mo->indexOfEnumerator("Step");
        if (index < 0)
            continue;
        const QMetaEnum metaEnum = mo->enumerator(index);
        for (int i = 0; i < metaEnum.keyCount(); ++i) {
            const int value = metaEnum.value(i);
            if (!steps.contains(value))
                steps.append(value);
        }
    }
    return steps;
}

int Task::getResult() const
{
    return d->result;
}

// A step's return value does not become the task's result. As execute() begins with Success, a
// step that fails has to set the result itself.
void Task::setResult(int result)
{
    d->result = result;
}

// With the queue empty the task ends after the current step, unless steps are added again.
void Task::setFinalResult(int result)
{
    d->result = result;
    d->steps.clear();
}

Task::State Task::getState() const
{
    return d->state;
}

bool Task::isRunning() const
{
    return d->state == Running;
}

bool Task::isStarted() const
{
    return d->state != NotStarted;
}

bool Task::isFinished() const
{
    return d->state == Finished;
}

int Task::getFlags() const
{
    return d->flags;
}

void Task::setFlag(Task::Flag flag, bool on)
{
    if (on)
        d->flags |= flag;
    else
        d->flags &= ~int(flag);
}

QString Task::getUuid() const
{
    return d->uuid;
}

QString Task::getInfo() const
{
    return d->info;
}

void Task::setInfo(const QString &info)
{
    d->info = info;
}

int Task::getCurrentStep() const
{
    return d->currentStep;
}

int Task::getLastFinishedStep() const
{
    return d->lastFinishedStep;
}

int Task::getLastFinishedStepResult() const
{
    return d->lastFinishedStepResult;
}

QList<int> Task::getSteps() const
{
    return d->steps;
}

// execute() fills the queue anew from getDefaultSteps(), so steps set before it are lost. A
// listener of starting() can already change them.
void Task::setSteps(const QList<int> &steps)
{
    d->steps = steps;
}

void Task::clearSteps()
{
    d->steps.clear();
}

void Task::appendStep(int step)
{
    d->steps.append(step);
}

void Task::appendSteps(const QList<int> &steps)
{
    d->steps.append(steps);
}

void Task::prependStep(int step)
{
    d->steps.prepend(step);
}

void Task::prependSteps(const QList<int> &steps)
{
    d->steps = steps + d->steps;
}

// Goes before the first occurrence: 5 before 3 in {2, 3} gives {2, 5, 3}. If `before` is not in
// the queue, the step goes to the front and runs next.
void Task::insertStepBefore(int step, int before)
{
    const int index = d->steps.indexOf(before);
    d->steps.insert(index < 0 ? 0 : index, step);
}

// If `after` is not in the queue, the step goes to the front. That suits the running step, which
// has already left the queue: what is inserted after it comes next.
void Task::insertStepAfter(int step, int after)
{
    const int index = d->steps.indexOf(after);
    d->steps.insert(index < 0 ? 0 : index + 1, step);
}

void Task::removeStepAll(int step)
{
    d->steps.removeAll(step);
}

bool Task::containsStep(int step) const
{
    return d->steps.contains(step);
}

// Holds for the current step, as executeNextStep() clears it before each one. The step's return
// value is then ignored, and the task waits until finishCurrentStep() is called.
void Task::setManualStepFinish(bool manual)
{
    d->manualStepFinish = manual;
}

void Task::finishTask(int result)
{
    setFinalResult(result);
    finishCurrentStep(result);
}

// Called by executeNextStep() with the returned value, or later by the code that completes a
// manual step.
void Task::finishCurrentStep(int result)
{
    // An answer may come after the task has ended, for example after terminate(); it is logged and
    // dropped.
    if (d->state != Running) {
        dump(QStringLiteral("ALREADY FINISHED, BUT CURRENT STEP FINIHED %1")
                 .arg(getResultDump(result)),
             LOG_LEVEL_INFO);
        return;
    }
    d->lastFinishedStep = d->currentStep;
    d->lastFinishedStepResult = result;
    if (TaskPrivate::logWanted(LOG_LEVEL_INFO))
        dumpCurrentStep(QStringLiteral("STEP FINISHED %1").arg(getResultDump(result)),
                        LOG_LEVEL_INFO);
    else
        log_calc_args(LOG_LEVEL_INFO);

    QPointer<Task> guard(this);
    emit stepFinished(d->lastFinishedStep, result);
    if (!guard)
        return;
    d->sheduleNextStep();
}

QString Task::getName() const
{
    return QString::fromLatin1(metaObject()->className());
}

QString Task::getNameDump() const
{
    return QStringLiteral("%1(%2)").arg(getName(), d->uuid);
}

QString Task::getStepName(int step) const
{
    return QString::fromLatin1(d->enumToString(metaObject(), "Step", step, true));
}

QString Task::getResultName(int result) const
{
    return QString::fromLatin1(d->enumToString(metaObject(), "Result", result, true));
}

QString Task::getStateName(Task::State state) const
{
    return QString::fromLatin1(d->enumToString(&Task::staticMetaObject, "State", state, false));
}

// A value without a name gives an empty name before the number, such as "(7)".
QString Task::getStepDump(int step) const
{
    return QStringLiteral("%1(%2)").arg(getStepName(step)).arg(step);
}

QString Task::getResultDump(int result) const
{
    return QStringLiteral("%1(%2)").arg(getResultName(result)).arg(result);
}

void Task::dump(const QString &text, int level) const
{
    if (!TaskPrivate::logWanted(level)) {
        log_calc_args(level);
        return;
    }
    const QByteArray name = getNameDump().toUtf8();
    const QByteArray message = text.toUtf8();
    LOG_MSG(level, "%s: %s\n", name.constData(), message.constData());
}

void Task::dumpCurrentStep(const QString &text, int level) const
{
    if (!TaskPrivate::logWanted(level)) {
        log_calc_args(level);
        return;
    }
    const QByteArray name = getNameDump().toUtf8();
    const QByteArray step = getStepDump(d->currentStep).toUtf8();
    const QByteArray message = text.toUtf8();
    LOG_MSG(level, "%s: %s: %s\n", name.constData(), step.constData(), message.constData());
}

void TaskPrivate::dumpLines(int level, const QString &head, const QStringList &lines)
{
    std::vector<QByteArray> texts;
    texts.reserve(size_t(lines.isEmpty() ? 1 : lines.size()));
    // value(0) is empty for an empty list, so the record then consists of the head alone.
    texts.push_back((head + lines.value(0)).toUtf8());
    for (int i = 1; i < lines.size(); ++i)
        texts.push_back(lines.at(i).toUtf8());
    std::vector<const char *> starts;
    std::vector<size_t> lengths;
    for (const QByteArray &text : texts) {
        starts.push_back(text.constData());
        lengths.push_back(size_t(text.size()));
    }
    // The pointers lead into `texts`, which has to live until this call returns.
    log_record_lines(level, starts.data(), lengths.data(), texts.size());
}

void Task::dump(const QStringList &lines, int level) const
{
    if (!TaskPrivate::logWanted(level)) {
        log_calc_args(level);
        return;
    }
    TaskPrivate::dumpLines(level, getNameDump() + QStringLiteral(": "), lines);
}

void Task::dumpCurrentStep(const QStringList &lines, int level) const
{
    if (!TaskPrivate::logWanted(level)) {
        log_calc_args(level);
        return;
    }
    TaskPrivate::dumpLines(level,
                           getNameDump() + QStringLiteral(": ") + getStepDump(d->currentStep)
                               + QStringLiteral(": "),
                           lines);
}

// Works once per object, as a finished task is refused too. True says that the task was started,
// not that it succeeded; without delayed steps it may have finished before this returns.
bool Task::execute()
{
    if (d->state == Running) {
        dump(QStringLiteral("EXECUTING FAILED - ALREADY RUNNING"), LOG_LEVEL_CRITICAL);
        return false;
    }
    if (d->state == Finished) {
        dump(QStringLiteral("EXECUTING FAILED - ALREADY EXECUTED"), LOG_LEVEL_CRITICAL);
        return false;
    }
    d->steps = getDefaultSteps();
    d->result = Success;
    d->state = Running;
    QString text = QStringLiteral("TASK STARTING");
    if (!d->info.isEmpty())
        text += QStringLiteral(" [%1]").arg(d->info);
    dump(text, LOG_LEVEL_INFO);

    QPointer<Task> guard(this);
    emit starting();
    if (guard)
        d->sheduleNextStep();
    return true;
}

void Task::raise()
{
}

bool Task::cancel()
{
    return false;
}

// Ends the task at once, without stepFinished() for the current step. When called from within a
// step, the rest of that step's method still runs, but its return value is ignored.
bool Task::terminate(int result)
{
    if (d->state != Running)
        return false;
    dump(QStringLiteral("TERMINATING"), LOG_LEVEL_CRITICAL);
    d->result = result;
    d->steps.clear();
    d->finish();
    return true;
}

void Task::processFinish(int &result)
{
    Q_UNUSED(result)
}

void Task::executeNextStep()
{
    // A timeout still pending from an earlier schedule would otherwise run one more step.
    d->timer.stop();
    if (d->state != Running)
        return;
    if (d->steps.isEmpty()) {
        d->finish();
        return;
    }
    const int step = d->steps.takeFirst();
    d->lastFinishedStepResult = 0;
    d->currentStep = step;
    d->manualStepFinish = false;
    int stepResult = 0;

    QPointer<Task> guard(this);
    const bool invoked = d->invokeCurrentStep(stepResult);
    // Has to come before the test of `invoked`, which is also false when the task is gone.
    if (!guard)
        return;
    if (!invoked) {
        // A step that cannot be called makes the whole result Unknown, whatever was set before,
        // and the remaining steps are dropped.
        d->result = Unknown;
        d->steps.clear();
        d->finish();
        return;
    }
    // Another step began while this one was running. If step 1 calls finishCurrentStep() itself,
    // step 2 runs inside that call and currentStep is 2 when step 1 returns; finishing now would
    // give step 2 the value of step 1.
    if (d->currentStep != step) {
        dump(QStringLiteral("ERROR: invokeCurrentStep - invokedStep != getCurrentStep()"),
             LOG_LEVEL_CRITICAL);
        return;
    }
    // Nothing is left to do if the step ended the task; a manual step stays open.
    if (d->state == Running && !d->manualStepFinish)
        finishCurrentStep(stepResult);
}
