/*
 * Runs one HTTP exchange as a task of two steps and turns its outcome into a result code, error
 * details and a parsed record. stepRequest() lets the subclass create the exchange and leaves the
 * step open; onRequestFinished() closes it once checkReply() has classified the reply. A reply
 * still worth parsing is noted with setResult() and goes to stepParseReply(), which calls the
 * subclass's parseReply(); other failures are set as final. The private object keeps the exchange,
 * the details and both verdicts for the getters, and reply texts are masked before they reach the
 * log.
 */
#include "tasknetworkrequest.h"

#include "jsongadget.h"
#include "maskfileforlog.h"
#include "maskurlforlog.h"
#include "networkrequest.h"
#include "networkrequestlogtext.h"
#include "selvarinerestapi.h"
#include "selvarinerestapi_2_0_0_error_response.h"
#include "selvarinerestapi_4_0_0_error.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QNetworkReply>
#include <QPointer>
#include <QUrlQuery>

#include <algorithm>

class TaskNetworkRequestPrivate
{
public:
    explicit TaskNetworkRequestPrivate(TaskNetworkRequest *owner)
        : q(owner)
    {
    }

    TaskNetworkRequest *q;
    // Turns null by itself when the exchange is destroyed elsewhere, so methods that use the
    // exchange test it first.
    QPointer<NetworkRequest> request;
    TranslatableText errorDetails;
    // True only after checkErrorDetails() found a detail in the broker's error record. A text
    // built from the status code, or set through setErrorDetails(), does not raise it.
    bool errorDetailsFound = false;
    // Written by checkReply() once there is a reply to judge; when the exchange or its reply is
    // missing, Unknown is returned and this keeps its former value.
    int requestResult = 0;
    int parseReplyResult = 0;
    QUrl url;
    // Both lists are empty until setReplyStatuses() is called. A 200 counts as supported even
    // then, but readReplyByStatus() reads nothing for it unless it is listed.
    QList<int> recordStatuses;
    QList<int> errorStatuses;

    // `format` with the text of a record in place of %1, or a raw body (one byte a character,
    // which may end early at a zero byte), masked; of a text longer than a log record only the
    // start, with a note of how much was left out.
    QString maskedLogText(const QString &format, const QByteArray &text,
                          bool rawBody = false) const;
};

namespace {

// A broker's error says what went wrong in a line or two; a body far larger than that is not
// read for it, since parsing it on the GUI thread would hold the window.
constexpr int ErrorDetailsBodyLimit = 256 * 1024;

// Both bounds belong to the range: 499 lies within 400 to 499, and 500 does not.
bool inRange(int value, int low, int high)
{
    return value >= low && value <= high;
}

// The raw body as the log shows it: up to the first zero byte (one byte per character). It
// refers to `body`, which it must not outlive, so that a large body is not copied for the log.
QByteArray rawBodyText(const QByteArray &body)
{
    // Stops at the first zero byte or at the end of the body, whichever comes first: a five-byte
    // body whose third byte is zero gives a length of 2.
    const uint length = qstrnlen(body.constData(), uint(body.size()));
    return QByteArray::fromRawData(body.constData(), int(length));
}

} // namespace

// Cuts the text first, then formats and masks the part that is kept, so the masking filters never
// have to work through the whole of a large body.
QString TaskNetworkRequestPrivate::maskedLogText(const QString &format, const QByteArray &text,
                                                 bool rawBody) const
{
    const QByteArray shown = networkLogTextPart(text);
    const QString line =
        format.arg(rawBody ? QString::fromLatin1(shown) : QString::fromUtf8(shown));
    // the cut may end inside a secret, which the filters mask as a value left open
    const QString masked = q->filterDump(line);
    if (shown.size() == text.size())
        return masked;
    // Counts bytes of the text before decoding: of 5000 bytes with 3000 shown, the note says 2000.
    // It is added after masking, so the filters do not touch it. For a raw body, what follows a
    // zero byte is already gone and is not counted.
    return masked
           + QStringLiteral(" ... (%1 more bytes not shown)").arg(text.size() - shown.size());
}

TaskNetworkRequest::TaskNetworkRequest()
    : d(new TaskNetworkRequestPrivate(this))
{
}

TaskNetworkRequest::~TaskNetworkRequest()
{
    // Deletion is deferred because the task may be destroyed while a signal of the exchange is
    // still being delivered.
    if (d->request)
        d->request->deleteLater();
}

NetworkRequest *TaskNetworkRequest::getRequest() const
{
    return d->request.data();
}

