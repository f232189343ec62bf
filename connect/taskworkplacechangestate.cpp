/*
 * Asks the user to confirm a restart, sends the restart action for one workplace to its broker and
 * shows the answer. Each step opens a window or starts a request and returns at once; a signal
 * handler ends the step later, after checking that the task still stands at it. The request step
 * leaves its result, message, parsed-error flag and timeout in the private object, where the
 * message step reads the outcome. The workplace can vanish between steps, so each step starts with
 * checkWorkplace.
 */
#include "taskworkplacechangestate.h"

#include "messagebox.h"
#include "messageparams.h"
#include "operationdialog.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"
#include "shellaccess.h"
#include "taskrequestmachinestate.h"
#include "taskterminationhelper.h"
#include "translatabletext.h"
#include "workplace.h"

#include <QDialogButtonBox>
#include <QPointer>

namespace {

// Must equal the context literal in the QT_TRANSLATE_NOOP calls below, or the extracted strings
// would not be found at run time.
const char *const Context = "TaskWorkplaceChangeState";

TranslatableText text(const char *source)
{
    return TranslatableText(Context, source);
}

QWidget *mainWindow()
{
    return ShellAccess::getInstance()->mainWindow();
}

} // namespace

class TaskWorkplaceChangeStatePrivate
{
public:
    TaskWorkplaceChangeStatePrivate(TaskWorkplaceChangeState *owner,
                                    const TaskWorkplaceChangeState::Params &params)
        : q(owner)
        , helper(new TaskTerminationHelper(owner))
        , params(params)
    {
    }

    // The helper is released ahead of the other members, so it is already gone when the dialog
    // registered with it is deleted.
    ~TaskWorkplaceChangeStatePrivate()
    {
        helper.reset();
        delete operationDialog.data();
    }

    // False, with the task ended with 0 and nothing shown, when the workplace or its server is
    // gone: there is nothing left to restart or to report about.
    bool checkWorkplace();
    // Whether a completion still belongs to the step that started it.
    bool isAt(TaskWorkplaceChangeState::Step step) const;
    MessageBox *openBox(const MessageParams &params);
    void closeOperationDialog();
    TranslatableText title() const;

    TaskWorkplaceChangeState *q;
    std::unique_ptr<TaskTerminationHelper> helper;
    TaskWorkplaceChangeState::Params params;
    QPointer<OperationDialog> operationDialog;
    QPointer<TaskRequestMachineState> request;
    // Copies of the request's outcome for stepShowMessage, so that step does not depend on the
    // request object still existing.
    int requestResult = 0;
    TranslatableText requestMessage;
    bool errorParsed = false;
    int timeout = -1;
};

// Pending steps are cleared before terminate so that none is left to run. A false return means the
// task has already been ended, so the caller must return without finishing its step.
bool TaskWorkplaceChangeStatePrivate::checkWorkplace()
{
    if (params.workplace && params.workplace->getServer())
        return true;
    q->dump(QStringLiteral("Workplace or server is gone"), LOG_LEVEL_WARNING);
    q->clearSteps();
    q->setFinalResult(Task::Unknown);
    q->terminate(Task::Unknown);
    return false;
}

bool TaskWorkplaceChangeStatePrivate::isAt(TaskWorkplaceChangeState::Step step) const
{
    return q->isRunning() && q->getCurrentStep() == step;
}

MessageBox *TaskWorkplaceChangeStatePrivate::openBox(const MessageParams &boxParams)
{
    MessageParams withTitle = boxParams;
    withTitle.title = title();
    auto *box = new MessageBox(withTitle, mainWindow());
    helper->add(box);
    return box;
}

void TaskWorkplaceChangeStatePrivate::closeOperationDialog()
{
    if (!operationDialog)
        return;
    // done() reports acceptance, so closing it here never reads as the user's Cancel.
    operationDialog->done(QDialog::Accepted);
    // The deletion waits for the event loop, while clearing the pointer at once makes a second
    // call return at the guard.
    operationDialog->deleteLater();
    operationDialog.clear();
}

// A workplace name is data, not a source string, hence noTr. The title is empty once the workplace
// is gone.
TranslatableText TaskWorkplaceChangeStatePrivate::title() const
{
    return TranslatableText::noTr(params.workplace ? params.workplace->getDisplayedName()
                                                   : QString());
}

TaskWorkplaceChangeState::TaskWorkplaceChangeState(const Params &params)
    : d(new TaskWorkplaceChangeStatePrivate(this, params))
{
    if (params.workplace)
        setInfo(QStringLiteral("Workplace=%1").arg(params.workplace->getId()));
}

TaskWorkplaceChangeState::~TaskWorkplaceChangeState() = default;

TaskWorkplaceChangeState::Params TaskWorkplaceChangeState::getParams() const
{
    return d->params;
}

int TaskWorkplaceChangeState::getTimeout() const
{
    return d->timeout;
}

