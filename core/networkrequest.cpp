#include "networkrequest.h"
#include "networkrequest_p.h"

#include "logs_cli.h"
#include "networkrequestrelay.h"
#include "workerthreads.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QUuid>

namespace {

int globalTransferTimeout = 0;
bool globalIgnoreSslErrors = false;
bool globalRedirectsFollow = true;
int globalRedirectsMaximumAllowed = 8;
bool globalRedirectPolicyNoLessSafe = true;
// Far above any reply of the broker's API: a bound on what a server can make this process hold,
// not a limit that a real reply comes near.
qint64 globalReplyMaximumSize = 64 * 1024 * 1024;

bool hasRawHeader(const QMap<QByteArray, QByteArray> &headers, const QByteArray &name)
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QNetworkAccessManager::Operation managerOperation(NetworkRequest::Operation operation)
{
    switch (operation) {
    case NetworkRequest::HEAD:
        return QNetworkAccessManager::HeadOperation;
    case NetworkRequest::GET:
        return QNetworkAccessManager::GetOperation;
    case NetworkRequest::PUT:
        return QNetworkAccessManager::PutOperation;
    case NetworkRequest::POST:
        return QNetworkAccessManager::PostOperation;
    case NetworkRequest::PATCH:
        return QNetworkAccessManager::CustomOperation;
    case NetworkRequest::DELETE:
        return QNetworkAccessManager::DeleteOperation;
    }
    return QNetworkAccessManager::UnknownOperation;
}

// A finished or running reply as the exchange's thread copied it. Callers read it as they read
// a reply of the framework; its body is the exchange's (replyData()), and to abort it aborts the
// exchange.
class NetworkReplyCopy : public QNetworkReply
{
public:
    NetworkReplyCopy(const NetworkReplyState &state, NetworkRequest *owner)
        : owner(owner)
    {
        setRequest(state.request);
        setUrl(state.url);
        setOperation(managerOperation(state.operation));
        for (const auto &attribute : state.attributes)
            setAttribute(attribute.first, attribute.second);
        for (const RawHeaderPair &header : state.headers)
            setRawHeader(header.first, header.second);
        if (state.finished) {
            setError(state.error, state.errorString);
            setFinished(true);
        }
    }

    void abort() override
    {
        if (owner)
            owner->abort();
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }

private:
    const QPointer<NetworkRequest> owner;
};

} // namespace

NetworkRequest::Params::Params()
    : operation(NetworkRequest::GET)
    , redirectsFollow(globalRedirectsFollow)
    , redirectsMaximumAllowed(globalRedirectsMaximumAllowed)
    , redirectPolicyNoLessSafe(globalRedirectPolicyNoLessSafe)
    , transferTimeout(globalTransferTimeout)
    , ignoreSslErrors(globalIgnoreSslErrors)
    , replyMaximumSize(globalReplyMaximumSize)
{
}

