/*
 * Sends the broker a PATCH with facts about this client and handles a ticket that may come back.
 * The constructor puts the connection's ticket into the URL, createRequest() fills the body and
 * starts the request, and parseReply() decides whether a returned ticket is announced through
 * ticketReceived() or dropped. The caller's parameters are copied into the private object because
 * both later steps read them.
 */
#include "taskrequestcomponentinfo.h"

#include "networkrequest.h"
#include "selvarinerestapi.h"
#include "selvarinerestapi_6_1_0_component_info.h"
#include "selvarinerestapi_component_info_response.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QMap>
#include <QSysInfo>

class TaskRequestComponentInfoPrivate
{
public:
    TaskRequestComponentInfoPrivate(TaskRequestComponentInfo *owner,
                                    const TaskRequestComponentInfo::Params &params)
        : q(owner)
        , params(params)
    {
    }

    TaskRequestComponentInfo *q;
    TaskRequestComponentInfo::Params params;
};

TaskRequestComponentInfo::TaskRequestComponentInfo(const Params &params)
    : d(new TaskRequestComponentInfoPrivate(this, params))
{
    const QMap<QString, QString> replacements = {
        {QStringLiteral("___TICKET___"), params.ticket},
    };
    setUrl(SelvarineRestApi(params.brokerVersion)
               .addAPIPath(params.baseUrl, SelvarineRestApi::ComponentInfo, replacements));
}

// Defaulted here and not in the header, because unique_ptr can only delete the private class where
// its definition is complete.
TaskRequestComponentInfo::~TaskRequestComponentInfo() = default;

void TaskRequestComponentInfo::createRequest()
{
    SelvarineRestApi_6_1_0_component_info body;
    body.hostname = QHostInfo::localHostName();
    body.platform = QSysInfo::prettyProductName();
    body.client_version = QCoreApplication::applicationVersion();
    body.viewer_version = d->params.viewerVersion;

    NetworkRequest::Params params = requestParams(NetworkRequest::PATCH, getUrl(), &body);
    // The ticket in the path identifies the connection; no session header goes with it.
    SelvarineRestApi::Header::setLastAggregator(params.rawHeaders, d->params.lastAggregator);

    startRequest(params);
}

bool TaskRequestComponentInfo::parseReply()
{
    // Only a 200 is read; another status, or no request at all, fails the step before the body is
    // touched.
    if (!getRequest() || getReplyHttpCode() != 200)
        return false;

    SelvarineRestApi_component_info_response reply;
    const bool ok = reply.fromText(replyBody());
    // An unreadable body returns false, while a readable one without a ticket returns true: the
    // ticket is optional and its absence is no error.
    if (!ok || reply.ticket.isEmpty())
        return ok;

    dumpCurrentStep(QStringLiteral("Ticket received [%1]").arg(reply.ticket), LOG_LEVEL_INFO);
    // The version compared below is that of the component info API entry looked up for this
    // broker, not the broker's own version string.
    const QString apiVersion = SelvarineRestApi(d->params.brokerVersion)
                                   .getAPI()
                                   .value(SelvarineRestApi::ComponentInfo)
                                   .version;
    // Brokers before API 7.0 send a ticket here that must not replace the connection's own.
    if (SelvarineRestApi::compareVersions(apiVersion, QStringLiteral("7.0")) < 0) {
        dumpCurrentStep(QStringLiteral("Ignore ticket change for API [%1]").arg(apiVersion),
                        LOG_LEVEL_INFO);
        return true;
    }
    emit ticketReceived(reply.ticket);
    return true;
}
