/*
 * Turns a login scenario held as data into broker replies and stored credentials, then runs a
 * login task against them and records what happens. install() and applyTo() prepare the broker and
 * the server, so they belong before the task starts. start() or follow() hooks the task's signals
 * to a State that all copies of a LoginRun share, and drive() answers the dialogs one after
 * another while those signals fill it in. The expectations are only stored here; comparing them
 * with the recorded run is left to the caller.
 */
#include "loginroad.h"

#include "brokerprofile.h"
#include "dialog.h"
#include "dialogdriver.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"
#include "taskserverconnect.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

LoginRoad &LoginRoad::version(const QString &value)
{
    brokerVersion = value;
    return *this;
}

LoginRoad &LoginRoad::runtime()
{
    isRuntime = true;
    return *this;
}

LoginRoad &LoginRoad::warnNotSecure()
{
    notSecureWarning = true;
    return *this;
}

LoginRoad &LoginRoad::stored(const QString &auth, const QString &login, const QString &password,
                             int passType)
{
    storedAuth = auth;
    storedLogin = login;
    storedPassword = password;
    storedPassType = passType;
    return *this;
}

LoginRoad &LoginRoad::settings(const QByteArray &json)
{
    settingsReply = json;
    return *this;
}

// The items are raw JSON texts, joined without parsing: auths({a, b}, {c}) gives the two bodies
// "[a,b]" and "[c]". An empty first list still gives the body "[]", so install() sets the route;
// an empty second list adds no reply.
LoginRoad &LoginRoad::auths(const QList<QByteArray> &first, const QList<QByteArray> &second)
{
    authReplies = {"[" + QByteArrayList(first).join(",") + "]"};
    if (!second.isEmpty())
        authReplies.append("[" + QByteArrayList(second).join(",") + "]");
    return *this;
}

LoginRoad &LoginRoad::login(const QList<TestReply> &replies)
{
    loginReplies = replies;
    return *this;
}

LoginRoad &LoginRoad::secondFactor(const QList<TestReply> &replies)
{
    secondFactorReplies = replies;
    return *this;
}

LoginRoad &LoginRoad::dropModule()
{
    withoutModule = true;
    return *this;
}

LoginRoad &LoginRoad::discoveryFailsOnce()
{
    failDiscoveryOnce = true;
    return *this;
}

// A code of 0 or more makes install() export both values; the default of -1 leaves the environment
// alone.
LoginRoad &LoginRoad::touchMemory(int code, const QString &output)
{
    touchMemoryCode = code;
    touchMemoryOutput = output;
    return *this;
}

// Appends, where the other setters replace, so the order of the act() calls is the order in which
// drive() expects the dialogs.
LoginRoad &LoginRoad::act(const QString &action)
{
    actions.append(action);
    return *this;
}

LoginRoad &LoginRoad::expectSeen(const QStringList &value)
{
    seen = value;
    return *this;
}

LoginRoad &LoginRoad::expectRequests(const QStringList &value)
{
    // The flag tells "no requests expected" from "requests not checked", which an empty list alone
    // could not.
    checkRequests = true;
    requests = value;
    return *this;
}

LoginRoad &LoginRoad::expectResult(int value)
{
    result = value;
    return *this;
}

LoginRoad &LoginRoad::expectSession(const QString &tokenValue, const QString &gusidValue)
{
    token = tokenValue;
    gusid = gusidValue;
    return *this;
}

// Apart from discovery, a route is set only when the scenario holds a reply for it; otherwise the
// profile keeps whatever answer it had.
void LoginRoad::install(BrokerProfile *profile) const
{
    QByteArray discovery = profile->discoveryJson();
    if (withoutModule) {
        QJsonObject reply = QJsonDocument::fromJson(discovery).object();
        // QJsonObject::value() returns a copy, so the shortened array has to be inserted again
        // before the reply is serialized.
        QJsonArray modules = reply.value("modules").toArray();
        modules.removeLast();
        reply.insert("modules", modules);
        discovery = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    }
    QList<TestReply> discoveryReplies{TestReply::json(discovery)};
    // Put in front, so the list reads 500 first and the good reply second: the first discovery
    // fails and a repeated one succeeds.
    if (failDiscoveryOnce)
        discoveryReplies.prepend(TestReply::withStatus(500));
    profile->answer(SelvarineRestApi::ApiDiscover, discoveryReplies, "GET");

    if (!settingsReply.isEmpty())
        profile->answer(SelvarineRestApi::AuthSettings, TestReply::json(settingsReply));
    if (!authReplies.isEmpty()) {
        QList<TestReply> replies;
        for (const QByteArray &body : authReplies)
            replies.append(TestReply::json(body));
        profile->answer(SelvarineRestApi::ServerAuths, replies);
    }
    if (!loginReplies.isEmpty())
        profile->answer(SelvarineRestApi::Login, loginReplies);
    if (!secondFactorReplies.isEmpty())
        profile->answer(SelvarineRestApi::Login2FA, secondFactorReplies);

    // These are variables of the whole process, inherited by programs started afterwards, and they
    // stay set when this call returns.
    if (touchMemoryCode >= 0) {
        qputenv("FAKE_WINNET_CODE", QByteArray::number(touchMemoryCode));
        qputenv("FAKE_WINNET_OUTPUT", touchMemoryOutput.toUtf8());
    }
}

