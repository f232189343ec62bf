/*
 * Runs the PKINIT exchange as a chain of task steps, with the private object holding what passes
 * between them. A step that has to wait calls setManualStepFinish(true) and leaves it to a dialog,
 * message box or request handler to call finishCurrentStep or terminate. One TokenUtil serves the
 * whole chain: the token, certificate number and PIN set in it during the dialog steps are what
 * the later signature relies on. A failed broker call queues the error step and itself again, so
 * Retry repeats that call without asking for the PIN again.
 */
#include "tasksmartcardauth.h"

#include "messagebox.h"
#include "messageparams.h"
#include "shellaccess.h"
#include "smartcarddialog.h"
#include "taskrequestpkinitfinalize.h"
#include "taskrequestpkinitlogin.h"
#include "taskterminationhelper.h"
#include "tokenutil.h"
#include "translatabletext.h"

#include <QDialogButtonBox>
#include <QPointer>

#include <string>
#include <vector>

namespace {

// The translation context. It has to match the literal in each QT_TRANSLATE_NOOP below, because
// lupdate files the strings under that literal.
const char *const Context = "TaskSmartcardAuth";

// the title of every box, with the broker address as its argument
const char *const titleSource = QT_TRANSLATE_NOOP("TaskSmartcardAuth", "Connecting to %1");

const TranslatableText &unsupportedText()
{
    static const TranslatableText text(
        Context, QT_TRANSLATE_NOOP("TaskSmartcardAuth",
                                   "This smart card can not be used for remote access. \nPlease "
                                   "try another one."));
    return text;
}

const TranslatableText &noCertificatesText()
{
    static const TranslatableText text(
        Context, QT_TRANSLATE_NOOP("TaskSmartcardAuth", "Failed to load certificates.\n"));
    return text;
}

const TranslatableText &wrongPinText()
{
    static const TranslatableText text(Context,
                                       QT_TRANSLATE_NOOP("TaskSmartcardAuth", "Wrong PIN."));
    return text;
}

const TranslatableText &systemErrorText()
{
    static const TranslatableText text(Context,
                                       QT_TRANSLATE_NOOP("TaskSmartcardAuth", "System error."));
    return text;
}

// The code of TokenUtil::tryToLogin for a PIN the token refused.
const int WrongPinCode = 10;

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

// Base64 is plain ASCII, so fromLatin1 changes nothing: the bytes 01 02 03 become "AQID". An empty
// vector gives an empty string.
QString toBase64(const std::vector<unsigned char> &bytes)
{
    const QByteArray raw(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
    return QString::fromLatin1(raw.toBase64());
}

} // namespace

// Holds the state that outlives a single step. The QPointers turn null when their object is
// deleted elsewhere; replyUsable and stopListeningToDialog rely on that.
class TaskSmartcardAuthPrivate
{
public:
    TaskSmartcardAuthPrivate(TaskSmartcardAuth *q, const TaskSmartcardAuth::Params &params)
        : q(q)
        , dialog(new SmartcardDialog(ShellAccess::getInstance()->mainWindow()))
        , terminationHelper(new TaskTerminationHelper(q))
        , serverUrl(params.serverUrl)
        , auth(params.auth)
    {
        terminationHelper->add(dialog);
    }

    QWidget *mainWindow() const { return ShellAccess::getInstance()->mainWindow(); }

    int checkOneSmartcard(const std::vector<std::string> &names);
    void createCertificateFailMsgBox(const TranslatableText &text);
    bool fillMsgNetworkRequestError(const TranslatableText &text,
                                    const QList<QDialogButtonBox::StandardButton> &buttons);
    MessageBox *openMessageBox();
    void stopListeningToDialog();

    void onTokenPluggedIn();
    void onSmartcardChanged(int index);
    void onRequestUserPinFinished(const QString &pin, int certNumber);
    // What both broker replies of the exchange are checked for first. False when the handler
    // has nothing left to do: the task moved on, or the failure was put to the user for `step`.
    template <typename Request> bool replyUsable(Request *request, int result, int step);
    void onSendCertificateFinished(int result);
    void onSendSignedDataFinished(int result);

