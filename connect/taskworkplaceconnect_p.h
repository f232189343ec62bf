#ifndef TASKWORKPLACECONNECT_P_H
#define TASKWORKPLACECONNECT_P_H

#include "executablefinder.h"
#include "messageparams.h"
#include "selvarinerestapi.h"
#include "selvarinerestapi_4_3_0_policies.h"
#include "tasknetworkrequest.h"
#include "taskpreconnectioninfoheartbeat.h"
#include "taskrequestpreconnectioninfo.h"
#include "taskterminationhelper.h"
#include "taskworkplaceconnect.h"
#include "translatabletext.h"
#include "transportscript.h"
#include "workplacetransport.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

class OperationDialog;
class RemoteViewer;
class RemoteViewerWSP;
class SelvarineRestApi_4_0_0_connectionInfo;
class SelvarineRestApi_4_1_0_preconnectionInfo;
class Server;
class ServerConnection;
class TaskPreconnectionInfoHeartbeat;
class TaskRequestApiDiscover;
class TaskRequestClientVersion;
class TaskRequestConnectionInfo;
class TaskRequestEnableAsync;
class TaskRequestLoginBase;
class TaskRequestTransportData;
class TaskSSA;
class TaskSSO;
class Workplace;

// The broker's transport script as the thread that read it leaves it.
struct ScriptReading
{
    TransportScript script;
    // the connection file as the log shows it
    QByteArray maskedIni;
};

// The state every step of the connection shares, and the helpers the steps have in common.
// Steps and completions of the later parts of the road live in their own source files.
class TaskWorkplaceConnectPrivate
{
public:
    // The step argument of connectCompletion() for a completion that any step may receive.
    static constexpr int AnyStep = -1;

    TaskWorkplaceConnectPrivate(TaskWorkplaceConnect *owner, int mode);
    ~TaskWorkplaceConnectPrivate();

    // The private part of `task`, for the step files and for tests that set up the state the
    // earlier steps would have left.
    static TaskWorkplaceConnectPrivate *get(TaskWorkplaceConnect *task);

    // The completion guard. A completion acts only while the task exists and runs and, unless
    // `step` is AnyStep, while the current step is still `step`: a reply that arrives after
    // Cancel, or after the road moved on, prepends no step and opens no box.
    bool isCompletionAllowed(int step) const;
    // Connects `signal` of `sender` to `handler` through the guard, with the task as context,
    // so the handler is never called after the task is gone.
    template <typename Sender, typename Signal, typename Handler>
    QMetaObject::Connection connectCompletion(Sender *sender, Signal signal, int step,
                                              Handler handler);
    // Runs `request` as the current step's sub-request: tracked, its replies feed the last
    // aggregator, the step finishes later, and `handler(int result)` hears its end through the
    // guard for the current step.
    template <typename Handler> void runRequest(TaskNetworkRequest *request, Handler handler);

    // Mode 0: false once the workplace or its server is gone, and then the task has ended with
    // 0 without a message. Mode 1: always true.
    bool checkWorkplace();

    // One busy dialog serves the whole task; later calls only change its text. A text without
    // source shows "Requesting data.".
    void showOperationDialog(const TranslatableText &text = TranslatableText());
    // The busy dialog with `connectionText`, which falls back to the general connection text while
    // the broker has said nothing of its own.
    void showConnectionText();
    void closeOperationDialog();
    // Stores the Retry/Cancel box for the failed request's message; false (and nothing stored)
    // when the message translates to nothing.
    bool fillMsgNetworkRequestError(const TranslatableText &text);
    // The network-error road of a failed request: Retry runs `repeat` again behind
    // ShowErrorMessage; without a message the task ends with 100.
    void offerRetryOrFail(const TranslatableText &text, const QList<int> &repeat);
    // The task ends with 100 once the box is closed, whatever closed it. The current step
    // finishes then.
    void showFatalErrorMessage(const MessageParams &params);
    // Qt::RichText only for a message of the client's own markup, its quoted texts escaped.
    void showFatalError(const TranslatableText &text,
                        const TranslatableText &informativeText = TranslatableText(),
                        Qt::TextFormat format = Qt::PlainText);
    void onOperationRejected();
    void onFatalErrorMessageClosed();
    void onShowErrorMessageFinished(int result);

    // The last aggregator of a broker reply reaches the session, the task and the heartbeat;
    // an empty value changes nothing and an equal one is not logged.
    void updateLastAggregator(const QString &value);
    void updateTicket(const QString &value);

