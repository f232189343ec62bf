#include "taskagentrequest.h"

#include "commandline.h"
#include "httpparser.h"
#include "logs_cli.h"
#include "maskfileforlog.h"
#include "maskurlforlog.h"
#include "selvarinerestapi.h"
#include "tasknetworkrequest.h"

#include <QDebug>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QSslError>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>

namespace {

// How much of the reply received so far gives a new piece its context when secrets are
// masked: enough for a key and a cookie value cut by a message boundary.
const int MaxReceivedContext = 8192;

// A raw text as the log shows it: UTF-8 up to the first zero byte.
QString textUpToZero(const QByteArray &bytes)
{
    const uint length = qstrnlen(bytes.constData(), uint(bytes.size()));
    return QString::fromUtf8(bytes.constData(), int(length));
}

} // namespace

class TaskAgentRequestPrivate
{
public:
    TaskAgentRequestPrivate(TaskAgentRequest *owner, const TaskAgentRequest::Params &params)
        : q(owner)
        , agentUrl(params.agentUrl)
        , wsProxyUrl(params.wsProxyUrl)
        , gusid(params.gusid)
        , ursi(params.ursi)
        , timeout(params.timeout)
        , timeoutMs(NetworkRequest::getGlobalTransferTimeout())
    {
        // The broker's seconds are bounded as the command line's are, so that the milliseconds
        // never wrap into a short or a disabled time-out.
        if (timeout >= 1)
            timeoutMs = std::min(timeout, CommandLine::MaxNetworkTimeoutSec) * 1000;
    }

    ~TaskAgentRequestPrivate()
    {
        if (timer)
            timer->deleteLater();
        if (request)
            request->deleteLater();
        if (socket)
            socket->deleteLater();
    }

    void onRequestFinished();
    void onSocketStateChanged(QAbstractSocket::SocketState state);
    void onBinaryMessage(const QByteArray &message);
    QByteArray requestText(const NetworkRequest::Params &params) const;
    QString masked(const QString &text) const;
    QString receivedForLog(const QByteArray &message);

    TaskAgentRequest *q;
    QString agentUrl;
    QString wsProxyUrl;
    QString gusid;
    QString ursi;
    int timeout;
    int timeoutMs;
    QPointer<QTimer> timer;
    QPointer<NetworkRequest> request;
    QPointer<QWebSocket> socket;
    HttpParser parser;
    // the tail of the reply text received so far, for masking the next piece
    QString receivedContext;
};

// A piece of the reply may end inside a secret value; the value left open is masked too.
QString TaskAgentRequestPrivate::masked(const QString &text) const
{
    return q->filterDump(text);
}

// The agent's reply may be cut anywhere by the proxy's messages, also inside the cookie. Each
// piece is masked together with what came before it on its line, and only its own part is
// logged, so that neither the head nor the tail of a cut secret reaches the log.
QString TaskAgentRequestPrivate::receivedForLog(const QByteArray &message)
{
    const QString text = textUpToZero(message);
    const QString all = receivedContext + text;
    const QString filteredContext = masked(receivedContext);
    const QString filtered = masked(all);

    const int lineStart = all.lastIndexOf(QLatin1Char('\n')) + 1;
    receivedContext = all.mid(qMax(lineStart, all.size() - MaxReceivedContext));

    if (filtered.startsWith(filteredContext))
        return filtered.mid(filteredContext.size());
    return filtered;
}

void TaskAgentRequestPrivate::onRequestFinished()
{
    if (!q->isRunning() || q->getCurrentStep() != TaskAgentRequest::SendRequest)
        return;
    int result = Task::Failure;
    if (request && request->reply()) {
        q->dumpCurrentStep(maskJsonLinesForLog(request->dumpReplyLines()));
        result = q->processResponse();
    }
    if (request)
        request->deleteLater();
    q->finishTask(result);
}

void TaskAgentRequestPrivate::onSocketStateChanged(QAbstractSocket::SocketState state)
{
    if (!q->isRunning())
        return;
    q->dumpCurrentStep(QStringLiteral("Socket State changed: %1").arg(int(state)));
    switch (state) {
    case QAbstractSocket::UnconnectedState:
    case QAbstractSocket::ClosingState: {
        // the socket closes by itself on a message or frame above the bound, and says why; a
        // peer's reason is its text, masked as its messages are
        if (socket && socket->closeCode() != QWebSocketProtocol::CloseCodeNormal)
            q->dumpCurrentStep(QStringLiteral("Socket closed: %1 %2")
                                   .arg(int(socket->closeCode()))
                                   .arg(q->filterDump(socket->closeReason())),
                               LOG_LEVEL_WARNING);
        QPointer<TaskAgentRequest> guard(q);
        QTimer::singleShot(0, q, [guard] {
            if (!guard || !guard->isRunning())
                return;
            guard->finishTask(TaskAgentRequest::WSError);
        });
        break;
    }
    case QAbstractSocket::ConnectedState:
        if (q->getCurrentStep() == TaskAgentRequest::OpenWS)
            q->finishCurrentStep(Task::Success);
        break;
    default:
        break;
    }
}