    TaskSmartcardAuth *const q;
    TokenUtil tokenUtil;
    QPointer<SmartcardDialog> dialog;
    QPointer<TaskRequestPkinitLogin> pkinitLoginRequest;
    QPointer<TaskRequestPkinitFinalize> pkinitFinalizeRequest;
    std::unique_ptr<TaskTerminationHelper> terminationHelper;
    QString serverUrl;
    ServerAuth auth;
    // Names of the certificates last listed in the dialog, in the same order, so the dialog's
    // certNumber indexes this list too. Empty while an unsupported token is selected.
    std::vector<std::string> certNames;
    QString certificate;
    QString username;
    QString dataToSign;
    QString kdcReq;
    QString tgt;
    QString smartcardDescription;
    // Set only after the token has accepted it.
    QString pin;
    // Read from tokenUtil once the broker has returned the ticket, so empty until then.
    QString driverPath;
    MessageParams message;
};

void TaskSmartcardAuthPrivate::stopListeningToDialog()
{
    // Everything the task connected to the dialog, the token-change handler included: once the
    // user is logged in to a token, the dialog must no longer move the current token.
    if (dialog)
        QObject::disconnect(dialog, nullptr, q, nullptr);
}

// Creates the box from message but does not show it: the caller connects finished first and then
// calls openOrShow, so no answer is missed. The message has to be filled before.
MessageBox *TaskSmartcardAuthPrivate::openMessageBox()
{
    auto *box = new MessageBox(message, mainWindow());
    terminationHelper->add(box);
    return box;
}

// Prepares message for the next box; an empty button list means Retry and Cancel. Returns false
// when the translated text is empty, and message then keeps its former contents, because the
// parameters are built in a local copy and assigned last.
bool TaskSmartcardAuthPrivate::fillMsgNetworkRequestError(
    const TranslatableText &text, const QList<QDialogButtonBox::StandardButton> &buttons)
{
    MessageParams params;
    params.type = MessageParams::Critical;
    params.title = TranslatableText(Context, titleSource, {TranslatableText::noTr(serverUrl)});
    params.text = text;
    const QList<QDialogButtonBox::StandardButton> chosen =
        buttons.isEmpty() ? QList<QDialogButtonBox::StandardButton>{QDialogButtonBox::Retry,
                                                                    QDialogButtonBox::Cancel}
                          : buttons;
    for (QDialogButtonBox::StandardButton button : chosen)
        params.buttons.append(ButtonInfo::getButton(button));
    if (text.tr().isEmpty())
        return false;
    message = params;
    return true;
}

void TaskSmartcardAuthPrivate::createCertificateFailMsgBox(const TranslatableText &text)
{
    fillMsgNetworkRequestError(text, {QDialogButtonBox::Close});
    MessageBox *box = openMessageBox();
    // However the box is closed, the token cannot be used.
    QObject::connect(box, &MessageBox::finished, q, [this]() { q->terminate(Task::Failure); });
    q->setManualStepFinish(true);
    box->openOrShow();
}

// Decides whether the user can go on to choose a certificate. Different names, such as "A" and
// "B", mean there is a choice to make, so it succeeds at once and onSmartcardChanged checks each
// token when it is selected. With "A" alone, or "A" twice, some token must be supported and hold a
// certificate; otherwise a box is shown and Failure returned. An empty list leaves nothing
// supported and ends in the unsupported box.
int TaskSmartcardAuthPrivate::checkOneSmartcard(const std::vector<std::string> &names)
{
    bool allEqual = true;
    for (const std::string &name : names)
        allEqual = allEqual && name == names.front();
    if (names.size() >= 2 && !allEqual)
        return Task::Success;

    // One card, perhaps seen through several readers of the same name: it must be usable here.
    std::vector<std::size_t> supported;
    // The position in names serves as the token's index in tokenUtil, so names must keep the order
    // of getTokensList.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (tokenUtil.isTokenSupported(i))
            supported.push_back(i);
    }
    if (supported.empty()) {
        q->dumpCurrentStep(QStringLiteral("Current smartcard is unsupported"));
        createCertificateFailMsgBox(unsupportedText());
        return Task::Failure;
    }
    // One usable token is enough: if token 0 has no certificate and token 1 has two, the second
    // pass returns Success.
    for (std::size_t index : supported) {
        tokenUtil.setCurrentToken(index);
        int count = 0;
        if (tokenUtil.enumerateCertificates(count) == 0 && count > 0)
            return Task::Success;
    }
    q->dumpCurrentStep(QStringLiteral("No certificates on smartcard found"));
    createCertificateFailMsgBox(noCertificatesText());
    return Task::Failure;
}