void TaskNetworkRequest::setUrl(const QUrl &url)
{
    d->url = url;
    // The full address is kept for the request itself; only its masked form goes into the info
    // text.
    setInfo(QStringLiteral("URL=%1").arg(maskUrlForLog(url)));
}

QUrl TaskNetworkRequest::getUrl() const
{
    return d->url;
}

NetworkRequest::Params TaskNetworkRequest::requestParams(NetworkRequest::Operation operation,
                                                         const QUrl &url, const JsonGadget *body)
{
    NetworkRequest::Params params;
    // Runs before the assignments below, so that the URL, the body and the size bound set here are
    // the ones that remain.
    SelvarineRestApi_setup(operation, params);
    params.url = url;
    if (body)
        params.data = body->toText(false);
    // Can only lower the bound: a limit of 1 MiB comes down to 128 KiB, while one of 64 KiB stays
    // as it is.
    params.replyMaximumSize = std::min(params.replyMaximumSize, RecordReplyMaximumSize);
    return params;
}

void TaskNetworkRequest::setRequest(NetworkRequest *request)
{
    // Without this test, setting the same exchange again would schedule the one in use for
    // deletion.
    if (d->request == request)
        return;
    if (d->request) {
        // The old exchange lives on until the event loop deletes it, so its signals are cut first;
        // otherwise a late finish could be taken for that of the new exchange.
        disconnect(d->request, nullptr, this, nullptr);
        d->request->deleteLater();
    }
    d->request = request;
}

void TaskNetworkRequest::startRequest(const NetworkRequest::Params &params)
{
    auto *request = new NetworkRequest();
    // The exchange is owned before it is started. Its signals are connected later, by
    // stepRequest(), after createRequest() has returned.
    setRequest(request);
    request->request(params);
}

void TaskNetworkRequest::setSessionHeaders(QMap<QByteArray, QByteArray> &rawHeaders,
                                           const QString &token, const QString &gusid,
                                           const QString &lastAggregator)
{
    // Raw headers hold bytes, so the values are written as Latin-1; characters outside that set do
    // not survive the conversion.
    rawHeaders.insert("X-Auth-Token", token.toLatin1());
    if (!gusid.isEmpty())
        rawHeaders.insert("X-SLVN-GUSID", gusid.toLatin1());
    SelvarineRestApi::Header::setLastAggregator(rawHeaders, lastAggregator);
}

QByteArray TaskNetworkRequest::replyBody() const
{
    return d->request ? d->request->replyData() : QByteArray();
}

bool TaskNetworkRequest::readReply(JsonGadget &record, const QString &logFormat)
{
    if (!d->request || !record.fromText(d->request->replyData()))
        return false;
    // Logs the record as written out again by toText(), not the body as it was received. The
    // status code plays no part here; callers that depend on it use readReplyByStatus().
    dumpReplyText(logFormat, record.toText(false));
    return true;
}

void TaskNetworkRequest::setReplyStatuses(const QList<int> &recordStatuses,
                                          const QList<int> &errorStatuses)
{
    d->recordStatuses = recordStatuses;
    d->errorStatuses = errorStatuses;
}

TaskNetworkRequest::ReplyRead TaskNetworkRequest::readReplyByStatus(JsonGadget &record,
                                                                    QString *detail,
                                                                    const QString &errorLogFormat)
{
    const int code = getReplyHttpCode();
    // Asked first, so a status in both lists is read as an error record. There is no second try
    // with the other type: if 401 is an error status and its body is no error record, the answer
    // is ReplyNotRead.
    if (d->errorStatuses.contains(code))
        return readErrorRecord(replyBody(), detail, errorLogFormat) ? ErrorRecordRead
                                                                    : ReplyNotRead;
    if (d->recordStatuses.contains(code))
        return readReply(record) ? RecordRead : ReplyNotRead;
    return ReplyNotRead;
}

bool TaskNetworkRequest::readErrorRecord(const QByteArray &body, QString *detail,
                                         const QString &logFormat)
{
    SelvarineRestApi_4_0_0_error error;
    if (!error.fromText(body))
        return false;
    dumpReplyText(logFormat, error.toText(false));
    // An empty detail does not wipe out details found earlier, such as the status text from
    // checkErrorDetails().
    if (!error.detail.isEmpty())
        setErrorDetails(TranslatableText::noTr(error.detail));
    // Receives the detail even when it is empty. If the body could not be read, the caller's
    // string is left untouched.
    if (detail)
        *detail = error.detail;
    return true;
}

