#ifndef REQUESTFIXTURE_H
#define REQUESTFIXTURE_H

#include "requesttaskrun.h"
#include "testbroker.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The set-up every request test shares: one loopback broker for the whole test case, emptied
// after each test function. A test holds one and keeps its own name for the broker:
//
//     RequestFixture fixture;
//     TestBroker &broker = fixture.broker;
//
//     void TestX::initTestCase() { QVERIFY2(fixture.start(), qPrintable(broker.errorString())); }
//     void TestX::cleanup() { fixture.reset(); }
class RequestFixture
{
public:
    // Starts the broker. The client's own version becomes the application's, as at start-up,
    // because several calls send it to the broker.
    bool start();
    // Forgets the routes and the requests of the test function that ended.
    void reset();

    TestBroker broker;
};

// What every request test reads of a run: the run and the task's info text, taken before the
// task started. A test's outcome derives from it and adds the getters it checks.
struct RequestOutcome
{
    RequestTaskRun run;
    QString info;
};

// Runs a new task made from params against the broker. `read` fills the outcome from the task's
// getters inside finished(); `watch`, when given, connects to the task's own signals first.
template <typename T, typename Outcome>
Outcome runRequest(const typename T::Params &params,
                   const std::function<void(T *, Outcome &)> &read = nullptr,
                   const std::function<void(T *, Outcome &)> &watch = nullptr)
{
    Outcome outcome;
    auto *task = new T(params);
    outcome.info = task->Task::getInfo();
    if (watch)
        watch(task, outcome);
    runRequestTask<T>(task, outcome.run, [&outcome, &read](T *t) {
        if (read)
            read(t, outcome);
    });
    return outcome;
}

// The outcome of a request that may hand out a replacement ticket (ticketReceived).
struct TicketOutcome : RequestOutcome
{
    QStringList tickets;
    // finished() calls already seen when each ticket arrived
    QList<int> finishedAtTicket;
};

// The `watch` of runRequest() for such a request.
template <typename T, typename Outcome> void watchTickets(T *task, Outcome &outcome)
{
    QObject::connect(task, &T::ticketReceived, task, [&outcome](const QString &ticket) {
        outcome.tickets.append(ticket);
        outcome.finishedAtTicket.append(outcome.run.finishedCount);
    });
}

// What a request that reads the broker's refusal reports of it. A test's outcome derives from it
// beside its run outcome and fills it with readRefusal().
struct RefusalOutcome
{
    bool errorParsed = false;
    bool retryable = false;
    QString errorText;
};

template <typename T> void readRefusal(const T *task, RefusalOutcome &outcome)
{
    outcome.errorParsed = task->isErrorParsed();
    outcome.retryable = task->isRetryable();
    outcome.errorText = task->getErrorText();
}

// The session ids a request reads from the broker's reply headers.
struct SessionIdsOutcome
{
    QString gusid;
    QString ursi;
};

template <typename T> void readSessionIds(const T *task, SessionIdsOutcome &outcome)
{
    outcome.gusid = task->getGUSID();
    outcome.ursi = task->getURSI();
}

#endif // REQUESTFIXTURE_H