void TaskSmartcardAuthPrivate::onTokenPluggedIn()
{
    int count = 0;
    if (tokenUtil.enumerateTokens(count) != 0) {
        q->dumpCurrentStep(QStringLiteral("Attempt to find any smartcard in system failed"));
        return;
    }
    // Also drops the rejected handler of the waiting step, which stepRequestUserPin connects anew;
    // otherwise one cancel would call terminate twice.
    stopListeningToDialog();
    q->finishCurrentStep(Task::Success);
}

// Runs for each token chosen in the dialog, and for the first one when stepGetCertificates fills
// the list. For a supported token it moves tokenUtil, the dialog's certificate list and certNames
// to that token together.
void TaskSmartcardAuthPrivate::onSmartcardChanged(int index)
{
    // Emptying the token list reports no token at all; the refill reports the first one.
    if (!dialog || index < 0)
        return;
    const std::size_t token = std::size_t(index);
    if (!tokenUtil.isTokenSupported(token)) {
        certNames.clear();
        dialog->setIsSmartcardSupported(false);
        dialog->setErrorMessage(unsupportedText());
        return;
    }
    dialog->setIsSmartcardSupported(true);
    // Must come before getCertificatesList, which takes no token argument and reads from the
    // current one.
    tokenUtil.setCurrentToken(token);
    std::vector<std::string> names;
    tokenUtil.getCertificatesList(names);
    dialog->setCertsList(names);
    certNames = names;
    // One line break keeps the error line's height while there is nothing to say.
    dialog->setErrorMessage(names.empty() ? noCertificatesText()
                                          : TranslatableText::noTr(QStringLiteral("\n")));
}

// Works through certificate number, PIN and login in that order, then reads the certificate that
// goes to the broker. A bad certificate number or an unreadable certificate ends the task with
// AuthFailed; a failed login only opens a box, and Retry there leaves the step running for another
// PIN.
void TaskSmartcardAuthPrivate::onRequestUserPinFinished(const QString &typed, int certNumber)
{
    if (!q->isRunning())
        return;
    // The sign is tested before the cast: -1 would turn into 4294967295 as a 32-bit unsigned
    // number.
    if (certNumber < 0 || tokenUtil.setCertNumber(unsigned(certNumber)) != 0) {
        q->dumpCurrentStep(QStringLiteral("Try to set certificate num %1 failed").arg(certNumber));
        q->terminate(TaskSmartcardAuth::AuthFailed);
        return;
    }
    tokenUtil.setUserPin(typed.toUtf8().toStdString());
    const int login = tokenUtil.tryToLogin();
    if (login != 0) {
        q->dumpCurrentStep(QStringLiteral("Attempt to logon in smartcard failed"));
        TranslatableText text = systemErrorText();
        if (login == WrongPinCode) {
            q->dumpCurrentStep(QStringLiteral("Wrong PIN"));
            text = wrongPinText();
        }
        fillMsgNetworkRequestError(text, {QDialogButtonBox::Retry, QDialogButtonBox::Cancel});
        MessageBox *box = openMessageBox();
        QObject::connect(box, &MessageBox::finished, q,
                         &TaskSmartcardAuth::onWrongPinMessageBoxFinished);
        box->openOrShow();
        return;
    }

    pin = typed;
    smartcardDescription = fromUtf8(tokenUtil.getTokenDescription());
    q->dumpCurrentStep(QStringLiteral("Used smartcard name = %1").arg(smartcardDescription),
                       LOG_LEVEL_DEBUG);
    q->dumpCurrentStep(QStringLiteral("Logon to smartcard successed"), LOG_LEVEL_DEBUG);
    stopListeningToDialog();

    std::vector<unsigned char> der;
    if (tokenUtil.getCert(der) != 0) {
        q->dumpCurrentStep(
            QStringLiteral("Attempt to extract PEM certificate from smartcard failed"));
        q->terminate(TaskSmartcardAuth::AuthFailed);
        return;
    }
    certificate = toBase64(der);
    // The user name is the certificate's name in the list: with "user1" and "user2" listed, number
    // 1 gives "user2". A number past the end gives an empty name, which isLeastOneResultEmpty
    // reports.
    username =
        std::size_t(certNumber) < certNames.size() ? fromUtf8(certNames[certNumber]) : QString();
    q->dumpCurrentStep(
        QStringLiteral("Read PEM certificate \"%1\" from smartcard successed").arg(username),
        LOG_LEVEL_DEBUG);
    q->finishCurrentStep(Task::Success);
}