bool TaskNetworkRequest::readLegacyErrorAnswer(const QByteArray &body,
                                               SelvarineRestApi_2_0_0_error_response *answer)
{
    SelvarineRestApi_2_0_0_error_response error;
    // A record that says "ok" is no error, so it gives false just as an unreadable body does,
    // without a log entry and with *answer unchanged. Unlike readErrorRecord(), this method does
    // not set the error details.
    if (!error.fromText(body) || error.result == QLatin1String("ok"))
        return false;
    dumpReplyText(QStringLiteral("Response to text: %1"), error.toText(false));
    if (answer)
        *answer = error;
    return true;
}

void TaskNetworkRequest::dumpReplyText(const QString &format, const QByteArray &text)
{
    dumpCurrentStep(d->maskedLogText(format, text), LOG_LEVEL_INFO);
}

QUrlQuery TaskNetworkRequest::clientQuery()
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("hostname"), QHostInfo::localHostName());
    query.addQueryItem(QStringLiteral("version"), QCoreApplication::applicationVersion());
    return query;
}

TranslatableText TaskNetworkRequest::getErrorDetails() const
{
    return d->errorDetails;
}

void TaskNetworkRequest::setErrorDetails(const TranslatableText &details)
{
    d->errorDetails = details;
}

int TaskNetworkRequest::getReplyError() const
{
    // The value -1 means there is no reply to ask; it differs from QNetworkReply::NoError, which
    // is 0.
    if (!d->request || !d->request->reply())
        return -1;
    return d->request->reply()->error();
}

int TaskNetworkRequest::getReplyHttpCode(bool *ok) const
{
    if (!d->request) {
        if (ok)
            *ok = false;
        return -1;
    }
    return d->request->getHttpStatusCode(ok);
}

QString TaskNetworkRequest::getServer(bool *found) const
{
    if (!d->request) {
        if (found)
            *found = false;
        return QString();
    }
    return d->request->getServer(found);
}

TranslatableText TaskNetworkRequest::getResultMsg() const
{
    if (!d->errorDetails.tr().isEmpty())
        return d->errorDetails;
    return getResultMsg(getResult());
}

TranslatableText TaskNetworkRequest::getResultMsg(int result) const
{
    switch (result) {
    case NetworkError:
        return TranslatableText("TaskNetworkRequest",
                                QT_TRANSLATE_NOOP("TaskNetworkRequest", "Connection error."));
    case ServerError:
        return TranslatableText("TaskNetworkRequest",
                                QT_TRANSLATE_NOOP("TaskNetworkRequest", "Server error."));
    case ParseError:
        return TranslatableText("TaskNetworkRequest",
                                QT_TRANSLATE_NOOP("TaskNetworkRequest", "Data parsing error."));
    case TransferTimeoutError:
        return TranslatableText("TaskNetworkRequest",
                                QT_TRANSLATE_NOOP("TaskNetworkRequest", "Server timeout error."));
    // Results outside the four above have no text of their own here and yield an empty one.
    default:
        return TranslatableText::noTr(QString());
    }
}

bool TaskNetworkRequest::hasErrorDetails() const
{
    return d->errorDetailsFound;
}

int TaskNetworkRequest::getRequestResult() const
{
    return d->requestResult;
}

int TaskNetworkRequest::getParseReplyResult() const
{
    return d->parseReplyResult;
}

QString TaskNetworkRequest::filterDump(const QString &text) const
{
    // A broker's reply may carry a password in any record, an address with a ticket, or text
    // that is no JSON: every call is masked, whatever its subclass knows of its bodies.
    return maskJsonForLog(text, secretKeys());
}

QStringList TaskNetworkRequest::secretKeys() const
{
    return {};
}

// Creates nothing, so a subclass that does not override it ends in stepRequest() with Unknown.
void TaskNetworkRequest::createRequest()
{
}

bool TaskNetworkRequest::isHttpStatusCodeSupported(int code) const
{
    // An override that leaves out this test also drops the lists given to setReplyStatuses(), so
    // one that widens the set should still ask the base.
    return code == 200 || d->recordStatuses.contains(code) || d->errorStatuses.contains(code);
}

bool TaskNetworkRequest::parseReply()
{
    // Without an override, stepParseReply() ends the call with ParseError.
    return false;
}

