#include "tasktechinfo.h"

#include "messagebox.h"
#include "messageparams.h"
#include "operationdialog.h"
#include "processlog.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"
#include "shellaccess.h"
#include "taskrequestdiscoverinfo.h"
#include "taskterminationhelper.h"
#include "techinfoarchive.h"
#include "techinfodialog.h"
#include "translatabletext.h"
#include "workerthreads.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>

#include <yaml-cpp/yaml.h>

#include <atomic>
#include <functional>

namespace {

const char context[] = "TaskTechInfo";

TranslatableText text(const char *source)
{
    return TranslatableText(context, source);
}

std::string utf8(const QString &value)
{
    return value.toUtf8().toStdString();
}

} // namespace

class TaskTechInfoPrivate
{
public:
    explicit TaskTechInfoPrivate(TaskTechInfo *owner)
        : q(owner)
        , terminationHelper(new TaskTerminationHelper(owner))
    {
    }

    ~TaskTechInfoPrivate()
    {
        delete operationDialog;
        delete techInfoDialog;
    }

    void createThread();
    void startWorker(std::function<void()> job);
    void onWorkerEnded();
    void onAboutToQuit();
    void endAtExit();
    void showOperationDialog(const TranslatableText &message);
    void closeOperationDialog();
    void onOperationRejected();
    void saveServerInfo();
    void onDiscoverReply(const QNetworkReply *reply);
    void onDiscoverFinished(TaskRequestDiscoverInfo *request, int result);
    void onDialogFinished(int result);
    void reportSaveFailure(const QString &path);

    TaskTechInfo *const q;
    const std::unique_ptr<TaskTerminationHelper> terminationHelper;
    bool cancelled = false;
    // the event loop has ended: no step may wait for it any more
    bool exiting = false;
    QPointer<QThread> thread;
    QPointer<QObject> worker;
    QPointer<OperationDialog> operationDialog;
    QPointer<TechInfoDialog> techInfoDialog;
    QDateTime startTime;
    int utcOffset = 0;
    QString folderPath;
    // made for this task alone around the folder, removed with it
    QString freshParent;
    QString zipFilePath;
    QPointer<Server> server;
    YAML::Node serverInfo;
    // written by the compression job, read once its thread has gone
    std::shared_ptr<std::atomic<TechInfoArchiveOutcome>> compressOutcome;
};

void TaskTechInfoPrivate::createThread()
{
    thread = new QThread;
    worker = new QObject;
    worker->moveToThread(thread);
    QObject::connect(worker, &QObject::destroyed, thread, &QThread::quit);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}

// The job runs in the worker thread and receives copies only; the step finishes once the
// thread has gone, so that Clear never removes files under a running job.
void TaskTechInfoPrivate::startWorker(std::function<void()> job)
{
    createThread();
    QPointer<QObject> carrier = worker;
    QObject::connect(thread, &QThread::started, worker, [job, carrier] {
        job();
        if (carrier)
            carrier->deleteLater();
    });
    QObject::connect(thread, &QObject::destroyed, q, [this] { onWorkerEnded(); });
    q->setManualStepFinish(true);
    // Listed, so that quitting while a job runs waits for it instead of tearing it down.
    WorkerThreads::start(thread, QThread::InheritPriority);
}

void TaskTechInfoPrivate::onWorkerEnded()
{
    thread.clear();
    worker.clear();
    if (exiting || WorkerThreads::isStopping()) {
        endAtExit();
        return;
    }
    if (cancelled) {
        q->finishCurrentStep(TaskTechInfo::Cancelled);
        return;
    }
    // A missing or cut archive is told, never passed off as saved.
    const bool saveFailed =
        compressOutcome && compressOutcome->load() != TechInfoArchiveOutcome::Written;
    compressOutcome.reset();
    if (saveFailed) {
        reportSaveFailure(zipFilePath);
        q->finishCurrentStep(Task::Failure);
        return;
    }
    q->finishCurrentStep(Task::Success);
}

// The event loop has ended while the task waited for the broker or for the user's comment, or
// while it waited, finished, for the timer of its own deletion: it ends now. A job that still
// runs ends the task from the exit routine's stop of the worker threads instead, since the
// folder must not go from under it.
void TaskTechInfoPrivate::onAboutToQuit()
{
    exiting = true;
    if (thread && !thread->isFinished())
        return;
    if (thread) {
        // its end would come from a deletion that the exit may never deliver
        QObject::disconnect(thread, nullptr, q, nullptr);
        thread.clear();
        worker.clear();
    }
    endAtExit();
}

// The client quits while the task still waits. No further step may wait for the event loop,
// which has ended, and nobody is left to answer a dialog: what was collected goes, an archive
// written to its end stays, and the task frees itself through the deletion the exit routine
// still delivers, since the one of a finished task waits for a timer.
void TaskTechInfoPrivate::endAtExit()
{
    const QPointer<TaskTechInfo> task(q);
    if (q->isRunning()) {
        const bool archived =
            compressOutcome && compressOutcome->load() == TechInfoArchiveOutcome::Written;
        compressOutcome.reset();
        cancelled = !archived;
        if (archived) {
            q->setFinalResult(Task::Success);
            q->appendStep(TaskTechInfo::Clear);
        } else {
            q->cancelAndClear();
        }
        q->finishCurrentStep(archived ? int(Task::Success) : int(TaskTechInfo::Cancelled));
    }
    if (task && (task->getFlags() & Task::DeleteOnFinish))
        task->deleteLater();
}

