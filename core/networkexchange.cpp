#include "networkexchange.h"

#include "logs_cli.h"
#include "networkrequestrelay.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslError>
#include <QThread>
#include <QTimer>

#include <zlib.h>

#include <cstring>
#include <limits>

namespace {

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

// How many lines a reply's head took, as far as the framework's headers tell: it merges the
// lines of one name, a Set-Cookie's joined by a line feed, any other's by a comma, which a value
// may hold too. The count may come out higher than the lines were, never lower.
int headLines(const QList<QNetworkReply::RawHeaderPair> &headers)
{
    int lines = 0;
    for (const QNetworkReply::RawHeaderPair &header : headers) {
        const bool cookies = header.first.compare("set-cookie", Qt::CaseInsensitive) == 0;
        lines += 1 + header.second.count(cookies ? "\n" : ", ");
    }
    return lines;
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

NetworkExchange::NetworkExchange(const NetworkRequest::Params &params,
                                 const QNetworkRequest &request, const QString &requestId,
                                 QNetworkAccessManager *manager,
                                 std::unique_ptr<NetworkRequestRelay> relay)
    : params(params)
    , requestId(requestId)
    , manager(manager)
    , operation(params.operation)
    , currentRequest(new QNetworkRequest(request))
    , relay(std::move(relay))
{
    connect(this->relay.get(), &NetworkRequestRelay::limitPassed, this,
            [this] { onRelayLimitPassed(); });
    connect(this->relay.get(), &NetworkRequestRelay::headLimitPassed, this,
            [this] { onRelayLimitPassed(true); });
    manager->setProxyFactory(new RelayProxyFactory(*this->relay));
}

NetworkExchange::~NetworkExchange()
{
    disconnectReply();
    // at once, on this thread: a reply left to a later deletion could still reach the relay
    delete reply.data();
    delete manager;
}

void NetworkExchange::moveWithPartsTo(QThread *thread)
{
    manager->moveToThread(thread);
    relay->moveToThread(thread);
    QObject::moveToThread(thread);
}

void NetworkExchange::start()
{
    send();
    connectReply();
    occurred.transferTimeout = false;
    armTimer();
}

void NetworkExchange::abort()
{
    // The owner may ask after a reply ended here and before it heard so: no further hop then.
    aborted = true;
    if (reply && !reply->isFinished())
        reply->abort();
}

void NetworkExchange::disconnectReply()
{
    for (const QMetaObject::Connection &connection : qAsConst(replyConnections))
        QObject::disconnect(connection);
    replyConnections.clear();
}

void NetworkExchange::send()
{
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
}

void NetworkExchange::connectReply()
{
    QNetworkReply *r = reply.data();
    if (!r)
        return;
    auto restart = [this] { armTimer(); };
    replyConnections << connect(r, &QNetworkReply::sslErrors, this,
                                [this](const QList<QSslError> &errors) {
                                    armTimer();
                                    onSslErrors(errors);
                                });
    replyConnections << connect(r, &QNetworkReply::finished, this, [this] {
        if (transferTimer)
            transferTimer->stop();
        onReplyFinished();
    });
    replyConnections << connect(r, &QNetworkReply::downloadProgress, this,
                                [this](qint64 bytesReceived, qint64) {
                                    armTimer();
                                    onReplyDownloadProgress(bytesReceived);
                                });
    replyConnections << connect(r, &QNetworkReply::metaDataChanged, this, [this] {
        armTimer();
        onReplyMetaDataChanged();
    });
    replyConnections << connect(r, &QNetworkReply::readyRead, this, [this] { onReplyReadyRead(); });
    replyConnections << connect(r, &QNetworkReply::uploadProgress, this, restart);
    replyConnections << connect(r, &QNetworkReply::encrypted, this, restart);
}

void NetworkExchange::armTimer()
{
    if (!transferTimer) {
        transferTimer = new QTimer(this);
        connect(
            transferTimer.data(), &QTimer::timeout, this, [this] { onTransferTimeout(); },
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

// The checks below may abort the reply, whose finished signal then runs the completion at once:
// each is the last thing its handler does.

void NetworkExchange::onReplyMetaDataChanged()
{
    if (relay)
        relay->headersHandedOn();
    if (!reply || occurred.replyTooLarge)
        return;
    // Where the relay could not count the lines (TLS), they are counted here, before a copy of
    // them reaches the owner's thread, which copies them again in a time that grows with the
    // square of their number.
    if (headLines(reply->rawHeaderPairs()) > NetworkRequestRelay::ReplyHeadLineMaximum) {
        refuseTooLargeReply(true);
        return;
    }
    // the length of a HEAD reply tells the size of what was not sent
    if (operation == NetworkRequest::HEAD)
        return;
    bool ok = false;
    const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if (ok && isOverMaximum(declared))
        refuseTooLargeReply();
}

void NetworkExchange::onReplyDownloadProgress(qint64 bytesReceived)
{
    if (reply && !occurred.replyTooLarge && isOverMaximum(bytesReceived))
        refuseTooLargeReply();
}

void NetworkExchange::onReplyReadyRead()
{
    if (!reply || occurred.replyTooLarge)
        return;
    takeBody(reply->readAll());
}

bool NetworkExchange::takeBody(const QByteArray &piece)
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

bool NetworkExchange::isOverMaximum(qint64 size) const
{
    return size > params.replyMaximumSize;
}

void NetworkExchange::markReplyTooLarge(bool head)
{
    occurred.replyTooLarge = true;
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

void NetworkExchange::refuseTooLargeReply(bool head)
{
    markReplyTooLarge(head);
    // a reply that has finished already keeps its status, but no body is stored for it
    if (!reply->isFinished())
        reply->abort();
}

void NetworkExchange::onRelayLimitPassed(bool head)
{
    if (!reply || occurred.replyTooLarge || reply->isFinished())
        return;
    // Marked at once, before the framework sees its connection end: a body that ends with the
    // connection would otherwise look complete.
    markReplyTooLarge(head);
    // not from here, where the relay is still at work
    const QPointer<QNetworkReply> refused(reply);
    QMetaObject::invokeMethod(
        this,
        [refused] {
            if (refused && !refused->isFinished())
                refused->abort();
        },
        Qt::QueuedConnection);
}

void NetworkExchange::onReplyFinished()
{
    replyBody.reset();
    if (reply && reply->isReadable() && !occurred.replyTooLarge) {
        if (takeBody(reply->readAll()))
            replyBody.reset(new QByteArray(std::move(received)));
    }
    received = QByteArray();
    inflater.reset();
    emit replyEnded(state());
}

void NetworkExchange::goOn()
{
    const QUrl from = reply ? reply->request().url() : QUrl();
    if (followRedirect()) {
        emit redirected(state(), from, currentRequest->url());
        return;
    }
    // with what a refused redirect found
    emit ended(state());
}

NetworkReplyStatePointer NetworkExchange::state() const
{
    auto *s = new NetworkReplyState;
    s->operation = operation;
    s->request = *currentRequest;
    s->url = currentRequest->url();
    if (reply) {
        s->request = reply->request();
        s->url = reply->url();
        s->finished = reply->isFinished();
        s->error = reply->error();
        s->errorString = reply->errorString();
        for (int attribute = 0; attribute < QNetworkRequest::User; ++attribute) {
            const auto key = static_cast<QNetworkRequest::Attribute>(attribute);
            const QVariant value = reply->attribute(key);
            if (value.isValid())
                s->attributes.append(qMakePair(key, value));
        }
        // A head refused for its lines is not copied: the copy would cost what the bound spares.
        const QList<QNetworkReply::RawHeaderPair> &pairs = reply->rawHeaderPairs();
        if (headLines(pairs) <= NetworkRequestRelay::ReplyHeadLineMaximum)
            s->headers = pairs;
    }
    if (replyBody) {
        s->hasBody = true;
        s->body = *replyBody;
    }
    s->occurred = occurred;
    return NetworkReplyStatePointer(s);
}

bool NetworkExchange::followRedirect()
{
    if (!reply || !params.redirectsFollow || occurred.replyTooLarge || aborted)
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
        occurred.protocolUnknown = true;
        return false;
    }

    if (redirectsCount >= params.redirectsMaximumAllowed) {
        occurred.redirectsTooMany = true;
        return false;
    }

    const QUrl from = reply->request().url();
    if (target.isRelative())
        target = from.resolved(target);

    const QString scheme = target.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        occurred.protocolUnknown = true;
        return false;
    }

    if (params.redirectPolicyNoLessSafe && from.scheme().toLower() == QLatin1String("https")
        && scheme == QLatin1String("http")) {
        occurred.redirectInsecure = true;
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

    send();
    connectReply();
    occurred.transferTimeout = false;
    armTimer();
    return true;
}

void NetworkExchange::onSslErrors(const QList<QSslError> &errors)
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

void NetworkExchange::onTransferTimeout()
{
    if (!reply || reply->isFinished())
        return;
    occurred.transferTimeout = true;
    reply->abort();
}
