/*
 * Opens several workplaces one after another, if asked after refreshing the list from the server.
 * Each requested workplace becomes an entry that remembers its server, name and id, because a
 * refresh may replace the workplace objects. The connect step takes one entry from the front,
 * finds its workplace again, starts the connection and queues itself while entries remain, so the
 * entry list is always what is still to be done. A workplace that cannot be connected gets an
 * error box before the next one, and a logout empties both the entries and the steps.
 */
#include "taskworkplacesconnect.h"

#include "buttoninfo.h"
#include "messagebox.h"
#include "messageparams.h"
#include "server.h"
#include "serverconnection.h"
#include "shellaccess.h"
#include "taskterminationhelper.h"
#include "taskworkplaceconnect.h"
#include "taskworkplacesupdate.h"
#include "workplace.h"
#include "workplaceconnection.h"
#include "workplacetransport.h"

#include <QTimer>

namespace {

const char *const Context = "TaskWorkplacesConnect";

// The two pointers become null by themselves when the model deletes the objects; the name and id
// are copies that outlive them and serve to find the workplace again.
struct WorkplaceEntry
{
    QPointer<Workplace> workplace;
    QPointer<Server> server;
    QString name;
    QString id;
};

// The selected transport when its index is in the list, else the first, else an empty one
// (which the connection refuses in a box of its own).
WorkplaceTransport chooseTransport(const Workplace *workplace)
{
    const QList<WorkplaceTransport> &transports = workplace->getTransports();
    WorkplaceTransport transport;
    if (!transports.isEmpty())
        transport = transports.first();
    const int selected = workplace->getSelectedTransport();
    // A stored index can be out of date: with two transports, an index of -1 or 2 falls back to
    // the first one set above.
    if (selected >= 0 && selected < transports.size())
        transport = transports.at(selected);
    return transport;
}

} // namespace

// Holds the queue of entries and the state of the connection in progress. Entries are used up from
// the front, ids already handled are remembered against duplicates, and the serial number ties a
// completion to its connection.
class TaskWorkplacesConnectPrivate
{
public:
    TaskWorkplacesConnectPrivate(TaskWorkplacesConnect *owner,
                                 const TaskWorkplacesConnect::Params &params)
        : q(owner)
        , workplaces(params.workplaces)
        , roaming(params.roaming)
        , refreshFirst(params.refreshFirst)
        , helper(new TaskTerminationHelper(owner))
    {
        for (const QPointer<Workplace> &workplace : workplaces) {
            auto entry = std::make_unique<WorkplaceEntry>();
            if (workplace) {
                entry->workplace = workplace;
                entry->server = workplace->getServer();
                entry->name = workplace->getDisplayedName();
                entry->id = workplace->getId();
            }
            // A workplace that is already gone still gets an entry, with an empty name and id. The
            // first of these leads to the error box; later ones count as duplicates of the empty
            // id and are skipped.
            entries.push_back(std::move(entry));
        }
    }

    void reidentify(WorkplaceEntry &entry) const;
    // Connects the entry's workplace; false when it cannot be (gone, or without a handle).
    bool connectWorkplace(const WorkplaceEntry &entry);
    void awaitConnection(TaskWorkplaceConnect *task);
    void onRefreshFinished(int result);
    void onConnectionFinished(int result);
    void skipMissing(const WorkplaceEntry &entry);

    TaskWorkplacesConnect *q;
    QList<QPointer<Workplace>> workplaces;
    bool roaming;
    bool refreshFirst;
    std::vector<std::unique_ptr<WorkplaceEntry>> entries;
    const std::unique_ptr<TaskTerminationHelper> helper;
    // Title for the error box, set by skipMissing and cleared once the box has used it.
    QString noResourceName;
    QStringList processedIds;
    // Which connection a completion belongs to: each one finishes its step once, however its
    // end is reported.
    int connectionSerial = 0;
};

TaskWorkplacesConnect::TaskWorkplacesConnect(const Params &params)
    : d(new TaskWorkplacesConnectPrivate(this, params))
{
}

TaskWorkplacesConnect::~TaskWorkplacesConnect() = default;

QList<int> TaskWorkplacesConnect::getDefaultSteps() const
{
    QList<int> steps = Task::getDefaultSteps();
    // The error step is not part of the normal run; skipMissing puts it in when a workplace is
    // missing.
    steps.removeAll(ShowNoResourceError);
    if (!d->refreshFirst)
        steps.removeAll(WorkplacesUpdate);
    return steps;
}

