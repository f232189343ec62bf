#include "networkrequest.h"
#include "networkrequest_p.h"

#include "logs_cli.h"
#include "networkrequestrelay.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslError>
#include <QTimer>
#include <QUuid>

#include <zlib.h>

#include <cstring>
#include <limits>

namespace {

int globalTransferTimeout = 0;
bool globalIgnoreSslErrors = false;
bool globalRedirectsFollow = true;
int globalRedirectsMaximumAllowed = 8;
bool globalRedirectPolicyNoLessSafe = true;
// Far above any reply of the broker's API: a bound on what a server can make this process hold,
// not a limit that a real reply comes near.
qint64 globalReplyMaximumSize = 64 * 1024 * 1024;

// What a connection may bring beyond the bound on a body before the relay cuts it: the headers,
// the TLS records and a chunked body's framing. The exact bound on the body is checked as it is
// read; the relay's is for the replies the framework keeps out of sight until they end.
qint64 relayLimit(qint64 replyMaximumSize)
{
    const qint64 allowance = 1024 * 1024 + replyMaximumSize / 8;
    if (replyMaximumSize > std::numeric_limits<qint64>::max() - allowance)
        return std::numeric_limits<qint64>::max();
    return replyMaximumSize + allowance;
}

bool isRedirectStatus(int status)
{
    switch (status) {
    case 301:
    case 302:
    case 303:
    case 305:
    case 307:
    case 308:
        return true;
    default:
        return false;
    }
}

bool isSameOrigin(const QUrl &a, const QUrl &b)
{
    const QString scheme = a.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
           && a.port(defaultPort) == b.port(defaultPort);
}

// A hop to another origin takes along only what describes the body and the answer wanted. Every
// other header the caller set belongs to its session with the first origin (the token, the
// session's identifiers, the last aggregator, credentials), which the host a redirect names must
// not learn; keeping a known few cannot miss a session header added later, as a list of those to
// drop would. Cookies that an earlier hop stored in the manager's jar are held back too: the jar
// matches them by host alone, so it would hand a session cookie to another port of the same host.
void keepOnlyContentHeaders(QNetworkRequest *request)
{
    static const QList<QByteArray> content = {"accept", "accept-encoding", "accept-language",
                                              "content-type", "user-agent"};
    const QList<QByteArray> names = request->rawHeaderList();
    for (const QByteArray &name : names) {
        if (!content.contains(name.toLower()))
            request->setRawHeader(name, QByteArray());
    }
    request->setHeader(QNetworkRequest::CookieHeader, QVariant());
    request->setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
}

bool hasRawHeader(const QMap<QByteArray, QByteArray> &headers, const QByteArray &name)
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

// A body that the server packed with gzip or deflate although it was asked for none, unpacked
// piece by piece as it comes, so that what it unpacks to is bounded while it unpacks.
class BodyInflater
{
public:
    enum Result { Taken, TooLarge, Broken };

    explicit BodyInflater(bool deflate)
        : deflate(deflate)
    {
        std::memset(&stream, 0, sizeof stream);
    }
    ~BodyInflater()
    {
        if (started)
            inflateEnd(&stream);
    }
    Q_DISABLE_COPY(BodyInflater)