void TaskTechInfoPrivate::showOperationDialog(const TranslatableText &message)
{
    if (!operationDialog) {
        operationDialog = new OperationDialog;
        operationDialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(operationDialog, &QDialog::rejected, q, [this] { onOperationRejected(); });
    }
    operationDialog->setText(message);
    operationDialog->openOrShow();
}

void TaskTechInfoPrivate::closeOperationDialog()
{
    OperationDialog::dismiss(operationDialog);
}

void TaskTechInfoPrivate::onOperationRejected()
{
    cancelled = true;
    if (thread)
        thread->requestInterruption();
    q->cancelAndClear();
    const int step = q->getCurrentStep();
    if (q->isRunning() && step != TaskTechInfo::Collect && step != TaskTechInfo::Compress)
        q->finishCurrentStep(TaskTechInfo::Cancelled);
}

void TaskTechInfoPrivate::saveServerInfo()
{
    writeTechInfoFile(serverInfo, folderPath + QStringLiteral("/ServerInfo.yml"));
}

void TaskTechInfoPrivate::onDiscoverReply(const QNetworkReply *reply)
{
    if (!reply || !server)
        return;
    ServerConnection *connection = server->getConnection();
    const QString value = SelvarineRestApi::Header::getLastAggregator(reply);
    if (!value.isEmpty() && value != connection->getLastAggregator())
        q->dumpCurrentStep(QStringLiteral("Aggregator changed from [%1] to [%2]")
                               .arg(connection->getLastAggregator(), value),
                           LOG_LEVEL_INFO);
    connection->updateLastAggregator(value);
    serverInfo["LastAggregator"] = utf8(connection->getLastAggregator());
}

void TaskTechInfoPrivate::onDiscoverFinished(TaskRequestDiscoverInfo *request, int result)
{
    if (!q->isRunning() || q->getCurrentStep() != TaskTechInfo::CollectServerInfo)
        return;
    if (server && request && Task::isSuccess(result)) {
        serverInfo["FQDN"] = utf8(request->getFQDN());
        serverInfo["PortalName"] = utf8(request->getPortalName());
        serverInfo["IpAddress"] = utf8(request->getIpAddress());
    }
    saveServerInfo();
    q->finishCurrentStep(Task::toStandard(result));
}

// A missing or cut archive must never pass for the one support asked for: the user is told, and
// only the removal of the folder follows.
void TaskTechInfoPrivate::reportSaveFailure(const QString &path)
{
    q->dumpCurrentStep(QStringLiteral("SAVE FAILED: %1").arg(path), LOG_LEVEL_ERROR);
    MessageParams params = MessageParams::getOk(
        text(QT_TRANSLATE_NOOP("TaskTechInfo", "The technical information could not be saved.")),
        TranslatableText::noTr(path), MessageParams::Critical);
    // Not tracked: the message stays on screen after the task has ended.
    auto *box = new MessageBox(params);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->openOrShow();
    q->setFinalResult(Task::Failure);
    q->appendStep(TaskTechInfo::Clear);
}

void TaskTechInfoPrivate::onDialogFinished(int result)
{
    if (!techInfoDialog) {
        // Without the dialog there is nothing to save, but the folder must still go.
        q->setFinalResult(0);
        q->appendStep(TaskTechInfo::Clear);
        q->finishCurrentStep(0);
        return;
    }
    if (result != QDialog::Accepted) {
        q->cancelAndClear();
        q->finishCurrentStep(TaskTechInfo::Cancelled);
        return;
    }
    zipFilePath = techInfoDialog->getZipFilePath();
    const QString messagePath = folderPath + QStringLiteral("/UserMessage.txt");
    if (!writeTechInfoFile(techInfoDialog->getUserMessage().toUtf8(), messagePath)) {
        reportSaveFailure(zipFilePath);
        q->finishCurrentStep(Task::Failure);
        return;
    }
    q->dumpCurrentStep(QStringLiteral("SAVE TO: %1").arg(zipFilePath), LOG_LEVEL_INFO);
    q->finishCurrentStep(Task::Success);
}

TaskTechInfo::TaskTechInfo()
    : d(new TaskTechInfoPrivate(this))
{
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { d->onAboutToQuit(); });
}

TaskTechInfo::~TaskTechInfo() = default;

void TaskTechInfo::cancelAndClear()
{
    setFinalResult(Cancelled);
    clearSteps();
    appendStep(Clear);
}