void TaskAgentRequestPrivate::onBinaryMessage(const QByteArray &message)
{
    q->dumpCurrentStep(QStringLiteral("RECEIVED:\n%1").arg(receivedForLog(message)));
    parser.parse(message);
    if (!parser.isFinished())
        return;
    const int result = q->processResponse();
    q->finishTask(result);
}

QByteArray TaskAgentRequestPrivate::requestText(const NetworkRequest::Params &params) const
{
    const QByteArray crlf("\r\n");
    QString path = params.url.path(QUrl::FullyDecoded);
    // "POST  HTTP/1.0" is no request line at all; an agent URL without a path means its root
    if (path.isEmpty())
        path = QStringLiteral("/");

    QByteArray text;
    text += "POST " + path.toUtf8() + " HTTP/1.0" + crlf;
    text += "Host: " + params.url.host(QUrl::FullyDecoded).toUtf8() + crlf;
    for (auto it = params.headers.constBegin(); it != params.headers.constEnd(); ++it)
        text +=
            NetworkRequest::getHeaderName(it.key()) + ": " + it.value().toString().toUtf8() + crlf;
    for (auto it = params.rawHeaders.constBegin(); it != params.rawHeaders.constEnd(); ++it)
        text += it.key() + ": " + it.value() + crlf;
    text += "Content-Length: " + QByteArray::number(params.data.size()) + crlf;
    text += crlf;
    text += params.data;
    return text;
}

TaskAgentRequest::TaskAgentRequest(const TaskAgentRequest::Params &params)
    : d(new TaskAgentRequestPrivate(this, params))
{
}

TaskAgentRequest::~TaskAgentRequest() = default;

QList<int> TaskAgentRequest::getDefaultSteps() const
{
    QList<int> steps;
    if (d->timeoutMs > 0)
        steps << SetTimeout;
    if (hasWsProxy())
        steps << OpenWS << SendWSMessage;
    else
        steps << SendRequest;
    return steps;
}

bool TaskAgentRequest::hasWsProxy() const
{
    return !d->wsProxyUrl.isEmpty();
}

int TaskAgentRequest::getResponseStatusCode() const
{
    if (hasWsProxy())
        return d->parser.isSuccess() ? d->parser.getStatusCode() : 0;
    // a reply that carries no status (the connection failed) reads as no reply at all, and so
    // does one refused for its size: its status tells of a body that was not taken
    bool ok = false;
    if (d->request && d->request->reply() && !d->request->isOccurredReplyTooLarge()) {
        const int code = d->request->getHttpStatusCode(&ok);
        if (ok)
            return code;
    }
    return 0;
}

QByteArray TaskAgentRequest::getResponseBody() const
{
    if (hasWsProxy())
        return d->parser.isSuccess() ? d->parser.getBody() : QByteArray();
    if (d->request && d->request->reply())
        return d->request->replyData();
    return QByteArray();
}

int TaskAgentRequest::getHttpCode(const QString &text) const
{
    if (!text.startsWith(QLatin1String("http/1"), Qt::CaseInsensitive)) {
        dumpCurrentStep(QStringLiteral("Got message with wrong HTTP version"), LOG_LEVEL_WARNING);
        return -1;
    }
    const QStringList parts =
        text.left(text.indexOf(QLatin1Char('\n'))).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 2) {
        dumpCurrentStep(QStringLiteral("Got wrong HTTP message"), LOG_LEVEL_WARNING);
        return -1;
    }
    bool ok = false;
    const int code = parts.at(1).toInt(&ok, 10);
    if (!ok) {
        dumpCurrentStep(QStringLiteral("Got message with wrong HTTP code"), LOG_LEVEL_WARNING);
        return -1;
    }
    return code;
}

QString TaskAgentRequest::filterDump(const QString &text) const
{
    // the agent's cookie, the user's password and PIN, and an address's ticket stay out
    return maskJsonForLog(text);
}

QByteArray TaskAgentRequest::createRequestBody() const
{
    return QByteArray();
}

