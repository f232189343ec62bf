/*
 * Sets up a complete client environment around one connection task and records what the task does.
 * The constructor starts the broker, then builds a server whose address and modules come from the
 * broker's profile. Each start goes through run(), which connects recording slots to the task's
 * signals before executing it; the accessors read that record. Since the task works
 * asynchronously, a test waits with waitForFinished() before checking results. The destructor
 * takes things down in the reverse direction: task, server, dialogs, shell.
 */
#include "connectfixture.h"

#include "dialog.h"
#include "dialogdriver.h"
#include "server.h"
#include "serverconnection.h"
#include "shellaccess.h"
#include "workplace.h"
#include "workplacedata.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QTest>

// The record of one task. The fixture owns it, and the task's slots hold only weak references, so
// a task that outlives the fixture writes to nothing.
struct ConnectFixture::Run
{
    QPointer<TaskWorkplaceConnect> task;
    int stopAt = -1;
    bool finished = false;
    // Counted besides the flag so that a test can notice a task that finishes twice.
    int finishedCount = 0;
    int result = -1;
    QList<int> started;
    bool reachedStop = false;
    QList<int> atStop;
};

ConnectFixture::ConnectFixture(const QString &brokerVersion)
    : log(new LogCapture)
{
    // The client's own name appears in its messages.
    QCoreApplication::setApplicationName(QStringLiteral("Selvarine Client"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SLVN_CLIENT_VERSION));
    ShellAccess::setInstance(&shell);
    // A log failure is only noted and the setup goes on. A broker failure ends the setup, so
    // profile and server stay null; error() must be checked before either is used.
    if (!log->isValid())
        problem = QStringLiteral("the log could not be started in a temporary folder");
    if (!broker.start()) {
        problem =
            QStringLiteral("the loopback test broker did not start: %1").arg(broker.errorString());
        return;
    }
    profile.reset(new BrokerProfile(&broker, brokerVersion, QStringLiteral("/vdi")));
    profile->install();

    // The server keeps its address in parts, so the profile's base URL is taken apart here, with
    // "/vdi" as the path.
    const QUrl base = profile->baseUrl();
    server = new Server(QStringLiteral("srv-1"), base.host(), false);
    server->setScheme(base.scheme());
    server->setPort(base.port());
    server->setPath(base.path());
    server->setVersion(brokerVersion);
    server->setModules(profile->modules());
    ServerConnection *connection = server->getConnection();
    connection->setLogin(QStringLiteral("alice"));
    connection->setPassword(QStringLiteral("canary-pw-5c1e"));
    connection->setToken(QStringLiteral("canary-token-93ab"));
    connection->setGUSID(QStringLiteral("gusid-1"));
    connection->setLastAggregator(QStringLiteral("agg-0"));
    setWorkplace({transport()});
}

void ConnectFixture::useRealViewers()
{
    RemoteViewerFactory::setInstanceForTests(nullptr);
}

ConnectFixture::~ConnectFixture()
{
    // The task goes first because it works on a workplace of the server deleted below. The task
    // pointer is null if the task is already gone.
    if (current && current->task)
        current->task->terminate(0);
    // Objects given to deleteLater() normally wait for the event loop. Delivering those events
    // here lets them be destroyed while the server still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete server;
    for (Dialog *dialog : DialogDriver::findAll("Dialog"))
        delete dialog;
    // A second round for deletions that were scheduled while the server and the dialogs went away.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Another shell may have been installed meanwhile, and that one must stay.
    if (ShellAccess::getInstance() == &shell)
        ShellAccess::setInstance(nullptr);
}

QString ConnectFixture::error() const
{
    return problem;
}

Workplace *ConnectFixture::workplace() const
{
    return server ? server->getWorkplaceById(QStringLiteral("w1")) : nullptr;
}

WorkplaceTransport ConnectFixture::transport() const
{
    return WorkplaceTransport(QStringLiteral("tr-1"), QStringLiteral("RDP"),
                              QStringLiteral("RDPTransport"));
}

// Needs the server, so the broker must have started.
void ConnectFixture::setWorkplace(const QList<WorkplaceTransport> &transports,
                                  const QString &apiVersion)
{
    WorkplaceData data;
    data.id = QStringLiteral("w1");
    data.name = QStringLiteral("Desk");
    data.helpUrl = QStringLiteral("https://help.example/desk");
    data.apiVersion = apiVersion;
    data.transports = transports;
    server->setWorkplaces({data});
}

