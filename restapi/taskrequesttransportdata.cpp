#include "taskrequesttransportdata.h"

#include "jsongadget.h"
#include "networkrequest.h"
#include "selvarinerestapi.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

class TaskRequestTransportDataPrivate
{
public:
    TaskRequestTransportDataPrivate(TaskRequestTransportData *owner,
                                    const TaskRequestTransportData::Params &params)
        : q(owner)
        , params(params)
    {
    }

    TaskRequestTransportData *q;
    TaskRequestTransportData::Params params;
    QString retryable;
    QString error;
    QString result;
};

TaskRequestTransportData::TaskRequestTransportData(const Params &params)
    : d(new TaskRequestTransportDataPrivate(this, params))
{
    QUrl url = params.url;
    if (url.path(QUrl::FullyDecoded).isEmpty())
        url.setPath(QStringLiteral("/rest/client/___TICKET___/___SCRAMBLER___"), QUrl::DecodedMode);
    // Filled in as decoded text, so that whatever the ticket holds is encoded on the way out.
    QString path = url.path(QUrl::FullyDecoded);
    path.replace(QStringLiteral("___TICKET___"), params.ticket, Qt::CaseSensitive);
    path.replace(QStringLiteral("___SCRAMBLER___"), params.scrambler, Qt::CaseSensitive);
    url.setPath(path, QUrl::DecodedMode);

    if (!url.hasQuery())
        url.setQuery(clientQuery());
    setUrl(url);
}

TaskRequestTransportData::~TaskRequestTransportData() = default;

bool TaskRequestTransportData::isErrorParsed() const
{
    return !d->error.isEmpty() && !d->retryable.isEmpty();
}

bool TaskRequestTransportData::isRetryable() const
{
    return d->retryable == QLatin1String("1");
}

QString TaskRequestTransportData::getErrorText() const
{
    return d->error;
}

QString TaskRequestTransportData::getTransportData() const
{
    return d->result;
}

// The script carries the viewer's whole connection file, credentials included; Base64 and bzip2
// hide nothing from whoever reads the log or the support archive.
QStringList TaskRequestTransportData::secretKeys() const
{
    return {QStringLiteral("result")};
}

void TaskRequestTransportData::createRequest()
{
    startRequest(requestParams(NetworkRequest::GET, getUrl()));
}

bool TaskRequestTransportData::parseReply()
{
    if (!getRequest())
        return false;

    const QByteArray body = replyBody();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return false;

    // The reply is read key by key: each value counts only when it is a JSON string.
    const QJsonObject object = document.object();
    const QJsonValue result = object.value(QLatin1String("result"));
    const QJsonValue retryable = object.value(QLatin1String("retryable"));
    const QJsonValue error = object.value(QLatin1String("error"));
    if (!result.isString() && !retryable.isString() && !error.isString())
        return false;

    d->result = result.toString();
    d->retryable = retryable.toString();
    d->error = error.toString();

    if (d->result.isEmpty() && d->retryable.isEmpty() && d->error.isEmpty())
        return false;
    dumpReplyText(QStringLiteral("Response to text: %1"), body);
    return true;
}
