/*
 * Asks the broker by GET about the connection that belongs to a ticket and sorts the reply into a
 * refusal, a request to come back later, or usable information. The constructor puts ticket,
 * scrambler and query into the address, and createRequest() adds the last aggregator header.
 * parseReply() passes a record that was read to takeInfo(), which fills the fields behind the
 * getters and announces a replacement ticket.
 */
#include "taskrequestpreconnectioninfo.h"

#include "jsongadget.h"
#include "networkrequest.h"
#include "selvarinerestapi.h"

#include <QMap>
#include <QUrlQuery>

class TaskRequestPreconnectionInfoPrivate
{
public:
    TaskRequestPreconnectionInfoPrivate(TaskRequestPreconnectionInfo *owner,
                                        const TaskRequestPreconnectionInfo::Params &params)
        : q(owner)
        , params(params)
    {
    }

    void takeInfo(const SelvarineRestApi_4_1_0_preconnectionInfo &reply);

    TaskRequestPreconnectionInfo *q;
    TaskRequestPreconnectionInfo::Params params;
    // Set for a refusal and also for a retryable record, so true does not by itself mean that the
    // broker refused.
    bool errorParsed = false;
    bool retryable = false;
    QString errorText;
    QString protocol;
    QString gusid;
    QString ursi;
    SelvarineRestApi_4_1_0_preconnectionInfo info;
};

TaskRequestPreconnectionInfo::TaskRequestPreconnectionInfo(const Params &params)
    : d(new TaskRequestPreconnectionInfoPrivate(this, params))
{
    const QMap<QString, QString> replacements = {
        {QStringLiteral("___TICKET___"), params.ticket},
        {QStringLiteral("___SCRAMBLER___"), params.scrambler},
    };
    QUrl url = SelvarineRestApi(params.brokerVersion)
                   .addAPIPath(params.baseUrl, SelvarineRestApi::PreconnectionInfo, replacements);
    // A query already present in the address is kept whole; then neither the client's items nor
    // full_data are added.
    if (!url.hasQuery()) {
        QUrlQuery query = clientQuery();
        if (params.fullData)
            query.addQueryItem(QStringLiteral("full_data"), QStringLiteral("1"));
        url.setQuery(query);
    }
    setUrl(url);
    setReplyStatuses({200}, {400, 404});
}

TaskRequestPreconnectionInfo::~TaskRequestPreconnectionInfo() = default;

bool TaskRequestPreconnectionInfo::isErrorParsed() const
{
    return d->errorParsed;
}

bool TaskRequestPreconnectionInfo::isRetryable() const
{
    return d->retryable;
}

QString TaskRequestPreconnectionInfo::getErrorText() const
{
    return d->errorText;
}

QString TaskRequestPreconnectionInfo::getProtocol() const
{
    return d->protocol;
}

QString TaskRequestPreconnectionInfo::getGUSID() const
{
    return d->gusid;
}

QString TaskRequestPreconnectionInfo::getURSI() const
{
    return d->ursi;
}

SelvarineRestApi_4_1_0_preconnectionInfo TaskRequestPreconnectionInfo::getInfo() const
{
    return d->info;
}

// The full data carries the connection information's reconnect token, which is as much a
// credential here as in the connection information itself.
QStringList TaskRequestPreconnectionInfo::secretKeys() const
{
    // the proxy's address is hidden whole: it may carry a ticket anywhere in it
    return {QStringLiteral("proxy")};
}

void TaskRequestPreconnectionInfo::createRequest()
{
    NetworkRequest::Params params = requestParams(NetworkRequest::GET, getUrl());
    SelvarineRestApi::Header::setLastAggregator(params.rawHeaders, d->params.lastAggregator);

    startRequest(params);
}

bool TaskRequestPreconnectionInfo::parseReply()
{
    SelvarineRestApi_4_1_0_preconnectionInfo reply;
    const ReplyRead read = readReplyByStatus(reply, &d->errorText);
    // Must come before takeInfo(), which may still turn the flag to true.
    d->errorParsed = read == ErrorRecordRead;
    if (read == RecordRead)
        d->takeInfo(reply);
    return read != ReplyNotRead;
}

void TaskRequestPreconnectionInfoPrivate::takeInfo(
    const SelvarineRestApi_4_1_0_preconnectionInfo &reply)
{
    info = reply;
    protocol = reply.protocol;
    retryable = reply.retryable;

    // Brokers with session identifiers should always send them; the connection works without.
    const bool sessionIds =
        SelvarineRestApi(params.brokerVersion).isSupported(SelvarineRestApi::SessionIdFeature);
    // The reply's suid is the GUSID and its uizr the URSI; a missing one is only logged, and only
    // for a broker version that supports session identifiers.
    gusid = reply.suid;
    if (sessionIds && gusid.isEmpty())
        q->dumpCurrentStep(QStringLiteral("No GUSID received"), LOG_LEVEL_WARNING);
    ursi = reply.uizr;
    if (sessionIds && ursi.isEmpty())
        q->dumpCurrentStep(QStringLiteral("No URSI received"), LOG_LEVEL_WARNING);

    // The record was read, yet the caller has to wait and ask again, so it is flagged like an
    // error: isErrorParsed() and isRetryable() are both true while parseReply() still succeeds.
    if (retryable)
        errorParsed = true;

    if (!reply.ticket.isEmpty()) {
        q->dumpCurrentStep(QStringLiteral("Ticket received [%1]").arg(reply.ticket),
                           LOG_LEVEL_INFO);
        // Emitted last, so that a directly connected slot already finds the new values in the
        // getters.
        emit q->ticketReceived(reply.ticket);
    }
}