TaskWorkplaceConnect *ConnectFixture::start(const WorkplaceTransport &transport, int stopAt)
{
    return run(
        new TaskWorkplaceConnect(TaskWorkplaceConnect::Params{workplace(), transport, false}),
        stopAt);
}

TaskWorkplaceConnect::Params2 ConnectFixture::urlParams(const QStringList &apiVersions) const
{
    TaskWorkplaceConnect::Params2 params;
    params.url = profile ? profile->baseUrl() : QUrl();
    params.ticket = QStringLiteral("url-ticket");
    params.scrambler = QStringLiteral("url-scrambler");
    params.apiVersions = apiVersions;
    return params;
}

TaskWorkplaceConnect *ConnectFixture::startUrl(const QStringList &apiVersions, int stopAt)
{
    return run(new TaskWorkplaceConnect(urlParams(apiVersions)), stopAt);
}

TaskWorkplaceConnect *ConnectFixture::run(TaskWorkplaceConnect *task, int stopAt,
                                          const QList<int> &steps)
{
    // A new record replaces the former one, so late signals of an earlier task do not mix into
    // this run.
    current = std::make_shared<Run>();
    current->task = task;
    current->stopAt = stopAt;
    std::weak_ptr<Run> weak = current;
    QObject::connect(task, &Task::stepStarting, task, [weak, task](int step) {
        const std::shared_ptr<Run> run = weak.lock();
        if (!run)
            return;
        run->started.append(step);
        // Only the first arrival at the stop step counts. The remaining steps are copied before
        // terminate() ends the task.
        if (step == run->stopAt && !run->reachedStop) {
            run->reachedStop = true;
            run->atStop = task->getSteps();
            task->terminate(Task::Unknown);
        }
    });
    if (!steps.isEmpty())
        QObject::connect(task, &Task::starting, task, [task, steps] {
            // A task that is no longer running keeps its list.
            if (task->isRunning())
                task->setSteps(steps);
        });
    QObject::connect(task, &Task::finished, task, [weak](int result) {
        const std::shared_ptr<Run> run = weak.lock();
        if (!run)
            return;
        run->finished = true;
        ++run->finishedCount;
        run->result = result;
    });
    // Executed last, so that signals emitted during this very call are recorded too.
    task->execute();
    // This raw pointer does not notice the task's deletion; task() does, and returns null then.
    return task;
}

bool ConnectFixture::waitForFinished(int timeoutMs) const
{
    if (!current)
        return false;
    // The local copy keeps the record alive while the wait processes events, even if another run()
    // replaces the current one.
    const std::shared_ptr<Run> run = current;
    return QTest::qWaitFor([run] { return run->finished; }, timeoutMs);
}

TaskWorkplaceConnect *ConnectFixture::task() const
{
    return current ? current->task.data() : nullptr;
}

bool ConnectFixture::isFinished() const
{
    return current && current->finished;
}

int ConnectFixture::result() const
{
    return current ? current->result : -1;
}

int ConnectFixture::finishedCount() const
{
    return current ? current->finishedCount : 0;
}

QList<int> ConnectFixture::stepsStarted() const
{
    return current ? current->started : QList<int>();
}

bool ConnectFixture::reachedStop() const
{
    return current && current->reachedStop;
}

QList<int> ConnectFixture::stepsAtStop() const
{
    return current ? current->atStop : QList<int>();
}

QStringList ConnectFixture::stepNames(const QList<int> &steps)
{
    const QMetaEnum metaEnum = QMetaEnum::fromType<TaskWorkplaceConnect::Step>();
    QStringList names;
    // A value outside the enum gives an empty name, so names and steps keep the same positions.
    for (int step : steps)
        names.append(QString::fromLatin1(metaEnum.valueToKey(step)));
    return names;
}

QStringList ConnectFixture::requestLines() const
{
    QStringList lines;
    for (const TestRequest &request : broker.requests())
        lines.append(QString::fromLatin1(request.method + ' ' + request.target));
    return lines;
}

QStringList ConnectFixture::openDialogs() const
{
    QStringList open;
    for (Dialog *dialog : DialogDriver::findAll("Dialog"))
        open.append(DialogDriver(dialog).describe());
    return open;
}
