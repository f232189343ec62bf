/*
 * Asks a broker for its discover information behind a busy dialog and shows the answer in an
 * information dialog, or a message box when the request fails. The request step leaves its outcome
 * in the private object: the details for the last step, or an error for the error step, which it
 * then puts in front of the remaining steps. The server is held through a guarded pointer and may
 * vanish while a dialog or request is open, so each step starts with checkServer(). Handlers that
 * finish a step by hand first check that the task still runs.
 */
#include "taskservershowinfo.h"

#include "messagebox.h"
#include "messageparams.h"
#include "operationdialog.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"
#include "serverinfodialog.h"
#include "shellaccess.h"
#include "taskrequestdiscoverinfo.h"
#include "taskterminationhelper.h"
#include "translatabletext.h"

#include <QNetworkReply>

namespace {

QWidget *mainWindow()
{
    return ShellAccess::getInstance()->mainWindow();
}

} // namespace

class TaskServerShowInfoPrivate
{
public:
    TaskServerShowInfoPrivate(TaskServerShowInfo *owner, const TaskServerShowInfo::Params &params)
        : q(owner)
        , helper(new TaskTerminationHelper(owner))
        , server(params.server)
    {
    }

    bool checkServer() const;
    QString serverAddress() const;
    void updateLastAggregator(const QNetworkReply *reply);
    void onDiscoverInfoFinished(TaskRequestDiscoverInfo *request, int result);

    TaskServerShowInfo *q;
    std::unique_ptr<TaskTerminationHelper> helper;
    QPointer<Server> server;
    // Filled by onDiscoverInfoFinished() before it schedules the ShowError step, which reads it.
    MessageParams error;
    // This and the next two stay empty until the request has succeeded; stepShowInfo() copies them
    // into the dialog.
    QString fqdn;
    QString portalName;
    QString ipAddress;
};

// Ends the task as Unknown when the server object is gone. The remaining steps are cleared first,
// so none can run without a server. Callers must return at once on false.
bool TaskServerShowInfoPrivate::checkServer() const
{
    if (server)
        return true;
    q->clearSteps();
    q->setFinalResult(Task::Unknown);
    q->terminate(Task::Unknown);
    return false;
}

QString TaskServerShowInfoPrivate::serverAddress() const
{
    return server ? server->getFullUrl().toString() : QString();
}

// Runs for a reply of the request, possibly after the server has been deleted, hence the check
// ahead of the first use.
void TaskServerShowInfoPrivate::updateLastAggregator(const QNetworkReply *reply)
{
    if (!checkServer() || !reply)
        return;
    ServerConnection *connection = server->getConnection();
    // The stored value must be read for the log before the update below replaces it. An empty
    // value is not logged as a change.
    const QString value = SelvarineRestApi::Header::getLastAggregator(reply);
    if (!value.isEmpty() && value != connection->getLastAggregator())
        q->dump(QStringLiteral("Aggregator changed from [%1] to [%2]")
                    .arg(connection->getLastAggregator(), value),
                LOG_LEVEL_INFO);
    connection->updateLastAggregator(value);
}

TaskServerShowInfo::TaskServerShowInfo(const Params &params)
    : d(new TaskServerShowInfoPrivate(this, params))
{
    if (params.server)
        setInfo(QStringLiteral("Server=%1").arg(params.server->getId()));
}

TaskServerShowInfo::~TaskServerShowInfo() = default;

QList<int> TaskServerShowInfo::getDefaultSteps() const
{
    // ShowError is no regular step: it runs only when a failed request prepends it.
    QList<int> steps = Task::getDefaultSteps();
    steps.removeAll(ShowError);
    return steps;
}

int TaskServerShowInfo::stepShowError()
{
    if (!d->checkServer())
        return Unknown;
    // The step stays open until the box is closed; the handler below finishes it.
    setManualStepFinish(true);
    if (d->error.title.noTr().isEmpty())
        d->error.title = TranslatableText::noTr(d->serverAddress());
    auto *box = new MessageBox(d->error, mainWindow());
    d->helper->add(box);
    connect(box, &QDialog::finished, this, [this] {
        if (!isRunning())
            return;
        // Closing the box completes this step with Success, so the failure of the request has to
        // be recorded as the result of the whole task.
        setFinalResult(Failure);
        finishCurrentStep(Success);
    });
    box->openOrShow();
    return Success;
}

int TaskServerShowInfo::stepRequestDiscoverInfo()
{
    if (!d->checkServer())
        return Unknown;
    setManualStepFinish(true);

    // Guarded because the dialog deletes itself on close and may be gone when the request
    // finishes.
    QPointer<OperationDialog> busy = new OperationDialog(mainWindow());
    d->helper->add(busy);
    busy->setAttribute(Qt::WA_DeleteOnClose);
    busy->setWindowTitleTr(TranslatableText::noTr(d->serverAddress()));
    busy->setText(TranslatableText("TaskServerShowInfo",
                                   QT_TRANSLATE_NOOP("TaskServerShowInfo", "Requesting.")));
    // Closing the busy dialog by hand cancels the whole task.
    connect(busy, &QDialog::rejected, this, [this] { terminate(Cancelled); });
    busy->openOrShow();

    ServerConnection *connection = d->server->getConnection();
    QPointer<TaskRequestDiscoverInfo> request = new TaskRequestDiscoverInfo(
        {d->server->getVersion(), d->server->getFullUrl(), connection->getToken(),
         connection->getGUSID(), connection->getLastAggregator()});
    d->helper->add(request);
    // Connected before execute(), so that no reply is missed.
    connect(request, &TaskNetworkRequest::replyFinished, this,
            [this](const QNetworkReply *reply) { d->updateLastAggregator(reply); });
    connect(request, &Task::finished, this, [this, request, busy](int result) {
        if (busy) {
            // Accepted, not Rejected: a rejection would trigger the handler above and terminate
            // the task as Cancelled.
            busy->done(QDialog::Accepted);
            busy->deleteLater();
        }
        d->onDiscoverInfoFinished(request, result);
    });
    request->execute();
    return Success;
}

void TaskServerShowInfoPrivate::onDiscoverInfoFinished(TaskRequestDiscoverInfo *request, int result)
{
    if (!q->isRunning())
        return;
    if (!server || !request) {
        checkServer();
        q->setFinalResult(Task::Unknown);
        q->finishCurrentStep(Task::toStandard(result));
        return;
    }
    // Both outcomes leave no details to show, so the message of the request is kept for the error
    // box.
    if (Task::isFailure(result) || Task::isUnknown(result)) {
        error = MessageParams::getOk(request->getResultMsg(), TranslatableText(),
                                     MessageParams::Critical);
        error.title = TranslatableText::noTr(serverAddress());
        q->prependStep(TaskServerShowInfo::ShowError);
    } else {
        fqdn = request->getFQDN();
        portalName = request->getPortalName();
        ipAddress = request->getIpAddress();
    }
    q->finishCurrentStep(Task::toStandard(result));
}

int TaskServerShowInfo::stepShowInfo()
{
    if (!d->checkServer())
        return Unknown;
    // Not tracked: the details stay on screen after the task has ended.
    auto *dialog = new ServerInfoDialog(mainWindow());
    dialog->setFarmName(d->server->getFarmName());
    dialog->setServerUrl(d->server->getDisplayUrl());
    dialog->setFQDN(d->fqdn);
    dialog->setPortalName(d->portalName);
    dialog->setIpAddress(d->ipAddress);
    dialog->openOrShow();
    return Success;
}