// Writes all four values even when stored() was not called, so the server then gets empty texts
// and a password type of 0.
void LoginRoad::applyTo(Server *server) const
{
    server->setAuth(storedAuth);
    server->setLogin(storedLogin);
    server->setPassword(storedPassword);
    server->setPassType(storedPassType);
}

QStringList LoginRoad::secrets() const
{
    QStringList values{storedPassword, touchMemoryOutput};
    // Splitting at spaces isolates the typed values: "dialog - canary-x 123" contributes
    // "canary-x", which the prefix test below would miss inside the whole action.
    for (const QString &action : actions)
        values.append(action.split(QLatin1Char(' ')));
    QStringList result;
    for (const QString &value : qAsConst(values)) {
        if (value.startsWith(QLatin1String("canary-")))
            result.append(value);
    }
    return result;
}

// Lives on the heap so that the signal handlers and every copy of the run see the same record. The
// task is held by QPointer and reads as null once deleted; result stays -1 until the task
// finishes.
struct LoginRun::State
{
    QPointer<TaskServerConnect> task;
    bool finished = false;
    int result = -1;
    QList<int> started;
    QList<QList<int>> whenSeen;
    bool reached = false;
    QList<int> stepsAtWorkplaces;
    QString token;
    QString gusid;
};

LoginRun LoginRun::start(Server *server, const QString &workplaceName, const QString &protocol)
{
    auto *task = new TaskServerConnect({server, workplaceName.isEmpty(), workplaceName, protocol});
    // Hooked up before execute(), or steps that start inside that call would be missing from the
    // record.
    const LoginRun run = follow(task, server);
    task->execute();
    return run;
}

// The handlers keep plain pointers to the State and the server, so a copy of the returned run, and
// the server, must live as long as the task can still emit. The task is also the context object of
// both connections, which therefore end with it.
LoginRun LoginRun::follow(TaskServerConnect *task, Server *server)
{
    LoginRun run;
    run.state = std::make_shared<State>();
    State *state = run.state.get();
    // Set before the null check, so the accessors also work on a run without a task.
    state->task = task;
    if (!task)
        return run;
    // The session is read where the workplace list would be requested, before anything after
    // the login could change it.
    QObject::connect(task, &Task::stepStarting, task, [state, task, server](int step) {
        state->started.append(step);
        // Only the first arrival counts: a repeated workplace request is added to the started
        // steps but does not overwrite the session and steps noted here.
        if (step == TaskServerConnect::RequestWorkplaces && !state->reached) {
            state->reached = true;
            state->stepsAtWorkplaces = task->getSteps();
            if (server) {
                state->token = server->getConnection()->getToken();
                state->gusid = server->getConnection()->getGUSID();
            }
        }
    });
    QObject::connect(task, &Task::finished, task, [state](int result) {
        state->finished = true;
        state->result = result;
    });
    return run;
}