void TaskWorkplacesConnect::onLogouting()
{
    if (!isRunning())
        return;
    dump(QStringLiteral("Logout: the remaining workplaces are not opened"));
    // The entries have to go along with the steps: onConnectionFinished would otherwise see some
    // left and append another connect step.
    d->entries.clear();
    clearSteps();
}

void TaskWorkplacesConnect::processFinish(int &result)
{
    // A run reports no code of its own, however many workplaces it opened: the connections
    // told the user how each went. Only a failed refresh leaves its code.
    if (result == Success)
        result = Unknown;
}

int TaskWorkplacesConnect::stepWorkplacesUpdate()
{
    Server *server = nullptr;
    // The server of the first entry whose workplace still exists is refreshed. If there is none,
    // the step ends without a refresh.
    for (const std::unique_ptr<WorkplaceEntry> &entry : d->entries) {
        if (entry->workplace && entry->workplace->getServer()) {
            server = entry->workplace->getServer();
            break;
        }
    }
    if (!server) {
        setFinalResult(Unknown);
        return Unknown;
    }
    if (ServerConnection *connection = server->getConnection())
        connect(connection, &ServerConnection::logouting, this, &TaskWorkplacesConnect::onLogouting,
                Qt::UniqueConnection);

    auto *refresh = new TaskWorkplacesUpdate({server, false, true});
    d->helper->add(refresh);
    connect(refresh, &TaskWorkplacesUpdate::logouting, this, &TaskWorkplacesConnect::onLogouting,
            Qt::UniqueConnection);
    // Queued: a refresh that ends while it starts never finishes this step from inside it.
    connect(
        refresh, &Task::finished, this, [this](int result) { d->onRefreshFinished(result); },
        Qt::QueuedConnection);
    // Set before the refresh starts, which may end while it is starting; the step is then finished
    // by onRefreshFinished.
    setManualStepFinish(true);
    refresh->execute();
    return Unknown;
}

void TaskWorkplacesConnectPrivate::onRefreshFinished(int result)
{
    // The result arrives queued, so the task may have stopped or moved on by then; finishing would
    // then hit the wrong step.
    if (!q->isRunning() || q->getCurrentStep() != TaskWorkplacesConnect::WorkplacesUpdate)
        return;
    // Recorded as the result of the whole run. processFinish rewrites only a success, so this code
    // reaches the caller.
    if (Task::isFailure(result))
        q->setFinalResult(Task::toStandard(result));
    q->finishCurrentStep(Task::toStandard(result));
}

int TaskWorkplacesConnect::stepWorkplaceConnect()
{
    if (d->entries.empty())
        return Unknown;
    // Taken out before anything else, so that below a non-empty list means there are further
    // workplaces.
    const std::unique_ptr<WorkplaceEntry> entry = std::move(d->entries.front());
    d->entries.erase(d->entries.begin());

    // Has to come before the duplicate check, as the refresh may have changed the id: two entries
    // may turn out to be the same workplace now.
    d->reidentify(*entry);
    if (d->processedIds.contains(entry->id)) {
        dumpCurrentStep(
            QStringLiteral("Workplace %1 %2 already procecced").arg(entry->id, entry->name),
            LOG_LEVEL_INFO);
        if (!d->entries.empty())
            prependStep(WorkplaceConnect);
        return Success;
    }
    // Noted before connecting, so a second entry for the same workplace is skipped even if this
    // connection fails.
    d->processedIds.append(entry->id);
    d->noResourceName.clear();

    if (!d->connectWorkplace(*entry))
        d->skipMissing(*entry);
    return Unknown;
}

// Finds a replaced workplace on the same server by its displayed name, the first match winning,
// since the id may be what changed. Afterwards the entry takes over the current id and name. If
// nothing matches, the entry stays without a workplace and is reported as missing.
void TaskWorkplacesConnectPrivate::reidentify(WorkplaceEntry &entry) const
{
    if (!entry.workplace && entry.server) {
        for (Workplace *candidate : entry.server->getWorkplaces()) {
            if (candidate && candidate->getDisplayedName() == entry.name) {
                entry.workplace = candidate;
                break;
            }
        }
    }
    if (!entry.workplace)
        return;
    const QString id = entry.workplace->getId();
    if (id != entry.id) {
        q->dumpCurrentStep(
            QStringLiteral("Workplace %1 id changed from %2 to %3").arg(entry.name, entry.id, id),
            LOG_LEVEL_INFO);
        entry.id = id;
    }
    const QString name = entry.workplace->getDisplayedName();
    if (name != entry.name) {
        q->dumpCurrentStep(QStringLiteral("Workplace %1 name changed from %2 to %3")
                               .arg(entry.id, entry.name, name),
                           LOG_LEVEL_INFO);
        entry.name = name;
    }
}