NetworkRequestPrivate::NetworkRequestPrivate(NetworkRequest *q)
    : q(q)
    , requestId(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

NetworkRequestPrivate::~NetworkRequestPrivate()
{
    delete reply.data();
    // The exchange is deleted on its own thread as that ends, after the event it may be busy
    // with: its replies' copies of what servers sent can take a while.
    if (thread)
        thread->quit();
}

void NetworkRequestPrivate::take(const NetworkReplyState &state)
{
    operation = state.operation;
    occurred = state.occurred;
    replyBody.reset(state.hasBody ? new QByteArray(state.body) : nullptr);
}

void NetworkRequestPrivate::show(const NetworkReplyState &state)
{
    // a caller may still hold the last one in a handler of its signal
    if (reply)
        reply->deleteLater();
    reply = new NetworkReplyCopy(state, q);
}

void NetworkRequestPrivate::onReplyEnded(const NetworkReplyStatePointer &state)
{
    take(*state);
    show(*state);
    const QPointer<NetworkRequest> alive(q);
    emit q->replyFinished(reply.data());
    // the owner may have deleted this object there, which ends the exchange with its thread
    if (alive)
        callExchange(&NetworkExchange::goOn);
}

void NetworkRequestPrivate::callExchange(void (NetworkExchange::*method)())
{
    // The exchange lives as long as its thread runs, and only this object or the exit end it.
    if (!thread || !thread->isRunning())
        return;
    NetworkExchange *running = exchange;
    QMetaObject::invokeMethod(
        running, [running, method] { (running->*method)(); }, Qt::QueuedConnection);
}

void NetworkRequestPrivate::onRedirected(const NetworkReplyStatePointer &next, const QUrl &from,
                                         const QUrl &to)
{
    take(*next);
    show(*next);
    emit q->redirected(from, to);
}

void NetworkRequestPrivate::onEnded(const NetworkReplyStatePointer &last)
{
    // the reply that ended was shown already
    take(*last);
    ended = true;
    // nothing is left for the exchange to do: its thread, manager and relay go now, not with
    // this object
    if (thread)
        thread->quit();
    emit q->finished();
}

void NetworkRequestPrivate::startExchange(const QNetworkRequest &sent,
                                          std::unique_ptr<NetworkRequestRelay> relay)
{
    // The framework copies a reply's headers, in a time that grows with the square of their
    // number, on the thread of its manager; that is the exchange's own, never the caller's.
    // The manager and the relay are made here, on the caller's thread as they always were, and
    // move to the exchange's thread before it starts.
    QNetworkAccessManager *manager = managerFactory ? managerFactory() : new QNetworkAccessManager;
    exchange = new NetworkExchange(params, sent, requestId, manager, std::move(relay));
    auto *worker = new QThread;
    worker->setObjectName(QStringLiteral("NetworkExchange"));
    thread = worker;
    exchange->moveWithPartsTo(worker);
    QObject::connect(worker, &QThread::finished, exchange, &QObject::deleteLater);
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // The exchange's signals are received on this thread by a child of the thread's object,
    // which goes only after the exchange's thread has finished, never while the exchange emits.
    // The owner cannot receive them itself: it may be deleted at any moment, and Qt 5 leaks the
    // slot object of a queued connection whose receiver is deleted on one thread while its
    // sender emits on another. The owner is reached from there for as long as it lives.
    auto *inbox = new QObject(worker);
    const QPointer<NetworkRequest> owner(q);
    QObject::connect(
        exchange, &NetworkExchange::replyEnded, inbox,
        [owner](const NetworkReplyStatePointer &state) {
            if (owner)
                get(owner)->onReplyEnded(state);
        },
        Qt::QueuedConnection);
    QObject::connect(
        exchange, &NetworkExchange::redirected, inbox,
        [owner](const NetworkReplyStatePointer &next, const QUrl &from, const QUrl &to) {
            if (owner)
                get(owner)->onRedirected(next, from, to);
        },
        Qt::QueuedConnection);
    QObject::connect(
        exchange, &NetworkExchange::ended, inbox,
        [owner](const NetworkReplyStatePointer &last) {
            if (owner)
                get(owner)->onEnded(last);
        },
        Qt::QueuedConnection);
    NetworkReplyState first;
    first.request = sent;
    first.url = sent.url();
    first.operation = params.operation;
    show(first);
    // listed, so that the exit ends it and frees the exchange instead of leaving it running
    WorkerThreads::start(worker);
    callExchange(&NetworkExchange::start);
}

// ---------------------------------------------------------------------------------------------

NetworkRequest::NetworkRequest(QObject *parent)
    : QObject(parent)
    , d(new NetworkRequestPrivate(this))
{
    qRegisterMetaType<const QNetworkReply *>();
    qRegisterMetaType<NetworkReplyStatePointer>();
}

NetworkRequest::~NetworkRequest() = default;

bool NetworkRequest::request(const NetworkRequest::Params &params)
{
    if (d->requested)
        return false;
    d->requested = true;

    d->params = params;
    d->operation = params.operation;
    if (managerOperation(params.operation) == QNetworkAccessManager::UnknownOperation)
        return false;

    const auto build = [&params](QNetworkRequest *request) {
        for (auto it = params.headers.cbegin(); it != params.headers.cend(); ++it)
            request->setHeader(it.key(), it.value());
        for (auto it = params.rawHeaders.cbegin(); it != params.rawHeaders.cend(); ++it)
            request->setRawHeader(it.key(), it.value());
    };
    QNetworkRequest built(params.url);
    build(&built);
    d->firstRequest.reset(new QNetworkRequest(built));

    // Asked for nothing packed: left to choose, the framework asks for gzip and unpacks a body
    // whole before a byte of it can be counted. What a server packs anyway is unpacked there,
    // under the bound.
    QNetworkRequest sent(params.url);
    if (!hasRawHeader(params.rawHeaders, "Accept-Encoding"))
        sent.setRawHeader("Accept-Encoding", "identity");
    build(&sent);
    sent.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                      QNetworkRequest::ManualRedirectPolicy);
    sent.setTransferTimeout(0);

    std::unique_ptr<NetworkRequestRelay> relay(new NetworkRequestRelay);
    if (!relay->listen()) {
        // without it a reply the framework keeps to itself would have no bound
        LOG_MSG(LOG_LEVEL_ERROR,
                "Request ID: %s: not sent: no relay on 127.0.0.1 to bound the reply: %s\n",
                qUtf8Printable(d->requestId), qUtf8Printable(relay->errorString()));
        return false;
    }
    d->relayPort = relay->proxy().port();

    d->startExchange(sent, std::move(relay));
    return true;
}

