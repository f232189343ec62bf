#ifndef TASK_H
#define TASK_H

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

#include "logs_cli.h"

class TaskPrivate;

// Base of every asynchronous operation. A subclass declares a `Step` enumeration (Q_ENUM) and,
// for each key K, a protected Q_INVOKABLE `int stepK()`; execute() runs the steps in order, the
// task reports one result through finished(int) and then deletes itself.
class Task : public QObject
{
    Q_OBJECT

public:
    enum Flag {
        NoFlags = 1,
        DeleteOnFinish = 2,
        DelayedStepExecution = 4,
    };
    Q_ENUM(Flag)

    enum Result {
        Unknown = 0,
        Success = 1,
        Failure = 100,
    };
    Q_ENUM(Result)

    enum State {
        NotStarted = 0,
        Running = 1,
        Finished = 2,
    };
    Q_ENUM(State)

    Task();
    ~Task() override;

    static bool isSuccess(int result);
    static bool isFailure(int result);
    static bool isUnknown(int result);
    static int toStandard(int result);

    virtual QList<int> getDefaultSteps() const;

    int getResult() const;
    void setResult(int result);
    void setFinalResult(int result);
    State getState() const;
    bool isRunning() const;
    bool isStarted() const;
    bool isFinished() const;

    int getFlags() const;
    void setFlag(Task::Flag flag, bool on = true);

    QString getUuid() const;
    QString getInfo() const;
    void setInfo(const QString &info);

    int getCurrentStep() const;
    int getLastFinishedStep() const;
    int getLastFinishedStepResult() const;

    QList<int> getSteps() const;
    void setSteps(const QList<int> &steps);
    void clearSteps();
    void appendStep(int step);
    void appendSteps(const QList<int> &steps);
    void prependStep(int step);
    void prependSteps(const QList<int> &steps);
    void insertStepBefore(int step, int before);
    void insertStepAfter(int step, int after);
    void removeStepAll(int step);
    bool containsStep(int step) const;

    void setManualStepFinish(bool manual);
    void finishCurrentStep(int result);
    // Ends the task from the current step: `result` becomes final and the step finishes with it.
    void finishTask(int result);

    QString getName() const;
    QString getNameDump() const;
    QString getStepName(int step) const;
    QString getResultName(int result) const;
    QString getStateName(Task::State state) const;
    QString getStepDump(int step) const;
    QString getResultDump(int result) const;

    void dump(const QString &text, int level = LOG_LEVEL_INFO) const;
    void dumpCurrentStep(const QString &text, int level = LOG_LEVEL_INFO) const;
    // A record of several lines, such as a request's dump: each entry of `lines` is one line of
    // the record, whatever it holds; the first follows the task's name (and step).
    void dump(const QStringList &lines, int level = LOG_LEVEL_INFO) const;
    void dumpCurrentStep(const QStringList &lines, int level = LOG_LEVEL_INFO) const;

public slots:
    bool execute();
    virtual void raise();
    virtual bool cancel();
    virtual bool terminate(int result = Unknown);

signals:
    void starting();
    void finished(int result);
    void stepStarting(int step);
    void stepFinished(int step, int result);

protected:
    virtual void processFinish(int &result);

private slots:
    void executeNextStep();

private:
    friend class TaskPrivate;
    const std::unique_ptr<TaskPrivate> d;

    Q_DISABLE_COPY(Task)
};

#endif // TASK_H
