#ifndef LOGINROAD_H
#define LOGINROAD_H

#include "testbroker.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class BrokerProfile;
class Server;
class TaskServerConnect;

// One login scenario as data: what the server holds, what the broker answers, what the user does
// in the dialogs that open, and what is expected of it. Built by chaining:
//
//   LoginRoad().stored("corp", "alice", "pw", 0).auths({...}).login({...})
//       .act("dialog - - 123456").expectSeen({...}).expectRequests({...}).expectSession("t", "g")
//
// Actions, one per dialog or box, in the order they open:
//   "box <Yes|No|Ok|Retry|Cancel>"       answers a message box with that button
//   "dialog cancel"                       cancels the server connection dialog
//   "dialog <login> <password> [<code>]"  fills it ("-" keeps a field) and presses OK
//   "otp cancel" | "otp <code>"           answers the one-time code dialog
//   "pin cancel" | "pin <PIN>"            answers the smart-card dialog's PIN page
// What each opened dialog showed is described as
//   "box <text>[ / <informative text>]", "dialog login=<l> password=<p> <no error|error[<info>]>",
//   "otp <prompt>", "pin <chosen certificate>".
class LoginRoad
{
public:
    LoginRoad &version(const QString &value);
    LoginRoad &runtime();
    LoginRoad &warnNotSecure();
    LoginRoad &stored(const QString &auth, const QString &login, const QString &password,
                      int passType);
    LoginRoad &settings(const QByteArray &json);
    // Each list is one reply of the authenticator call, played in order.
    LoginRoad &auths(const QList<QByteArray> &first,
                     const QList<QByteArray> &second = QList<QByteArray>());
    LoginRoad &login(const QList<TestReply> &replies);
    LoginRoad &secondFactor(const QList<TestReply> &replies);
    LoginRoad &dropModule();
    LoginRoad &discoveryFailsOnce();
    // The touch-memory stand-in answers with this code and password.
    LoginRoad &touchMemory(int code, const QString &output);
    LoginRoad &act(const QString &action);
    LoginRoad &expectSeen(const QStringList &value);
    LoginRoad &expectRequests(const QStringList &value);
    LoginRoad &expectResult(int value);
    LoginRoad &expectSession(const QString &token, const QString &gusid);

    // The broker's routes, and the stand-in's answer through its environment.
    void install(BrokerProfile *profile) const;
    void applyTo(Server *server) const;
    // Every value of the scenario that starts with "canary-".
    QStringList secrets() const;

    QString brokerVersion = QStringLiteral("7.0");
    bool isRuntime = false;
    bool notSecureWarning = false;
    QString storedAuth;
    QString storedLogin;
    QString storedPassword;
    int storedPassType = 0;
    QByteArray settingsReply;
    QList<QByteArray> authReplies;
    QList<TestReply> loginReplies;
    QList<TestReply> secondFactorReplies;
    bool withoutModule = false;
    bool failDiscoveryOnce = false;
    int touchMemoryCode = -1;
    QString touchMemoryOutput;

    QStringList actions;
    QStringList seen;
    bool checkRequests = false;
    QStringList requests;
    int result = 1;
    QString token;
    QString gusid;
};

Q_DECLARE_METATYPE(LoginRoad)

// A running login task and what it went through: the steps that started, the steps left when
// it reached the workplace list, the session then on the server's connection, and its result.
class LoginRun
{
public:
    // A workplace name stands for a start-up login that opens it, which connects no autorun
    // workplace.
    static LoginRun start(Server *server, const QString &workplaceName = QString(),
                          const QString &protocol = QString());
    // Follows a login task that something else made, from its next step on; a null task gives
    // a run that never finishes.
    static LoginRun follow(TaskServerConnect *task, Server *server);

    // Answers the dialogs as the actions say; returns what each showed. An action whose dialog
    // never opens ends the drive with "missing <action>: <what is open>".
    QStringList drive(const QStringList &actions) const;
    bool waitForFinished(int timeoutMs = 15000) const;

    TaskServerConnect *task() const;
    int result() const;
    QList<int> stepsStarted() const;
    // The remaining steps at the moment each driven dialog was found.
    QList<QList<int>> stepsWhenSeen() const;
    bool reachedWorkplaces() const;
    QList<int> stepsAtWorkplaces() const;
    QString tokenAtWorkplaces() const;
    QString gusidAtWorkplaces() const;
    QString describe() const;

    // "discover", "settings", "auths", "login <user> <password>", "2fa <user> <code> <state>".
    static QStringList requestNames(const BrokerProfile *profile,
                                    const QList<TestRequest> &requests);

private:
    struct State;
    std::shared_ptr<State> state;
};

#endif // LOGINROAD_H