int TaskTechInfo::stepPrepare()
{
    d->showOperationDialog(
        text(QT_TRANSLATE_NOOP("TaskTechInfo", "Collecting technical information.")));
    d->startTime = QDateTime::currentDateTime();
    d->utcOffset = d->startTime.offsetFromUtc();
    const QString organisation =
        QDir::tempPath() + QLatin1Char('/') + QCoreApplication::organizationName();
    const QString folderName =
        QCoreApplication::applicationName().replace(QLatin1Char(' '), QLatin1Char('_'))
        + QStringLiteral("-tech_info-")
        + d->startTime.toString(QStringLiteral("yyyy.MM.dd-hh.mm.ss.zzz"));
    const QString folderPath =
        QDir::toNativeSeparators(organisation + QLatin1Char('/') + folderName);
    const TechInfoFolder created = createTechInfoFolder(
        QCoreApplication::organizationName().isEmpty() ? QString() : organisation, folderPath);
    if (created.path.isEmpty()) {
        dumpCurrentStep(QStringLiteral("PATH NOT CREATED: %1").arg(folderPath), LOG_LEVEL_INFO);
        // Not ours: Clear must leave whatever is there alone.
        d->reportSaveFailure(folderPath);
        return Failure;
    }
    dumpCurrentStep(QStringLiteral("PATH: %1").arg(created.path), LOG_LEVEL_INFO);
    d->folderPath = created.path;
    d->freshParent = created.freshParent;
    return Success;
}

int TaskTechInfo::stepCollectServerInfo()
{
    Server *server = ShellAccess::getInstance()->currentServer();
    if (!server) {
        dumpCurrentStep(QStringLiteral("No Server"), LOG_LEVEL_INFO);
        return Failure;
    }
    d->server = server;
    ServerConnection *connection = server->getConnection();
    d->serverInfo = YAML::Node();
    d->serverInfo["URL"] = utf8(server->getFullUrl().toString());
    d->serverInfo["Version"] = utf8(server->getVersion());
    d->serverInfo["FarmName"] = utf8(server->getFarmName());
    d->serverInfo["GUSID"] = utf8(connection->getGUSID());
    d->serverInfo["Login"] = utf8(connection->getLogin());
    d->serverInfo["AuthName"] = utf8(connection->getAuthName());
    d->serverInfo["LastAggregator"] = utf8(connection->getLastAggregator());
    d->serverInfo["Connected"] = connection->getToken().isEmpty() ? "NO" : "YES";

    if (connection->getToken().isEmpty()
        || !SelvarineRestApi(server->getVersion())
                .isSupported(SelvarineRestApi::ServerInfoFeature)) {
        d->saveServerInfo();
        return Success;
    }

    d->showOperationDialog(
        text(QT_TRANSLATE_NOOP("TaskTechInfo", "Collecting server information.")));
    QPointer<TaskRequestDiscoverInfo> request = new TaskRequestDiscoverInfo(
        {server->getVersion(), server->getFullUrl(), connection->getToken(), connection->getGUSID(),
         connection->getLastAggregator()});
    d->terminationHelper->add(request);
    connect(request, &TaskNetworkRequest::replyFinished, this,
            [this](const QNetworkReply *reply) { d->onDiscoverReply(reply); });
    connect(request, &Task::finished, this,
            [this, request](int result) { d->onDiscoverFinished(request, result); });
    request->execute();
    setManualStepFinish(true);
    return Success;
}

int TaskTechInfo::stepCollect()
{
    d->showOperationDialog(
        text(QT_TRANSLATE_NOOP("TaskTechInfo", "Collecting technical information.")));
    const TechInfoCollectParams params{d->folderPath, d->startTime, d->utcOffset,
                                       ProcessLog::getLogFilePath()};
    d->startWorker([params] { collectTechInfo(params); });
    return Success;
}

int TaskTechInfo::stepShow()
{
    d->closeOperationDialog();
    setManualStepFinish(true);
    d->techInfoDialog = new TechInfoDialog(d->folderPath);
    d->techInfoDialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(d->techInfoDialog, &QDialog::finished, this,
            [this](int result) { d->onDialogFinished(result); });
    d->techInfoDialog->openOrShow();
    return Success;
}

int TaskTechInfo::stepCompress()
{
    d->showOperationDialog(
        text(QT_TRANSLATE_NOOP("TaskTechInfo", "Saving technical information.")));
    if (QFileInfo(d->zipFilePath).isFile() || QFileInfo(d->zipFilePath).isSymLink())
        QFile::remove(d->zipFilePath);
    const QString folderPath = d->folderPath;
    const QString zipFilePath = d->zipFilePath;
    auto outcome =
        std::make_shared<std::atomic<TechInfoArchiveOutcome>>(TechInfoArchiveOutcome::Cancelled);
    d->compressOutcome = outcome;
    d->startWorker([folderPath, zipFilePath, outcome] {
        outcome->store(compressFolder(folderPath, zipFilePath));
    });
    return Success;
}

int TaskTechInfo::stepClear()
{
    d->closeOperationDialog();
    if (!d->folderPath.isEmpty())
        QDir(d->folderPath).removeRecursively();
    if (!d->freshParent.isEmpty())
        QDir(d->freshParent).removeRecursively();
    if (d->cancelled && !d->zipFilePath.isEmpty())
        QFile::remove(d->zipFilePath);
    return Success;
}