namespace {

// Used in failure texts, to show which dialogs were in the way when the expected one did not come
// or did not close.
QString describeOpen()
{
    QStringList open;
    for (Dialog *dialog : DialogDriver::findAll("Dialog"))
        open.append(DialogDriver(dialog).describe());
    return open.isEmpty() ? QStringLiteral("nothing open") : open.join(QStringLiteral("; "));
}

// A name outside the table gives 0, which is QDialogButtonBox::NoButton.
int buttonValue(const QString &name)
{
    static const QMap<QString, int> values{
        {"Yes", QDialogButtonBox::Yes},       {"No", QDialogButtonBox::No},
        {"Ok", QDialogButtonBox::Ok},         {"Retry", QDialogButtonBox::Retry},
        {"Cancel", QDialogButtonBox::Cancel},
    };
    return values.value(name);
}

// Only "-" keeps the present text; an empty value clears the field. A dialog without such a field
// is left as it is.
void setField(Dialog *dialog, const char *name, const QString &value)
{
    if (value == QLatin1String("-"))
        return;
    if (auto *edit = dialog->findChild<QLineEdit *>(QLatin1String(name)))
        edit->setText(value);
}

// click() does nothing on a disabled button, so the dialog then stays open and drive() reports it
// as "still open".
void press(Dialog *dialog, const char *name)
{
    if (auto *button = dialog->findChild<QPushButton *>(QLatin1String(name)))
        button->click();
}

QString fieldText(Dialog *dialog, const char *name)
{
    auto *edit = dialog->findChild<QLineEdit *>(QLatin1String(name));
    return edit ? edit->text() : QStringLiteral("<none>");
}

} // namespace

// Each action waits for its dialog, records what it shows, answers it and waits until it is gone.
// Without that last wait the next action could find the old dialog again. A failed wait adds a
// line of its own and ends the drive, so the returned list differs from the expected one at that
// point.
QStringList LoginRun::drive(const QStringList &actions) const
{
    QStringList seen;
    for (const QString &action : actions) {
        // Values cannot contain spaces: "dialog - pw 123456" becomes four words, and two spaces in
        // a row would produce an empty word between them.
        const QStringList words = action.split(QLatin1Char(' '));
        const QString kind = words.value(0);
        DialogDriver driver;
        if (kind == QLatin1String("box"))
            driver = DialogDriver::waitForMessageBox(10000);
        else if (kind == QLatin1String("dialog"))
            driver = DialogDriver::waitFor("ServerConnectionDialog", QString(), 10000);
        else if (kind == QLatin1String("otp"))
            driver = DialogDriver::waitFor("OTPDialog", QString(), 10000);
        else if (kind == QLatin1String("pin"))
            driver = DialogDriver::waitFor("SmartcardDialog", QString(), 10000);
        // An unknown kind also ends here, at once, because no wait was made and the driver is
        // still the default one.
        if (!driver.isValid()) {
            seen.append(QStringLiteral("missing %1: %2").arg(action, describeOpen()));
            return seen;
        }
        // Taken before the answer, which may change the remaining steps. A deleted task adds an
        // empty list, so the entries keep matching the dialogs found.
        state->whenSeen.append(state->task ? state->task->getSteps() : QList<int>());
        Dialog *dialog = driver.dialog();

        if (kind == QLatin1String("box")) {
            QString line = QStringLiteral("box ") + driver.text();
            if (!driver.informativeText().isEmpty())
                line += QStringLiteral(" / ") + driver.informativeText();
            seen.append(line);
            driver.click(buttonValue(words.value(1)));
        } else if (kind == QLatin1String("dialog")) {
            auto *errorLabel = dialog->findChild<QLabel *>(QStringLiteral("errorLabel"));
            auto *errorInfo = dialog->findChild<QLabel *>(QStringLiteral("errorInfo"));
            // isVisibleTo() asks whether the label is hidden inside the dialog, regardless of
            // whether the dialog itself is on screen.
            const bool error = errorLabel && errorLabel->isVisibleTo(dialog);
            seen.append(QStringLiteral("dialog login=%1 password=%2 %3")
                            .arg(fieldText(dialog, "loginEdit"), fieldText(dialog, "passwordEdit"),
                                 error ? QStringLiteral("error[%1]").arg(errorInfo->text())
                                       : QStringLiteral("no error")));
            if (words.value(1) == QLatin1String("cancel")) {
                press(dialog, "cancelButton");
            } else {
                // A word left out reads as an empty text, so "dialog alice" clears the password;
                // "dialog alice -" keeps it.
                setField(dialog, "loginEdit", words.value(1));
                setField(dialog, "passwordEdit", words.value(2));
                // Checked by size, because a missing fourth word would otherwise clear the code
                // field.
                if (words.size() > 3)
                    setField(dialog, "OTPEdit", words.value(3));
                press(dialog, "okButton");
            }
        } else if (kind == QLatin1String("pin")) {
            auto *users = dialog->findChild<QComboBox *>(QStringLiteral("usersComboBox"));
            seen.append(QStringLiteral("pin ") + (users ? users->currentText() : QString()));
            if (words.value(1) == QLatin1String("cancel")) {
                press(dialog, "cancelButton");
            } else {
                // Typed, so that the dialog enables OK as it does for a user.
                if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("pinLineEdit")))
                    QTest::keyClicks(edit, words.value(1));
                press(dialog, "okButton");
            }
        } else {
            // Only "otp" gets here, as other unknown kinds have already returned with "missing".
            auto *label = dialog->findChild<QLabel *>(QStringLiteral("passwordLabel"));
            seen.append(QStringLiteral("otp ") + (label ? label->text() : QString()));
            if (words.value(1) == QLatin1String("cancel")) {
                press(dialog, "cancelButton");
            } else {
                setField(dialog, "passwordLineEdit", words.value(1));
                press(dialog, "okButton");
            }
        }
        if (!driver.waitForDeleted(10000)) {
            seen.append(QStringLiteral("still open after %1: %2").arg(action, describeOpen()));
            return seen;
        }
    }
    return seen;
}