// The first test drops a reply whose request is gone, or that comes after the task stopped or
// moved to another step. On a failure the error step and the failed step are put in front: when
// SendCertificate (3) fails, 5 and 3 are queued ahead of 4, so Retry leads back into 3.
template <typename Request>
bool TaskSmartcardAuthPrivate::replyUsable(Request *request, int result, int step)
{
    if (!request || !q->isRunning() || q->getCurrentStep() != step)
        return false;
    if (Task::isFailure(result)) {
        // Without a text there is nothing to show the user, so no step is queued and the task is
        // set to fail.
        if (fillMsgNetworkRequestError(request->getResultMsg(), {}))
            q->prependSteps({TaskSmartcardAuth::ShowNetworkRequestError, step});
        else
            q->setFinalResult(Task::Failure);
        q->finishCurrentStep(Task::Failure);
        return false;
    }
    // A call that succeeded but left a field empty is treated as a reply that could not be parsed.
    if (request->isLeastOneResultEmpty()) {
        fillMsgNetworkRequestError(request->getResultMsg(TaskNetworkRequest::ParseError), {});
        q->prependSteps({TaskSmartcardAuth::ShowNetworkRequestError, step});
        q->finishCurrentStep(Task::Failure);
        return false;
    }
    return true;
}

void TaskSmartcardAuthPrivate::onSendCertificateFinished(int result)
{
    TaskRequestPkinitLogin *request = pkinitLoginRequest;
    if (!replyUsable(request, result, TaskSmartcardAuth::SendCertificate))
        return;
    dataToSign = request->getDataToSign();
    kdcReq = request->getKdcReq();
    q->finishCurrentStep(Task::Success);
}

void TaskSmartcardAuthPrivate::onSendSignedDataFinished(int result)
{
    TaskRequestPkinitFinalize *request = pkinitFinalizeRequest;
    if (!replyUsable(request, result, TaskSmartcardAuth::SendSignedData))
        return;
    tgt = request->getResponse();
    driverPath = fromUtf8(tokenUtil.getDriverPath());
    q->finishCurrentStep(Task::Success);
}

TaskSmartcardAuth::TaskSmartcardAuth(const Params &params)
    : d(new TaskSmartcardAuthPrivate(this, params))
{
    d->dialog->setServerUrl(d->serverUrl);
}

// The helper goes first, while the dialog it was given can still exist. If the dialog is already
// deleted, the QPointer is null and delete does nothing.
TaskSmartcardAuth::~TaskSmartcardAuth()
{
    d->terminationHelper.reset();
    delete d->dialog.data();
}

// The error step is not part of the normal run; replyUsable queues it when a broker call fails.
QList<int> TaskSmartcardAuth::getDefaultSteps() const
{
    QList<int> steps = Task::getDefaultSteps();
    steps.removeAll(ShowNetworkRequestError);
    return steps;
}

QString TaskSmartcardAuth::getTgt() const
{
    return d->tgt;
}

QString TaskSmartcardAuth::getUsername() const
{
    return d->username;
}

QString TaskSmartcardAuth::getSmartcardDescription() const
{
    return d->smartcardDescription;
}

QString TaskSmartcardAuth::getSmartcardPin() const
{
    return d->pin;
}

QString TaskSmartcardAuth::getSmartcardDriverPath() const
{
    return d->driverPath;
}

// Only the ticket and the user name count: a missing description, PIN or driver path is not
// reported here.
bool TaskSmartcardAuth::isLeastOneResultEmpty() const
{
    return d->tgt.isEmpty() || d->username.isEmpty();
}

void TaskSmartcardAuth::onWrongPinMessageBoxFinished(int result)
{
    // Retry leaves the PIN page open and connected for another try.
    if (result != QDialogButtonBox::Retry)
        terminate(Cancelled);
}

// Disconnects first, so a rejected signal from the dialog while the task is ending cannot call
// back into terminate.
bool TaskSmartcardAuth::terminate(int result)
{
    d->stopListeningToDialog();
    return Task::terminate(result);
}