bool TaskNetworkRequest::terminate(int result)
{
    if (getCurrentStep() == Request && d->request) {
        // The aborted exchange must not reach the task any more.
        disconnect(d->request, nullptr, this, nullptr);
        // Aborting can itself make the reply finish, hence the place of this call after the
        // disconnect.
        d->request->abort();
    }
    return Task::terminate(result);
}

int TaskNetworkRequest::stepRequest()
{
    createRequest();
    if (!d->request) {
        setFinalResult(Unknown);
        return Unknown;
    }

    dumpCurrentStep(maskJsonLinesForLog(d->request->dumpRequestLines(), secretKeys()),
                    LOG_LEVEL_INFO);
    // Keeps the step open after this method returns, since the reply arrives later;
    // onRequestFinished() closes it with finishCurrentStep().
    setManualStepFinish(true);

    connect(d->request, &NetworkRequest::finished, this, &TaskNetworkRequest::onRequestFinished);
    connect(d->request, &NetworkRequest::replyFinished, this, &TaskNetworkRequest::replyFinished);
    connect(d->request, &NetworkRequest::redirected, this, [this](QUrl from, QUrl to) {
        dumpCurrentStep(QStringLiteral("Redirected from [%1] to [%2]")
                            .arg(maskUrlForLog(from), maskUrlForLog(to)),
                        LOG_LEVEL_INFO);
    });
    if (!d->request->reply()) {
        // The exchange refused to start (an operation it does not know, or a second start), so
        // no signal will come; the step ends through the no-reply path instead of waiting forever.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The call is queued, so the task may have been terminated or have moved on before
                // it runs; both are checked again at that time.
                if (isRunning() && getCurrentStep() == Request)
                    onRequestFinished();
            },
            Qt::QueuedConnection);
    }
    // Says only that the step was set up. How the exchange went is decided later by checkReply().
    return Success;
}

void TaskNetworkRequest::onRequestFinished()
{
    if (!d->request) {
        finishTask(Unknown);
        return;
    }

    dumpCurrentStep(maskJsonLinesForLog(d->request->dumpReplyLines(), secretKeys()),
                    LOG_LEVEL_INFO);

    const int r = checkReply();
    // With the base rule, a 401 listed as an error status is a ServerError kept through
    // setResult(), so parseReply() can still read the broker's error record; an unlisted 401 is
    // final.
    if (r == NetworkError || r == ServerError) {
        // A status the subclass understands still carries a reply worth parsing, unless its
        // body was refused for its size.
        if (isHttpStatusCodeSupported(getReplyHttpCode()) && !d->request->isOccurredReplyTooLarge())
            setResult(r);
        else
            setFinalResult(r);
    } else if (isFailure(r)) {
        setFinalResult(r);
    } else {
        setResult(r);
    }
    finishCurrentStep(r);
}