int TaskWorkplaceChangeState::stepAskUser()
{
    if (!d->checkWorkplace())
        return Unknown;
    // From here the handler ends the step, not the return value; otherwise the step could finish
    // while the question is still open.
    setManualStepFinish(true);
    MessageBox *box = d->openBox(MessageParams::getYesNo(
        text(
            QT_TRANSLATE_NOOP("TaskWorkplaceChangeState",
                              "Are you sure you want to unsecurely restart the remote workplace?")),
        TranslatableText(), MessageParams::Question, true));
    connect(box, &QDialog::finished, this, [this](int answer) {
        if (!d->isAt(AskUser))
            return;
        if (answer == QDialogButtonBox::Yes) {
            finishCurrentStep(Success);
            return;
        }
        // Any answer but Yes ends the whole task with Cancelled (101), so no request is sent.
        finishTask(Cancelled);
    });
    box->openOrShow();
    return Success;
}

int TaskWorkplaceChangeState::stepRequestMachineState()
{
    if (!d->checkWorkplace())
        return Unknown;
    setManualStepFinish(true);

    d->operationDialog = new OperationDialog(mainWindow());
    d->helper->add(d->operationDialog);
    d->operationDialog->setAttribute(Qt::WA_DeleteOnClose);
    d->operationDialog->setWindowTitleTr(d->title());
    d->operationDialog->setText(text(QT_TRANSLATE_NOOP("TaskWorkplaceChangeState", "Requesting.")));
    connect(d->operationDialog, &QDialog::rejected, this, [this] { terminate(Cancelled); });
    d->operationDialog->openOrShow();

    Workplace *workplace = d->params.workplace;
    Server *server = workplace->getServer();
    ServerConnection *connection = server->getConnection();
    TaskRequestMachineState::Params params;
    params.brokerVersion = workplace->getActualApiVersion();
    params.baseUrl = server->getFullUrl();
    // Without a session the request still goes out, with token, gusid and aggregator left at their
    // defaults.
    if (connection) {
        params.token = connection->getToken();
        params.gusid = connection->getGUSID();
        params.lastAggregator = connection->getLastAggregator();
    }
    params.workplaceId = workplace->getId();
    params.action = QString::fromLatin1(TaskRequestMachineState::actionRestart);
    d->request = new TaskRequestMachineState(params);
    d->helper->add(d->request);

    connect(d->request, &TaskNetworkRequest::replyFinished, this,
            [this](const QNetworkReply *reply) {
                // The reply arrives after the step function has returned, so workplace, server and
                // session are looked up again instead of being captured.
                if (!reply || !d->params.workplace || !d->params.workplace->getServer())
                    return;
                ServerConnection *connection = d->params.workplace->getServer()->getConnection();
                if (!connection)
                    return;
                const QString value = SelvarineRestApi::Header::getLastAggregator(reply);
                if (!value.isEmpty() && value != connection->getLastAggregator())
                    dump(QStringLiteral("Aggregator changed from [%1] to [%2]")
                             .arg(connection->getLastAggregator(), value));
                connection->updateLastAggregator(value);
            });
    connect(d->request, &Task::finished, this, [this](int result) {
        // Closed before the guards, so a completion that arrives too late still takes the dialog
        // away.
        d->closeOperationDialog();
        if (!d->isAt(RequestMachineState) || !d->request)
            return;
        if (!d->checkWorkplace())
            return;
        d->requestResult = result;
        d->requestMessage = d->request->getResultMsg();
        d->errorParsed = d->request->isErrorParsed();
        d->timeout = d->request->getTimeout();
        Workplace *workplace = d->params.workplace;
        // A success result alone is not enough: with errorParsed set the workplace is not marked
        // as changing state, and stepShowMessage treats the request as failed too.
        if (isSuccess(result) && !d->errorParsed) {
            dump(QStringLiteral("State changing timeout `%1`(%2) %3 sec")
                     .arg(workplace->getDisplayedName(), workplace->getId())
                     .arg(d->timeout));
            workplace->setInStateChanging(d->timeout);
        }
        finishCurrentStep(toStandard(result));
    });
    // Started after both handlers are connected, so neither signal can be missed.
    d->request->execute();
    return Success;
}

int TaskWorkplaceChangeState::stepShowMessage()
{
    if (!d->checkWorkplace())
        return Unknown;
    setManualStepFinish(true);
    const bool succeeded = isSuccess(d->requestResult) && !d->errorParsed;
    MessageBox *box = d->openBox(
        MessageParams::getOk(d->requestMessage, TranslatableText(),
                             succeeded ? MessageParams::Information : MessageParams::Critical));
    connect(box, &QDialog::finished, this, [this] {
        if (!d->isAt(ShowMessage))
            return;
        // The step succeeds because the message was shown; the restart's own outcome goes into the
        // final result. With a Success request and errorParsed true, the box is Critical and the
        // task ends with Failure.
        setFinalResult(d->errorParsed ? Failure : toStandard(d->requestResult));
        finishCurrentStep(Success);
    });
    box->openOrShow();
    return Success;
}