    // The heartbeat's share of the frame; the heartbeat's own source file defines them.
    void stopPreconnectionInfoHeartbeat();
    void passLastAggregatorToHeartbeat(const QString &value);
    void passTicketToHeartbeat(const QString &value);

    QString getActualApiVersion(bool useWorkplace) const;
    bool isSupported(SelvarineRestApi::Feature feature, bool useWorkplace) const;
    QString getServerUrl() const;
    QString getWorkplaceName() const;
    QString getConnectedUser() const;
    QString getPassword() const;
    QString getPin() const;
    QString getDomainName() const;
    bool isWebAuth() const;
    bool isKerberosAuth() const;
    // The user logged in to the workplace's server with Kerberos. Only then may the user's
    // ticket-granting ticket go to the workplace's agent; isKerberosAuth() also believes the
    // broker's replies, which is all a workplace URL has.
    bool isKerberosSession() const;
    bool isSmartcardAuth() const;
    Workplace *getWorkplace() const;
    Server *getServer() const;
    ServerConnection *getServerConnection() const;
    QString getWorkplaceId() const;
    QString getTransportId() const;
    QString getTransportName() const;
    QString getSupportUrl() const;
    bool isUseSelvarineRDP() const;
    static QString getUserNameFromEnvironment();
    int getReconnectionAttempts() const;
    QString getLastAggregator() const;
    TaskRequestPreconnectionInfo::Params getPreconnectionInfoParams() const;

    bool isSSONeeded(const QList<SelvarineRestApi_4_3_0_policies> &policies,
                     const QString &transportType) const;
    // Creates the own viewer early, so that its program and version are known before the
    // connection information and can be reported to the broker.
    void checkIfSelvarineViewerNeeded();
    void clearViewers();

    TaskWorkplaceConnect *q;
    std::unique_ptr<TaskTerminationHelper> terminationHelper;
    int mode = 0;
    QPointer<Workplace> workplace;
    WorkplaceTransport transport;
    QString lastAggregator;
    QString gusid;
    QString ursi;
    QUrl serverUrl;
    QString serverId;
    RemoteViewerWSP *proxyViewer = nullptr;
    bool noOwnRdpViewer = true;
    QList<RemoteViewer *> viewers;
    QList<RemoteViewer *> missingViewers;
    QList<RemoteViewer *> foundViewers;
    QPointer<OperationDialog> operationDialog;
    int retryDelay = 10;
    MessageParams errorMessage;
    QPointer<TaskRequestApiDiscover> apiDiscoverTask;
    QString serverVersion;
    QMap<QString, QMap<QString, QString>> serverModules;
    QString urlApiVersion;
    QStringList urlApiVersions;
    QPointer<TaskRequestClientVersion> clientVersionTask;
    QString requiredClientVersion;
    // The synchronous or the asynchronous enable request.
    QPointer<TaskNetworkRequest> enableTask;
    bool forceSyncEnable = false;
    TranslatableText enableText;
    QString enableTaskId;
    QString ticket;
    QString scrambler;
    QPointer<TaskRequestLoginBase> loginTask;
    int loginAttempts = 0;
    QPointer<TaskRequestPreconnectionInfo> preconnectionInfoTask;
    QString transportType;
    std::unique_ptr<SelvarineRestApi_4_1_0_preconnectionInfo> preconnectionInfo;
    QPointer<TaskPreconnectionInfoHeartbeat> heartbeatTask;
    int reconnectionAttempts;
    QPointer<TaskRequestConnectionInfo> connectionInfoTask;
    std::unique_ptr<SelvarineRestApi_4_0_0_connectionInfo> connectionInfo;
    TranslatableText connectionText;
    QPointer<TaskRequestTransportData> transportDataTask;
    QString transportData;
    QPointer<QThread> finderThread;
    QPointer<TaskSSO> ssoTask;
    bool ssoEnabled = false;
    bool timeZoneRedirection = false;
    QPointer<TaskSSA> ssaTask;
    QString ssaCookie;
    QString workplaceUser;
    QString workplacePassword;
    QString workplacePin;
    // The broker's setting whether RDP connections use the own viewer; kept, read by nothing yet.
    int useOwnViewerForRdp = 0;
    bool flag = false;