// qWait() runs the event loop, without which the task could not proceed or deliver its finished
// signal. Returns at once when the task has already finished; a timeout of -1 waits without limit.
bool LoginRun::waitForFinished(int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (!state->finished && !deadline.hasExpired())
        QTest::qWait(10);
    return state->finished;
}

// Null once the task has been deleted, even though the recorded values remain readable.
TaskServerConnect *LoginRun::task() const
{
    return state->task;
}

int LoginRun::result() const
{
    return state->result;
}

QList<int> LoginRun::stepsStarted() const
{
    return state->started;
}

// Grows over repeated drive() calls, by one entry for each dialog found.
QList<QList<int>> LoginRun::stepsWhenSeen() const
{
    return state->whenSeen;
}

bool LoginRun::reachedWorkplaces() const
{
    return state->reached;
}

QList<int> LoginRun::stepsAtWorkplaces() const
{
    return state->stepsAtWorkplaces;
}

// Empty when the workplace request was never reached or the run was followed without a server.
QString LoginRun::tokenAtWorkplaces() const
{
    return state->token;
}

QString LoginRun::gusidAtWorkplaces() const
{
    return state->gusid;
}

// Gives, for example, "steps [1,4], running, result -1; nothing open" for a task that has started
// two steps and waits without a dialog.
QString LoginRun::describe() const
{
    QStringList steps;
    for (int step : qAsConst(state->started))
        steps.append(QString::number(step));
    return QStringLiteral("steps [%1], %2, result %3; %4")
        .arg(steps.join(QLatin1Char(',')),
             state->finished ? QStringLiteral("finished") : QStringLiteral("running"))
        .arg(state->result)
        .arg(describeOpen());
}

// Translates each request into a short readable line, in the given order and with repeats kept, so
// a whole exchange can be compared as a list of strings.
QStringList LoginRun::requestNames(const BrokerProfile *profile, const QList<TestRequest> &requests)
{
    // The paths come from the profile, so the names hold for whichever routes that profile uses.
    const QMap<QString, QString> names{
        {profile->pathOf(SelvarineRestApi::ApiDiscover), QStringLiteral("discover")},
        {profile->pathOf(SelvarineRestApi::AuthSettings), QStringLiteral("settings")},
        {profile->pathOf(SelvarineRestApi::ServerAuths), QStringLiteral("auths")},
        {profile->pathOf(SelvarineRestApi::Login), QStringLiteral("login")},
        {profile->pathOf(SelvarineRestApi::Login2FA), QStringLiteral("2fa")},
        {profile->pathOf(SelvarineRestApi::Workplaces), QStringLiteral("list")},
    };
    QStringList result;
    for (const TestRequest &request : requests) {
        const QString path = QString::fromUtf8(request.path);
        // A path outside the table stays visible with its method, as in "other GET /x", so an
        // unexpected request shows up in the comparison.
        QString name = names.value(path, QStringLiteral("other ") + request.method + " " + path);
        // A body that is not a JSON object parses to an empty one, and its fields then read as
        // empty texts. A login with username "alice" and password "pw" becomes "login alice pw".
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        if (name == QLatin1String("login"))
            name += QStringLiteral(" %1 %2").arg(body.value("username").toString(),
                                                 body.value("password").toString());
        else if (name == QLatin1String("2fa"))
            name += QStringLiteral(" %1 %2 %3")
                        .arg(body.value("username").toString(), body.value("otp").toString(),
                             body.value("state").toString());
        result.append(name);
    }
    return result;
}