// With a token already present the step ends at once. Otherwise it stays open until
// onTokenPluggedIn finds a token or the user rejects the dialog.
int TaskSmartcardAuth::stepCheckSmartcardPluggedIn()
{
    int count = 0;
    if (d->tokenUtil.enumerateTokens(count) == 0)
        return Success;

    dumpCurrentStep(QStringLiteral("Attempt to find any smartcard in system failed"));
    d->dialog->waitSmartcardPluggingIn();
    connect(d->dialog, &SmartcardDialog::tokenPluggedIn, this, [this]() { d->onTokenPluggedIn(); });
    connect(d->dialog, &SmartcardDialog::rejected, this, [this]() { terminate(Cancelled); });
    setManualStepFinish(true);
    return Unknown;
}

int TaskSmartcardAuth::stepGetCertificates()
{
    const std::vector<std::string> names = d->tokenUtil.getTokensList();
    std::string found = "Found smartcards : ";
    for (const std::string &name : names)
        found += name + " ";
    LOG_DEBUG("%s\n", found.c_str());

    const int result = d->checkOneSmartcard(names);
    if (result == Success) {
        d->dialog->setUserCredentialsMode();
        // The task is the context, not the main window: without a main window the certificate
        // list would never be filled.
        connect(d->dialog, &SmartcardDialog::smartcardChanged, this,
                [this](int index) { d->onSmartcardChanged(index); });
        // Comes after the connect, because filling the list emits smartcardChanged for the first
        // token and that signal fills the certificate list.
        d->dialog->setSmartcardsList(names);
    }
    return result;
}

// Only connects the dialog; manual finish leaves the end of the step to onRequestUserPinFinished.
// The userPin connection survives a refused PIN, so a new try arrives at the same handler.
int TaskSmartcardAuth::stepRequestUserPin()
{
    connect(d->dialog, &SmartcardDialog::userPin, this, [this](const QString &pin, int certNumber) {
        d->onRequestUserPinFinished(pin, certNumber);
    });
    connect(d->dialog, &SmartcardDialog::rejected, this, [this]() { terminate(Cancelled); });
    setManualStepFinish(true);
    return Success;
}

// The request pointer, manual finish and the finished connection are in place before execute, so a
// reply that comes at once is handled like a late one. Retry builds a new request from the same
// stored certificate and user name.
int TaskSmartcardAuth::stepSendCertificate()
{
    TaskRequestPkinitLogin::Params params;
    params.url = d->auth.pkinit_login;
    params.certificate = d->certificate;
    params.username = d->username;
    auto *request = new TaskRequestPkinitLogin(params);
    d->pkinitLoginRequest = request;
    d->terminationHelper->add(request);
    connect(request, &Task::finished, this,
            [this](int result) { d->onSendCertificateFinished(result); });
    setManualStepFinish(true);
    request->execute();
    return Success;
}

// Needs the token still logged in from the PIN step. The data is decoded first, because the
// signature covers the raw bytes and not their Base64 text. On Retry it is signed again.
int TaskSmartcardAuth::stepSendSignedData()
{
    const QByteArray bytes = QByteArray::fromBase64(d->dataToSign.toLatin1());
    std::vector<unsigned char> signature;
    if (d->tokenUtil.signData(reinterpret_cast<const unsigned char *>(bytes.constData()),
                              bytes.size(), signature)
        != 0) {
        dumpCurrentStep(QStringLiteral("Attempt to sign data on smartcard failed"));
        terminate(AuthFailed);
        return AuthFailed;
    }
    dumpCurrentStep(QStringLiteral("Signing data on smartcard successed"), LOG_LEVEL_DEBUG);

    TaskRequestPkinitFinalize::Params params;
    params.url = d->auth.pkinit_finalize;
    params.signedAuthpack = toBase64(signature);
    params.kdcReqBody = d->kdcReq;
    auto *request = new TaskRequestPkinitFinalize(params);
    d->pkinitFinalizeRequest = request;
    d->terminationHelper->add(request);
    connect(request, &Task::finished, this,
            [this](int result) { d->onSendSignedDataFinished(result); });
    setManualStepFinish(true);
    request->execute();
    return Success;
}

int TaskSmartcardAuth::stepShowNetworkRequestError()
{
    setManualStepFinish(true);
    MessageBox *box = d->openMessageBox();
    connect(box, &MessageBox::finished, this, [this](int result) {
        // An answer that comes after the task ended or moved on is ignored.
        if (!isRunning() || getCurrentStep() != ShowNetworkRequestError)
            return;
        // Retry runs the request step again, with the same data.
        if (result == QDialogButtonBox::Retry) {
            finishCurrentStep(Success);
            return;
        }
        finishTask(Cancelled);
    });
    box->openOrShow();
    return Success;
}