NetworkRequest::Params TaskAgentRequest::createRequestParams() const
{
    NetworkRequest::Params params;
    SelvarineRestApi_setup(NetworkRequest::POST, params);
    params.url = QUrl(d->agentUrl, QUrl::TolerantMode);
    params.data = createRequestBody();
    params.transferTimeout = d->timeoutMs;
    params.ignoreSslErrors = true;
    // the agent answers with one record, read on the GUI thread, as the broker does
    params.replyMaximumSize =
        std::min(params.replyMaximumSize, TaskNetworkRequest::RecordReplyMaximumSize);
    if (!d->gusid.isEmpty())
        params.rawHeaders.insert("X-SLVN-GUSID", d->gusid.toLatin1());
    if (!d->ursi.isEmpty())
        params.rawHeaders.insert("X-SLVN-URSI", d->ursi.toLatin1());
    return params;
}

int TaskAgentRequest::stepSetTimeout()
{
    auto *timer = new QTimer(this);
    d->timer = timer;
    timer->setInterval(d->timeoutMs);
    timer->setSingleShot(true);
    QPointer<QTimer> guardTimer(timer);
    connect(timer, &QTimer::timeout, this, [this, guardTimer] {
        if (!isRunning())
            return;
        dumpCurrentStep(QStringLiteral("Task timeout"), LOG_LEVEL_WARNING);
        terminate(Timeout);
        if (guardTimer)
            guardTimer->deleteLater();
    });
    dumpCurrentStep(QStringLiteral("Timeout - %1 msecs").arg(d->timeoutMs));
    timer->start();
    return Success;
}

int TaskAgentRequest::stepSendRequest()
{
    auto *request = new NetworkRequest();
    d->request = request;
    connect(request, &NetworkRequest::finished, this, [this] { d->onRequestFinished(); });

    const NetworkRequest::Params params = createRequestParams();
    setManualStepFinish(true);
    request->request(params);
    if (d->request)
        dumpCurrentStep(maskJsonLinesForLog(d->request->dumpRequestLines()));
    return Success;
}

int TaskAgentRequest::stepOpenWS()
{
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::Version13);
    d->socket = socket;

    connect(socket, QOverload<const QList<QSslError> &>::of(&QWebSocket::sslErrors), this,
            [this, socket](const QList<QSslError> &errors) {
                QString text = QStringLiteral("SSL errors total: %1\n").arg(errors.size());
                for (const QSslError &error : errors)
                    text += QStringLiteral(" SSL error: %1 (%2)\n")
                                .arg(int(error.error()))
                                .arg(error.errorString());
                text += QStringLiteral("SSL errors are ignored!\n");
                socket->ignoreSslErrors();
                dumpCurrentStep(text);
            });

    qRegisterMetaType<QAbstractSocket::SocketState>();
    connect(
        socket, &QWebSocket::stateChanged, this,
        [this](QAbstractSocket::SocketState state) { d->onSocketStateChanged(state); },
        Qt::QueuedConnection);

    setManualStepFinish(true);

    const QUrl url(d->wsProxyUrl, QUrl::TolerantMode);
    QNetworkProxy proxy(QNetworkProxy::NoProxy);
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url, QNetworkProxyQuery::TcpSocket));
    if (!proxies.isEmpty())
        proxy = proxies.first();

    QNetworkProxy shown(proxy);
    shown.setCapabilities(QNetworkProxy::Capabilities());
    QString proxyText;
    QDebug(&proxyText).nospace().noquote() << shown;
    dumpCurrentStep(
        QStringLiteral("ws open, proxy [%1], url [%2]\n").arg(proxyText, maskUrlForLog(url)));

    // Qt keeps up to 2 GiB of a message or of a frame before anything reaches the task, whose
    // parser refuses a reply above its bound only afterwards: the socket refuses more than that
    // bound itself, and closes, which ends the task as any closed socket does.
    socket->setMaxAllowedIncomingMessageSize(quint64(HttpParser::MaxBodySize));
    socket->setMaxAllowedIncomingFrameSize(quint64(HttpParser::MaxBodySize));
    socket->setProxy(proxy);
    socket->open(url);
    return Success;
}

int TaskAgentRequest::stepSendWSMessage()
{
    if (!d->socket) {
        setFinalResult(WSError);
        return WSError;
    }
    const QByteArray text = d->requestText(createRequestParams());
    dumpCurrentStep(QStringLiteral("SEND:\n%1").arg(filterDump(textUpToZero(text))));

    // The task may be gone when a message comes late; the socket outlives it until the event
    // loop runs again, and says so.
    QPointer<TaskAgentRequest> guard(this);
    connect(d->socket, &QWebSocket::binaryMessageReceived, d->socket,
            [guard](const QByteArray &message) {
                if (!guard || !guard->isRunning()) {
                    LOG_ERROR("Received SSA/SSO web socket message, but TaskAgentRequest object "
                              "is already gone\n");
                    return;
                }
                guard->d->onBinaryMessage(message);
            });
    setManualStepFinish(true);
    d->socket->sendBinaryMessage(text);
    return Success;
}