    // Enable, re-login, pre-connection information and heartbeat (their own source file).
    // The heartbeat's interval, fixed for this task; and what a retry waits when the broker
    // names no usable delay.
    static constexpr int HeartbeatInterval = 15000;
    static constexpr int DefaultRetryDelay = 10;
    // The longest retry wait, an hour, as the enable request bounds the broker's delay.
    static constexpr int MaxRetryDelay = 3600;
    // What those waits take in milliseconds: the heartbeat's wait, and one second of a retry
    // delay. Tests shorten them to prove the rules without waiting the real times out.
    int heartbeatWaitMs = HeartbeatInterval;
    int retrySecondMs = 1000;
    void onRequestEnableFinished(int result);
    int requestEnableAsync();
    void onRequestEnableAsyncFinished(TaskRequestEnableAsync *request, int result);
    void onLoginFinished(int result);
    void onRequestPreconnectionInfoFinished(int result);
    // The broker's session ids join those the task holds; a differing one is only logged.
    void mergeSessionIds(const QString &replyGusid, const QString &replyUrsi);
    // Connection information or transport script, by the broker's protocol.
    void chooseRoad();
    bool isPasswordPromptNeeded() const;
    TaskPreconnectionInfoHeartbeat::Params getHeartbeatParams() const;

    // Connection information, transport script and executable search (their own source file).
    void onRequestConnectionInfoFinished(int result);
    void onRequestTransportDataFinished(int result);
    // A script read on its own thread: the program it names, if allowed, becomes the one viewer
    // to search; false once a refusal's box is up.
    bool useScript(const ScriptReading &reading);
    void onExecutableFound(RemoteViewer *viewer, const ExecutableFinder::Info &info);
    // The proxy viewer of this connection, when it needs the local WebSocket proxy.
    void createProxyViewer(const SelvarineRestApi_4_0_0_connectionInfo &working);
    void dropProxyViewer();
    // Deletes the viewers of one of the lists; the proxy viewer stays with proxyViewer.
    void deleteViewers(QList<RemoteViewer *> &list);
    void handOver(RemoteViewer *viewer, const SelvarineRestApi_4_0_0_connectionInfo &working);
    void showDataParsingError();
};

namespace TaskWorkplaceConnectGuard {

template <typename Handler, typename Tuple, typename Indexes> struct TakesPrefix;
template <typename Handler, typename Tuple, std::size_t... I>
struct TakesPrefix<Handler, Tuple, std::index_sequence<I...>>
    : std::is_invocable<Handler &, std::tuple_element_t<I, Tuple> &...>
{
};

template <typename Handler, typename Tuple, std::size_t... I>
void callIndexes(Handler &handler, Tuple &args, std::index_sequence<I...>)
{
    handler(std::get<I>(args)...);
}

// Calls `handler` with as many of the signal's leading arguments as it takes, as a direct
// connection would.
template <std::size_t N, typename Handler, typename Tuple>
void callWithPrefix(Handler &handler, Tuple &args)
{
    if constexpr (TakesPrefix<Handler, Tuple, std::make_index_sequence<N>>::value) {
        callIndexes(handler, args, std::make_index_sequence<N>());
    } else {
        static_assert(N > 0, "the completion takes arguments its signal does not carry");
        if constexpr (N > 0)
            callWithPrefix<N - 1>(handler, args);
    }
}

} // namespace TaskWorkplaceConnectGuard

template <typename Sender, typename Signal, typename Handler>
QMetaObject::Connection TaskWorkplaceConnectPrivate::connectCompletion(Sender *sender,
                                                                       Signal signal, int step,
                                                                       Handler handler)
{
    return QObject::connect(sender, signal, q, [this, step, handler](auto &&...args) mutable {
        if (!isCompletionAllowed(step))
            return;
        auto all = std::forward_as_tuple(std::forward<decltype(args)>(args)...);
        TaskWorkplaceConnectGuard::callWithPrefix<sizeof...(args)>(handler, all);
    });
}

template <typename Handler>
void TaskWorkplaceConnectPrivate::runRequest(TaskNetworkRequest *request, Handler handler)
{
    terminationHelper->add(request);
    QObject::connect(request, &TaskNetworkRequest::replyFinished, q,
                     &TaskWorkplaceConnect::updateLastAggregator);
    connectCompletion(request, &Task::finished, q->getCurrentStep(), handler);
    q->setManualStepFinish(true);
    request->execute();
}

#endif // TASKWORKPLACECONNECT_P_H
