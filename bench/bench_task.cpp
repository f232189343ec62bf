// Cost of one task step, against calling the same step methods by name directly.
//
// A task of 10,000 steps (four step methods, repeated) runs through execute(); the baseline calls
// the same methods in the same order through QMetaObject::invokeMethod by name. The logger is
// not started, so every step line is filtered out before anything is formatted. Each side is run
// several times and its fastest run counts. Target: the task costs at most 3x the baseline.

#include "task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>
#include <cstdio>

namespace {

const int StepCount = 10000;
const int Rounds = 30;

class BenchTask : public Task
{
    Q_OBJECT
public:
    enum Step {
        Prepare = 0,
        Request = 1,
        ParseReply = 2,
        Report = 3,
    };
    Q_ENUM(Step)

    static QList<int> manySteps()
    {
        QList<int> steps;
        steps.reserve(StepCount);
        for (int i = 0; i < StepCount; ++i)
            steps.append(i % 4);
        return steps;
    }

    QList<int> getDefaultSteps() const override { return m_steps; }

    QList<int> m_steps = manySteps();
    int counter = 0;

    Q_INVOKABLE int stepPrepare() { return ++counter > 0 ? Success : Failure; }
    Q_INVOKABLE int stepRequest() { return ++counter > 0 ? Success : Failure; }
    Q_INVOKABLE int stepParseReply() { return ++counter > 0 ? Success : Failure; }
    Q_INVOKABLE int stepReport() { return ++counter > 0 ? Success : Failure; }
};

qint64 runTask()
{
    auto *task = new BenchTask;
    QPointer<Task> guard(task);
    QElapsedTimer timer;
    timer.start();
    task->execute();
    const qint64 elapsed = timer.nsecsElapsed();
    if (task->counter != StepCount || !task->isFinished())
        std::fprintf(stderr, "task ran %d of %d steps\n", task->counter, StepCount);
    while (guard) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return elapsed;
}

qint64 runDirect()
{
    static const char *const names[] = {"stepPrepare", "stepRequest", "stepParseReply",
                                        "stepReport"};
    BenchTask task;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < StepCount; ++i) {
        int result = 0;
        QMetaObject::invokeMethod(&task, names[i % 4], Qt::AutoConnection,
                                  Q_RETURN_ARG(int, result));
    }
    const qint64 elapsed = timer.nsecsElapsed();
    if (task.counter != StepCount)
        std::fprintf(stderr, "direct calls ran %d of %d steps\n", task.counter, StepCount);
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    qint64 bestTask = -1;
    qint64 bestDirect = -1;
    for (int round = 0; round < Rounds; ++round) {
        const qint64 t = runTask();
        const qint64 d = runDirect();
        bestTask = bestTask < 0 ? t : std::min(bestTask, t);
        bestDirect = bestDirect < 0 ? d : std::min(bestDirect, d);
    }

    const double perStepTask = double(bestTask) / StepCount;
    const double perStepDirect = double(bestDirect) / StepCount;
    const double ratio = perStepTask / perStepDirect;
    std::printf("task step: %.1f ns, direct invokeMethod by name: %.1f ns (%d steps, best of %d, "
                "logger not started)\n",
                perStepTask, perStepDirect, StepCount, Rounds);
    std::printf("ratio: %.2fx (target: at most 3x) - %s\n", ratio,
                ratio <= 3.0 ? "target met" : "target NOT met");
    return 0;
}

#include "bench_task.moc"