bool TaskWorkplacesConnectPrivate::connectWorkplace(const WorkplaceEntry &entry)
{
    Workplace *workplace = entry.workplace;
    Server *server = workplace ? workplace->getServer() : nullptr;
    WorkplaceConnection *handle = workplace ? workplace->getConnection() : nullptr;
    if (!server || !handle)
        return false;
    // The same signal may be connected for every workplace of a server; the unique connection
    // keeps onLogouting from running several times for one logout.
    if (ServerConnection *connection = server->getConnection())
        QObject::connect(connection, &ServerConnection::logouting, q,
                         &TaskWorkplacesConnect::onLogouting, Qt::UniqueConnection);

    const WorkplaceTransport transport = chooseTransport(workplace);
    // Comes before the connection is started, because that may already be over when
    // workplaceConnect returns.
    q->setManualStepFinish(true);
    handle->setTransport(transport);
    awaitConnection(handle->workplaceConnect(transport, roaming));
    return true;
}

void TaskWorkplacesConnectPrivate::awaitConnection(TaskWorkplaceConnect *task)
{
    // The first connection gets serial 1. Its first completion matches and raises the counter to
    // 2, so a second report still carrying 1 is ignored, and the next connection gets 3.
    const int serial = ++connectionSerial;
    auto complete = [this, serial](int result) {
        if (serial != connectionSerial)
            return;
        ++connectionSerial;
        onConnectionFinished(result);
    };
    // A connection that ended while it started has already signalled its end: the step then
    // finishes once this one has returned, never from inside it.
    if (!task) {
        QTimer::singleShot(0, q, [complete] { complete(Task::Failure); });
        return;
    }
    helper->add(task);
    if (task->isFinished()) {
        // Read now and carried along by value, so the delayed call does not depend on the task
        // still existing.
        const int result = task->getResult();
        QTimer::singleShot(0, q, [complete, result] { complete(result); });
        return;
    }
    QObject::connect(task, &TaskWorkplaceConnect::logouting, q, &TaskWorkplacesConnect::onLogouting,
                     Qt::UniqueConnection);
    // A connection also ends when the model drops its workplace in the middle of a list update:
    // the next one starts once that update is through.
    QObject::connect(task, &Task::finished, q, complete, Qt::QueuedConnection);
}

void TaskWorkplacesConnectPrivate::onConnectionFinished(int result)
{
    if (!q->isRunning() || q->getCurrentStep() != TaskWorkplacesConnect::WorkplaceConnect)
        return;
    // One failed connection does not stop the others: the next step is queued whatever the result,
    // as long as entries remain.
    if (!entries.empty())
        q->appendStep(TaskWorkplacesConnect::WorkplaceConnect);
    q->finishCurrentStep(Task::toStandard(result));
}

void TaskWorkplacesConnectPrivate::skipMissing(const WorkplaceEntry &entry)
{
    // The steps are put in front in reverse order: the connect step first, then the error step
    // before it, so the box is shown and closed before the next workplace is opened.
    if (!entries.empty())
        q->prependStep(TaskWorkplacesConnect::WorkplaceConnect);
    noResourceName = entry.name;
    q->prependStep(TaskWorkplacesConnect::ShowNoResourceError);
}

int TaskWorkplacesConnect::stepShowNoResourceError()
{
    MessageParams params;
    params.type = MessageParams::Critical;
    params.text = TranslatableText(
        Context, QT_TRANSLATE_NOOP("TaskWorkplacesConnect",
                                   "Unable to launch resource. It is not available."));
    params.buttons = {ButtonInfo::getButton(QDialogButtonBox::Ok)};
    auto *box = new MessageBox(params, ShellAccess::getInstance()->mainWindow());
    d->helper->add(box);
    if (!d->noResourceName.isEmpty()) {
        box->setWindowTitleTr(TranslatableText::noTr(d->noResourceName));
        d->noResourceName.clear();
    }
    // The step ends when the box closes, whichever way, unless the task has stopped or moved on
    // meanwhile, for example through a logout.
    connect(box, &QDialog::finished, this, [this] {
        if (isRunning() && getCurrentStep() == ShowNoResourceError)
            finishCurrentStep(Success);
    });
    setManualStepFinish(true);
    box->openOrShow();
    return Unknown;
}
