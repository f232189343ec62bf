#include "taskrequestconnectioninfo.h"

#include "jsongadget.h"
#include "networkrequest.h"
#include "selvarinerestapi.h"

#include <QMap>

class TaskRequestConnectionInfoPrivate
{
public:
    TaskRequestConnectionInfoPrivate(TaskRequestConnectionInfo *owner,
                                     const TaskRequestConnectionInfo::Params &params)
        : q(owner)
        , params(params)
    {
    }

    bool parseInfo(const QByteArray &body);
    bool parseError(const QByteArray &body);

    TaskRequestConnectionInfo *q;
    TaskRequestConnectionInfo::Params params;
    QUrl url;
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
    d->url = SelvarineRestApi(params.brokerVersion)
                 .addAPIPath(params.baseUrl, SelvarineRestApi::ConnectionInfo, replacements);
    if (!d->url.hasQuery())
        d->url.setQuery(clientQuery());
    setInfo(QStringLiteral("URL=%1").arg(d->url.toString()));
}

TaskRequestConnectionInfo::~TaskRequestConnectionInfo()
{
    delete d;
}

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

QString TaskRequestConnectionInfo::filterDump(const QString &text) const
{
    return JsonGadget::hideFields(text,
                                  {QStringLiteral("password"), QStringLiteral("connectionPassword"),
                                   QStringLiteral("reconnectToken")},
                                  QStringLiteral("*****"));
}

void TaskRequestConnectionInfo::createRequest()
{
    NetworkRequest::Params params;
    SelvarineRestApi_setup(NetworkRequest::GET, params);
    params.url = d->url;
    SelvarineRestApi::Header::setLastAggregator(params.rawHeaders, d->params.lastAggregator);

    startRequest(params);
}

bool TaskRequestConnectionInfo::isHttpStatusCodeSupported(int code) const
{
    if (code == 200 || code == 400 || code == 404 || code == 500)
        return true;
    return TaskNetworkRequest::isHttpStatusCodeSupported(code);
}

bool TaskRequestConnectionInfo::parseReply()
{
    NetworkRequest *request = getRequest();
    if (!request)
        return false;

    const int code = getReplyHttpCode();
    if (code == 200)
        return d->parseInfo(request->replyData());
    if (code == 400 || code == 404 || (code == 500 && request->isReplyContentTypeJson()))
        return d->parseError(request->replyData());
    if (code == 500)
        d->errorText = getResultMsg(ServerError).tr();
    return false;
}

bool TaskRequestConnectionInfoPrivate::parseInfo(const QByteArray &body)
{
    SelvarineRestApi_4_0_0_connectionInfo info;
    if (!info.fromText(body))
        return false;
    q->dumpCurrentStep(
        q->filterDump(
            QStringLiteral("Response to text: %1").arg(QString::fromUtf8(info.toText(false)))),
        LOG_LEVEL_INFO);

    host = info.host;
    port = info.port;
    proxy = info.proxy;
    transport = info.transport;
    transportParams = info.transportParams;
    connectionInfo = info;

    // Brokers with session identifiers should always send them; the connection works without.
    const bool sessionIds =
        SelvarineRestApi(params.brokerVersion).isSupported(SelvarineRestApi::SessionIdFeature);
    gusid = info.suid;
    if (sessionIds && gusid.isEmpty())
        q->dumpCurrentStep(QStringLiteral("No GUSID received"), LOG_LEVEL_WARNING);
    ursi = info.uizr;
    if (sessionIds && ursi.isEmpty())
        q->dumpCurrentStep(QStringLiteral("No URSI received"), LOG_LEVEL_WARNING);

    if (!info.ticket.isEmpty()) {
        q->dumpCurrentStep(QStringLiteral("Ticket received [%1]").arg(info.ticket), LOG_LEVEL_INFO);
        emit q->ticketReceived(info.ticket);
    }
    return true;
}

bool TaskRequestConnectionInfoPrivate::parseError(const QByteArray &body)
{
    if (!q->readErrorRecord(body, &errorText))
        return false;
    errorParsed = true;
    return true;
}