int TaskNetworkRequest::checkReply()
{
    if (!d->request) {
        dumpCurrentStep(QStringLiteral("No Reqest"), LOG_LEVEL_ERROR);
        return Unknown;
    }
    const QNetworkReply *reply = d->request->reply();
    if (!reply) {
        dumpCurrentStep(QStringLiteral("No Reply"), LOG_LEVEL_ERROR);
        return Unknown;
    }

    const int error = reply->error();
    if (d->request->isOccurredReplyTooLarge()) {
        // the user learns why, where a connection error would tell nothing
        dumpCurrentStep(QStringLiteral("Network error: Reply too large"), LOG_LEVEL_ERROR);
        // Returning here also skips checkErrorDetails(), so this text is not replaced by one drawn
        // from the status or the body.
        d->errorDetails = TranslatableText(
            "TaskNetworkRequest",
            QT_TRANSLATE_NOOP("TaskNetworkRequest", "The server's reply is too large."));
        d->requestResult = NetworkError;
        return d->requestResult;
    }
    // OperationCanceledError is 5 and would fall into the range 1 to 99 below, so a timeout has to
    // be recognised before that or it would come out as NetworkError.
    if (d->request->isOccurredTransferTimeout() && error == QNetworkReply::OperationCanceledError) {
        dumpCurrentStep(QStringLiteral("Network transfer timeout error"), LOG_LEVEL_ERROR);
        d->requestResult = TransferTimeoutError;
        return d->requestResult;
    }

    bool statusRead = false;
    const int status = d->request->getHttpStatusCode(&statusRead);
    // Gathers the text for the user before the result is chosen; it does not affect which result
    // that is.
    if (inRange(status, 400, 499) || inRange(status, 500, 599))
        checkErrorDetails();

    const bool protocolUnknown = d->request->isOccurredProtocolUnknown();
    const bool redirectsTooMany = d->request->isOccurredRedirectsTooMany();
    const bool redirectInsecure = d->request->isOccurredRedirectInsecure();

    // The ranges follow the groups of QNetworkReply::NetworkError: a refused connection is 1 and
    // gives NetworkError. A 404 arrives as 203 and a 500 as 401, so both go to the ServerError
    // branch.
    if (inRange(error, 1, 99) || inRange(error, 101, 199) || inRange(error, 301, 399)
        || protocolUnknown || redirectsTooMany || redirectInsecure) {
        // Stands apart from the chain below, so an unknown protocol is logged in addition to the
        // line that the chain writes.
        if (protocolUnknown)
            dumpCurrentStep(QStringLiteral("Network error: Protocol Unknown"), LOG_LEVEL_ERROR);
        if (redirectsTooMany)
            dumpCurrentStep(QStringLiteral("Network error: Redirects too many"), LOG_LEVEL_ERROR);
        else if (redirectInsecure)
            dumpCurrentStep(QStringLiteral("Network error: Redirect insecure"), LOG_LEVEL_ERROR);
        else
            dumpCurrentStep(QStringLiteral("Network error %1").arg(error), LOG_LEVEL_ERROR);
        d->requestResult = NetworkError;
    } else if (inRange(error, 201, 299) || inRange(error, 401, 499)) {
        dumpCurrentStep(QStringLiteral("Server error %1").arg(error), LOG_LEVEL_ERROR);
        d->requestResult = ServerError;
    } else if (status == 200 || (inRange(status, 201, 299) && isHttpStatusCodeSupported(status))) {
        // A status the call reads as its answer is its success, not an error to tell support of.
        d->requestResult = Success;
    } else {
        // Reached when Qt reports no error in those ranges but the status is not accepted: a 204
        // that the call does not support ends as ServerError. The log shows -1 when no status
        // could be read.
        dumpCurrentStep(QStringLiteral("Status code error %1").arg(statusRead ? status : -1),
                        LOG_LEVEL_ERROR);
        d->requestResult = ServerError;
    }
    return d->requestResult;
}

void TaskNetworkRequest::checkErrorDetails()
{
    d->errorDetailsFound = false;
    if (!d->request)
        return;

    SelvarineRestApi_4_0_0_error error;
    const QByteArray body = d->request->replyData();
    // The size is tested first so that a larger body is never handed to the parser; one of exactly
    // 262144 bytes is still read. A body that is refused, is no error record or has an empty
    // detail falls through to the status text.
    if (body.size() <= ErrorDetailsBodyLimit && error.fromText(body)) {
        const TranslatableText detail = TranslatableText::noTr(error.detail);
        if (!detail.tr().isEmpty()) {
            d->errorDetails = detail;
            d->errorDetailsFound = true;
            return;
        }
    }

    const int status = getReplyHttpCode();
    const TranslatableText description =
        NetworkRequest::getHttpStatusCodeDescr(status, getServer());
    // For a 503 the text begins "Connection error: 503 - " and ends with the description. Without
    // a description the earlier details stay. The found flag remains false in both cases, since
    // this is not the broker's own wording.
    if (!description.tr().isEmpty()) {
        d->errorDetails =
            TranslatableText("TaskNetworkRequest",
                             QT_TRANSLATE_NOOP("TaskNetworkRequest", "Connection error: %1 - %2."),
                             {TranslatableText::noTr(QString::number(status)), description});
    }
}

int TaskNetworkRequest::stepParseReply()
{
    const bool ok = parseReply();
    dumpCurrentStep(QStringLiteral("Response PARSED: %1")
                        .arg(ok ? QStringLiteral("OK") : QStringLiteral("ERROR")),
                    ok ? LOG_LEVEL_INFO : LOG_LEVEL_ERROR);

    int final = Success;
    if (ok) {
        d->parseReplyResult = Success;
    } else {
        d->parseReplyResult = ParseError;
        final = ParseError;
        // The body may echo credentials, so it is masked like the dumps.
        const QByteArray body = d->request ? d->request->replyData() : QByteArray();
        // With no record to write out, the log gets the body itself, cut at its first zero byte
        // and masked.
        dumpCurrentStep(
            d->maskedLogText(QStringLiteral("Can't parse: %1"), rawBodyText(body), true),
            LOG_LEVEL_ERROR);
    }
    // A parsed reply passes Success here even when checkReply() found a ServerError; that verdict
    // can still be read through getRequestResult().
    setFinalResult(final);
    return final;
}