    // Appends what `piece` unpacks to onto `out`, which may not grow past `maximum`.
    Result take(const QByteArray &piece, QByteArray *out, qint64 maximum);

private:
    z_stream stream;
    const bool deflate;
    bool started = false;
    bool ended = false;
    // the first bytes, until they tell how a deflate body is wrapped
    QByteArray head;
};

BodyInflater::Result BodyInflater::take(const QByteArray &piece, QByteArray *out, qint64 maximum)
{
    if (ended)
        return Taken; // whatever follows the stream's end is no part of the body
    QByteArray input = piece;
    if (!started) {
        head += piece;
        if (head.size() < 2)
            return Taken;
        // gzip or zlib, told by the header
        int windowBits = 15 + 32;
        if (deflate) {
            // "deflate" means a zlib stream, but some servers send the bare deflate data
            const uint first = uchar(head.at(0));
            const uint second = uchar(head.at(1));
            if ((first & 0x0f) != Z_DEFLATED || ((first << 8) | second) % 31 != 0)
                windowBits = -15;
        }
        if (inflateInit2(&stream, windowBits) != Z_OK)
            return Broken;
        started = true;
        input = head;
        head = QByteArray();
    }

    stream.next_in = reinterpret_cast<Bytef *>(input.data());
    stream.avail_in = uInt(input.size());
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    do {
        stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
        stream.avail_out = uInt(buffer.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            return Broken;
        const int produced = buffer.size() - int(stream.avail_out);
        if (out->size() + qint64(produced) > maximum)
            return TooLarge;
        out->append(buffer.constData(), produced);
        if (status == Z_STREAM_END)
            ended = true;
        if (status == Z_BUF_ERROR)
            break; // nothing more to do until the next piece
    } while (!ended && stream.avail_out == 0);
    return Taken;
}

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
    , manager(new QNetworkAccessManager)
    , requestId(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

NetworkRequestPrivate::~NetworkRequestPrivate()
{
    disconnectReply();
    if (replyFinishing > 0) {
        // The owner was deleted from a handler of our signals while the reply is still
        // emitting its finished signal, where a reply must not be deleted. Disconnected, it
        // can no longer reach the owner; it goes, with its manager, once the emission is over.
        if (reply)
            reply->deleteLater();
        if (manager)
            manager->deleteLater();
        return;
    }
    // at once: a reply left to a later deletion could still call into a destroyed owner
    delete reply.data();
    delete manager.data();
}

void NetworkRequestPrivate::disconnectReply()
{
    for (const QMetaObject::Connection &connection : qAsConst(replyConnections))
        QObject::disconnect(connection);
    replyConnections.clear();
}

bool NetworkRequestPrivate::send()
{
    if (!manager || !relay)
        return false;
    relay->restart(currentRequest->url(), relayLimit(params.replyMaximumSize));
    QNetworkReply *sent = nullptr;
    switch (operation) {
    case NetworkRequest::HEAD:
        sent = manager->head(*currentRequest);
        break;
    case NetworkRequest::GET:
        sent = manager->get(*currentRequest);
        break;
    case NetworkRequest::PUT:
        sent = manager->put(*currentRequest, params.data);
        break;
    case NetworkRequest::POST:
        sent = manager->post(*currentRequest, params.data);
        break;
    case NetworkRequest::PATCH:
        sent = manager->sendCustomRequest(*currentRequest, "PATCH", params.data);
        break;
    case NetworkRequest::DELETE:
        sent = manager->deleteResource(*currentRequest);
        break;
    }
    reply = sent;
    received.clear();
    bodyEncodingRead = false;
    inflater.reset();
    // No read buffer bound on the reply: the relay bounds what reaches the framework, and the
    // client of its tunnels loses the end of a connection that closes while the framework holds
    // back, so that a reply ending with its connection would never end.
    return sent != nullptr;
}

void NetworkRequestPrivate::connectReply()
{
    QNetworkReply *r = reply.data();
    if (!r)
        return;
    auto restart = [this] { armTimer(); };
    replyConnections << QObject::connect(r, &QNetworkReply::sslErrors, q,
                                         [this](const QList<QSslError> &errors) {
                                             armTimer();
                                             onSslErrors(errors);
                                         });
    replyConnections << QObject::connect(r, &QNetworkReply::finished, q, [this] {
        if (transferTimer)
            transferTimer->stop();
        const QPointer<NetworkRequest> alive(q);
        ++replyFinishing;
        onReplyFinished();
        if (alive)
            --replyFinishing;
    });
    replyConnections << QObject::connect(r, &QNetworkReply::downloadProgress, q,
                                         [this](qint64 bytesReceived, qint64) {
                                             armTimer();
                                             onReplyDownloadProgress(bytesReceived);
                                         });
    replyConnections << QObject::connect(r, &QNetworkReply::metaDataChanged, q, [this] {
        armTimer();
        onReplyMetaDataChanged();
    });
    replyConnections << QObject::connect(r, &QNetworkReply::readyRead, q,
                                         [this] { onReplyReadyRead(); });
    replyConnections << QObject::connect(r, &QNetworkReply::uploadProgress, q, restart);
    replyConnections << QObject::connect(r, &QNetworkReply::encrypted, q, restart);
}

void NetworkRequestPrivate::armTimer()
{
    if (!transferTimer) {
        transferTimer = new QTimer(q);
        QObject::connect(
            transferTimer.data(), &QTimer::timeout, q, [this] { onTransferTimeout(); },
            Qt::QueuedConnection);
    }
    transferTimer->stop();
    if (params.transferTimeout < 1)
        return;
    transferTimer->setSingleShot(true);
    transferTimer->setInterval(params.transferTimeout);
    QTimer *timer = transferTimer.data();
    QMetaObject::invokeMethod(
        timer, [timer] { timer->start(); }, Qt::QueuedConnection);
}

// The checks below may abort the reply, whose finished signal then runs the completion at once,
// and the owner may delete this object from there: each is the last thing its handler does.

void NetworkRequestPrivate::onReplyMetaDataChanged()
{
    if (relay)
        relay->headersHandedOn();
    // the length of a HEAD reply tells the size of what was not sent
    if (!reply || occurredReplyTooLarge || operation == NetworkRequest::HEAD)
        return;
    bool ok = false;
    const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if (ok && isOverMaximum(declared))
        refuseTooLargeReply();
}

void NetworkRequestPrivate::onReplyDownloadProgress(qint64 bytesReceived)
{
    if (reply && !occurredReplyTooLarge && isOverMaximum(bytesReceived))
        refuseTooLargeReply();
}

void NetworkRequestPrivate::onReplyReadyRead()
{
    if (!reply || occurredReplyTooLarge)
        return;
    takeBody(reply->readAll());
}

bool NetworkRequestPrivate::takeBody(const QByteArray &piece)
{
    if (!bodyEncodingRead) {
        bodyEncodingRead = true;
        // The framework unpacks only what it asked for itself, and it was told to ask for none.
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (encoding == "gzip" || encoding == "x-gzip")
            inflater.reset(new BodyInflater(false));
        else if (encoding == "deflate")
            inflater.reset(new BodyInflater(true));
    }
    if (!inflater) {
        if (isOverMaximum(received.size() + qint64(piece.size()))) {
            refuseTooLargeReply();
            return false;
        }
        received += piece;
        return true;
    }
    switch (inflater->take(piece, &received, params.replyMaximumSize)) {
    case BodyInflater::Taken:
        return true;
    case BodyInflater::TooLarge:
        refuseTooLargeReply();
        return false;
    case BodyInflater::Broken:
        break;
    }
    received = QByteArray();
    LOG_MSG(LOG_LEVEL_ERROR,
            "Request ID: %s: the reply's packed body cannot be unpacked, aborted\n",
            qUtf8Printable(requestId));
    if (!reply->isFinished())
        reply->abort();
    return false;
}

bool NetworkRequestPrivate::isOverMaximum(qint64 size) const
{
    return size > params.replyMaximumSize;
}

void NetworkRequestPrivate::markReplyTooLarge(bool head)
{
    occurredReplyTooLarge = true;
    received = QByteArray();
    inflater.reset();
    if (head) {
        LOG_MSG(LOG_LEVEL_ERROR,
                "Request ID: %s: the reply's status line and headers are too large, aborted\n",
                qUtf8Printable(requestId));
        return;
    }
    LOG_MSG(LOG_LEVEL_ERROR, "Request ID: %s: the reply is larger than %lld bytes, aborted\n",
            qUtf8Printable(requestId), static_cast<long long>(params.replyMaximumSize));
}

void NetworkRequestPrivate::refuseTooLargeReply()
{
    markReplyTooLarge();
    // a reply that has finished already keeps its status, but no body is stored for it
    if (!reply->isFinished())
        reply->abort();
}

void NetworkRequestPrivate::onRelayLimitPassed(bool head)
{
    if (!reply || occurredReplyTooLarge || reply->isFinished())
        return;
    // Marked at once, before the framework sees its connection end: a body that ends with the
    // connection would otherwise look complete.
    markReplyTooLarge(head);
    // not from here, where the relay is still at work: the completion may delete this object
    const QPointer<QNetworkReply> refused(reply);
    QMetaObject::invokeMethod(
        q,
        [refused] {
            if (refused && !refused->isFinished())
                refused->abort();
        },
        Qt::QueuedConnection);
}

void NetworkRequestPrivate::onReplyFinished()
{
    replyBody.reset();
    if (reply && reply->isReadable() && !occurredReplyTooLarge) {
        if (takeBody(reply->readAll())) {
            replyBody.reset(new QByteArray(std::move(received)));
        }
    }
    received = QByteArray();
    inflater.reset();
    const QPointer<NetworkRequest> alive(q);
    emit q->replyFinished(reply.data());
    if (!alive)
        return;
    if (followRedirect())
        return;
    emit q->finished();
}

bool NetworkRequestPrivate::followRedirect()
{
    if (!reply || !params.redirectsFollow || occurredReplyTooLarge)
        return false;

    bool ok = false;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(&ok);
    if (!ok || !isRedirectStatus(status))
        return false;

    QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    // The framework leaves the target unset for 305; its Location is read the same way.
    if (target.isEmpty() && reply->hasRawHeader("Location")) {
        const QByteArray location = reply->rawHeader("Location");
        target = QUrl(QString::fromUtf8(location));
        if (!target.isValid())
            target = QUrl(QString::fromLatin1(location));
    }
    if (!target.isValid()) {
        occurredProtocolUnknown = true;
        lastRedirectUrl.clear();
        return false;
    }

    if (redirectsCount >= params.redirectsMaximumAllowed) {
        occurredRedirectsTooMany = true;
        return false;
    }

    const QUrl from = reply->request().url();
    if (target.isRelative())
        target = from.resolved(target);
    lastRedirectUrl = target;

    const QString scheme = target.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        occurredProtocolUnknown = true;
        return false;
    }

    if (params.redirectPolicyNoLessSafe && from.scheme().toLower() == QLatin1String("https")
        && scheme == QLatin1String("http")) {
        occurredRedirectInsecure = true;
        return false;
    }

    armTimer();
    QScopedPointer<QNetworkRequest> next(new QNetworkRequest(*currentRequest));
    next->setUrl(target);
    if (!isSameOrigin(from, target))
        keepOnlyContentHeaders(next.data());
    currentRequest.swap(next);

    disconnectReply();
    reply->deleteLater();
    ++redirectsCount;
    if (status != 307 && status != 308 && operation != NetworkRequest::HEAD)
        operation = NetworkRequest::GET;

    if (!send()) {
        // No reply would ever end the exchange: it ends here, without one.
        replyBody.reset();
        LOG_MSG(LOG_LEVEL_ERROR, "Request ID: %s: the redirect to [%s] could not be sent\n",
                qUtf8Printable(requestId), qUtf8Printable(target.toString(QUrl::RemoveUserInfo)));
        return false;
    }
    connectReply();
    occurredTransferTimeout = false;
    armTimer();
    emit q->redirected(from, target);
    return true;
}

void NetworkRequestPrivate::onSslErrors(const QList<QSslError> &errors)
{
    QString text = QStringLiteral("SSL errors total: %1\n").arg(errors.size());
    for (const QSslError &error : errors) {
        text += QStringLiteral(" SSL error: %1 (%2)\n")
                    .arg(static_cast<int>(error.error()))
                    .arg(error.errorString());
    }
    if (params.ignoreSslErrors && reply) {
        reply->ignoreSslErrors();
        text += QStringLiteral("SSL errors are ignored!\n");
    }
    LOG_MSG(LOG_LEVEL_WARNING, "%s", text.toUtf8().constData());
}

void NetworkRequestPrivate::onTransferTimeout()
{
    if (!reply || reply->isFinished())
        return;
    occurredTransferTimeout = true;
    reply->abort();
}

// ---------------------------------------------------------------------------------------------

NetworkRequest::NetworkRequest(QObject *parent)
    : QObject(parent)
    , d(new NetworkRequestPrivate(this))
{
    qRegisterMetaType<const QNetworkReply *>();
}

NetworkRequest::~NetworkRequest() = default;

bool NetworkRequest::request(const NetworkRequest::Params &params)
{
    if (d->currentRequest)
        return false;

    d->params = params;
    d->operation = params.operation;

    const auto build = [&params](QNetworkRequest *request) {
        for (auto it = params.headers.cbegin(); it != params.headers.cend(); ++it)
            request->setHeader(it.key(), it.value());
        for (auto it = params.rawHeaders.cbegin(); it != params.rawHeaders.cend(); ++it)
            request->setRawHeader(it.key(), it.value());
    };
    QNetworkRequest built(params.url);
    build(&built);
    if (!d->firstRequest)
        d->firstRequest.reset(new QNetworkRequest(built));

    // Asked for nothing packed: left to choose, the framework asks for gzip and unpacks a body
    // whole before a byte of it can be counted. What a server packs anyway is unpacked here,
    // under the bound.
    QNetworkRequest sent(params.url);
    if (!hasRawHeader(params.rawHeaders, "Accept-Encoding"))
        sent.setRawHeader("Accept-Encoding", "identity");
    build(&sent);
    d->currentRequest.reset(new QNetworkRequest(sent));

    if (!d->relay && d->manager) {
        std::unique_ptr<NetworkRequestRelay> relay(new NetworkRequestRelay);
        if (!relay->listen()) {
            // without it a reply the framework keeps to itself would have no bound
            LOG_MSG(LOG_LEVEL_ERROR,
                    "Request ID: %s: not sent: no relay on 127.0.0.1 to bound the reply: %s\n",
                    qUtf8Printable(d->requestId), qUtf8Printable(relay->errorString()));
            return false;
        }
        connect(relay.get(), &NetworkRequestRelay::limitPassed, this,
                [this] { d->onRelayLimitPassed(); });
        connect(relay.get(), &NetworkRequestRelay::headLimitPassed, this,
                [this] { d->onRelayLimitPassed(true); });
        d->manager->setProxyFactory(new RelayProxyFactory(*relay));
        d->relay = std::move(relay);
    }

    d->currentRequest->setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                    QNetworkRequest::ManualRedirectPolicy);
    d->currentRequest->setTransferTimeout(0);

    if (!d->send())
        return false;
    d->connectReply();
    d->occurredTransferTimeout = false;
    d->armTimer();
    return true;
}

void NetworkRequest::abort()
{
    if (d->reply && !d->reply->isFinished())
        d->reply->abort();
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
    return d->occurredProtocolUnknown;
}

bool NetworkRequest::isOccurredTransferTimeout() const
{
    return d->occurredTransferTimeout;
}

bool NetworkRequest::isOccurredRedirectsTooMany() const
{
    return d->occurredRedirectsTooMany;
}

bool NetworkRequest::isOccurredRedirectInsecure() const
{
    return d->occurredRedirectInsecure;
}

bool NetworkRequest::isOccurredReplyTooLarge() const
{
    return d->occurredReplyTooLarge;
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