void NetworkRequest::abort()
{
    // The copy shown may have finished while the exchange goes on to a redirect's next hop.
    if (d->reply && !d->ended)
        d->callExchange(&NetworkExchange::abort);
}

QNetworkReply *NetworkRequest::reply() const
{
    return d->reply.data();
}

QString NetworkRequest::id() const
{
    return d->requestId;
}

int NetworkRequest::getHttpStatusCode(bool *ok) const
{
    bool converted = false;
    int status = -1;
    if (d->reply) {
        status = d->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(&converted);
        if (!converted)
            status = -1;
    }
    if (ok)
        *ok = converted;
    return status;
}

QString NetworkRequest::getServer(bool *found) const
{
    QString server;
    bool present = false;
    if (d->reply) {
        const QVariant value = d->reply->header(QNetworkRequest::ServerHeader);
        if (value.isValid() && value.canConvert<QString>()) {
            server = value.toString();
            present = true;
        }
    }
    if (found)
        *found = present;
    return server;
}

bool NetworkRequest::hasReplyData() const
{
    return !d->replyBody.isNull();
}

QByteArray NetworkRequest::replyData() const
{
    return d->replyBody ? *d->replyBody : QByteArray();
}

bool NetworkRequest::isReplyContentTypeJson() const
{
    if (!d->reply || !d->reply->isFinished())
        return false;
    const QString type = d->reply->header(QNetworkRequest::ContentTypeHeader).toString();
    return type.toLower().trimmed() == QLatin1String("application/json");
}

bool NetworkRequest::isOccurredProtocolUnknown() const
{
    return d->occurred.protocolUnknown;
}

bool NetworkRequest::isOccurredTransferTimeout() const
{
    return d->occurred.transferTimeout;
}

bool NetworkRequest::isOccurredRedirectsTooMany() const
{
    return d->occurred.redirectsTooMany;
}

bool NetworkRequest::isOccurredRedirectInsecure() const
{
    return d->occurred.redirectInsecure;
}

bool NetworkRequest::isOccurredReplyTooLarge() const
{
    return d->occurred.replyTooLarge;
}

int NetworkRequest::getGlobalTransferTimeout()
{
    return globalTransferTimeout;
}

void NetworkRequest::setGlobalTransferTimeout(int milliseconds)
{
    globalTransferTimeout = milliseconds;
}

bool NetworkRequest::isGlobalIgnoreSslErrors()
{
    return globalIgnoreSslErrors;
}

void NetworkRequest::setGlobalIgnoreSslErrors(bool ignore)
{
    globalIgnoreSslErrors = ignore;
}

bool NetworkRequest::isGlobalRedirectsFollow()
{
    return globalRedirectsFollow;
}

void NetworkRequest::setGlobalRedirectsFollow(bool follow)
{
    globalRedirectsFollow = follow;
}

int NetworkRequest::getGlobalRedirectsMaximumAllowed()
{
    return globalRedirectsMaximumAllowed;
}

void NetworkRequest::setGlobalRedirectsMaximumAllowed(int maximum)
{
    globalRedirectsMaximumAllowed = maximum;
}

bool NetworkRequest::isGlobalRedirectPolicyNoLessSafe()
{
    return globalRedirectPolicyNoLessSafe;
}

void NetworkRequest::setGlobalRedirectPolicyNoLessSafe(bool noLessSafe)
{
    globalRedirectPolicyNoLessSafe = noLessSafe;
}

qint64 NetworkRequest::getGlobalReplyMaximumSize()
{
    return globalReplyMaximumSize;
}

void NetworkRequest::setGlobalReplyMaximumSize(qint64 bytes)
{
    globalReplyMaximumSize = bytes;
}
