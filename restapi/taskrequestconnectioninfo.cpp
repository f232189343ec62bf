/*
 * Fetches the connection information with a GET and keeps it for the getters. The constructor
 * builds the URL from ticket and scrambler and declares which statuses carry a record and which an
 * error. parseReply() sorts the reply accordingly and hands a good record to takeInfo(), which
 * fills the private state. Until then the host, port, proxy and transport getters return empty
 * strings, so a caller checks the task's result and isErrorParsed() before using them.
 */
#include "taskrequestconnectioninfo.h"

#include "jsongadget.h"
#include "networkrequest.h"
#include "selvarinerestapi.h"

#include <QMap>
#include <QUrlQuery>

class TaskRequestConnectionInfoPrivate
{
public:
    TaskRequestConnectionInfoPrivate(TaskRequestConnectionInfo *owner,
                                     const TaskRequestConnectionInfo::Params &params)
        : q(owner)
        , params(params)
    {
    }

    void takeInfo(const SelvarineRestApi_4_0_0_connectionInfo &info);

    TaskRequestConnectionInfo *q;
    TaskRequestConnectionInfo::Params params;
    // Set only by an error record; parseReply() then still returns true, since the broker did
    // answer.
    bool errorParsed = false;
    QString errorText;
    QString host;
    QString port;
    QString proxy;
    QString transport;
    SelvarineRestApi_4_0_0_transportParams transportParams;
    SelvarineRestApi_4_0_0_connectionInfo connectionInfo;
    QString gusid;
    QString ursi;
};

TaskRequestConnectionInfo::TaskRequestConnectionInfo(const Params &params)
    : d(new TaskRequestConnectionInfoPrivate(this, params))
{
    const QMap<QString, QString> replacements = {
        {QStringLiteral("___TICKET___"), params.ticket},
        {QStringLiteral("___SCRAMBLER___"), params.scrambler},
    };
    QUrl url = SelvarineRestApi(params.brokerVersion)
                   .addAPIPath(params.baseUrl, SelvarineRestApi::ConnectionInfo, replacements);
    // setQuery() replaces the whole query, so the client's own is set only when the API path
    // brought none; otherwise parameters from the path would be lost.
    if (!url.hasQuery())
        url.setQuery(clientQuery());
    setUrl(url);
    setReplyStatuses({200}, {400, 404, 500});
}

TaskRequestConnectionInfo::~TaskRequestConnectionInfo() = default;

bool TaskRequestConnectionInfo::isErrorParsed() const
{
    return d->errorParsed;
}

bool TaskRequestConnectionInfo::isRetryable() const
{
    return false;
}

QString TaskRequestConnectionInfo::getErrorText() const
{
    return d->errorText;
}

QString TaskRequestConnectionInfo::getConnectionHost() const
{
    return d->host;
}

QString TaskRequestConnectionInfo::getConnectionPort() const
{
    return d->port;
}

QString TaskRequestConnectionInfo::getConnectionProxy() const
{
    return d->proxy;
}

QString TaskRequestConnectionInfo::getConnectionTransport() const
{
    return d->transport;
}

SelvarineRestApi_4_0_0_transportParams TaskRequestConnectionInfo::getTransportParams() const
{
    return d->transportParams;
}

SelvarineRestApi_4_0_0_connectionInfo TaskRequestConnectionInfo::getConnectionInfo() const
{
    return d->connectionInfo;
}

QString TaskRequestConnectionInfo::getGUSID() const
{
    return d->gusid;
}

QString TaskRequestConnectionInfo::getURSI() const
{
    return d->ursi;
}

QStringList TaskRequestConnectionInfo::secretKeys() const
{
    // the proxy's address is hidden whole: it may carry a ticket anywhere in it
    return {QStringLiteral("proxy")};
}

void TaskRequestConnectionInfo::createRequest()
{
    NetworkRequest::Params params = requestParams(NetworkRequest::GET, getUrl());
    SelvarineRestApi::Header::setLastAggregator(params.rawHeaders, d->params.lastAggregator);

    startRequest(params);
}

bool TaskRequestConnectionInfo::parseReply()
{
    // A server error without an error record is the broker's failure, not an answer.
    if (getReplyHttpCode() == 500 && !getRequest()->isReplyContentTypeJson()) {
        d->errorText = getResultMsg(ServerError).tr();
        return false;
    }
    SelvarineRestApi_4_0_0_connectionInfo info;
    const ReplyRead read = readReplyByStatus(info, &d->errorText);
    d->errorParsed = read == ErrorRecordRead;
    if (read == RecordRead)
        d->takeInfo(info);
    // A refusal with a readable error record counts as a completed exchange: true means that the
    // reply was understood, not that a host is known.
    return read != ReplyNotRead;
}

// Runs only for a record that was read successfully. The fields are stored before ticketReceived()
// is emitted at the end, so a directly connected slot already finds the complete information
// through the getters.
void TaskRequestConnectionInfoPrivate::takeInfo(const SelvarineRestApi_4_0_0_connectionInfo &info)
{
    host = info.host;
    port = info.port;
    proxy = info.proxy;
    transport = info.transport;
    transportParams = info.transportParams;
    connectionInfo = info;

    // Brokers with session identifiers should always send them; the connection works without.
    const bool sessionIds =
        SelvarineRestApi(params.brokerVersion).isSupported(SelvarineRestApi::SessionIdFeature);
    // Both identifiers are stored as sent, even when empty; sessionIds only decides whether an
    // empty one is worth a warning, and the task succeeds either way.
    gusid = info.suid;
    if (sessionIds && gusid.isEmpty())
        q->dumpCurrentStep(QStringLiteral("No GUSID received"), LOG_LEVEL_WARNING);
    ursi = info.uizr;
    if (sessionIds && ursi.isEmpty())
        q->dumpCurrentStep(QStringLiteral("No URSI received"), LOG_LEVEL_WARNING);

    // No signal goes out for an empty ticket, so receivers can count on a non-empty text.
    if (!info.ticket.isEmpty()) {
        q->dumpCurrentStep(QStringLiteral("Ticket received [%1]").arg(info.ticket), LOG_LEVEL_INFO);
        emit q->ticketReceived(info.ticket);
    }
}
