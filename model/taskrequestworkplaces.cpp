#include "taskrequestworkplaces.h"

#include "logs_cli.h"
#include "networkrequest.h"
#include "selvarinerestapi.h"
#include "selvarinerestapi_2_0_0_connection_response.h"
#include "selvarinerestapi_4_3_servicelist_response.h"
#include "workplace.h"

class TaskRequestWorkplacesPrivate
{
public:
    TaskRequestWorkplacesPrivate(TaskRequestWorkplaces *owner,
                                 const TaskRequestWorkplaces::Params &params)
        : q(owner)
        , params(params)
    {
    }

    // Brokers from 4.3 on send a bare array and the fields added since.
    bool isServiceListFormat() const
    {
        return SelvarineRestApi::compareVersions(params.brokerVersion, QStringLiteral("4.3")) >= 0;
    }

    WorkplaceData toData(const SelvarineRestApi_2_0_0_workplace &record, bool current) const;

    TaskRequestWorkplaces *q;
    TaskRequestWorkplaces::Params params;
    QList<WorkplaceData> workplaces;
};

WorkplaceData TaskRequestWorkplacesPrivate::toData(const SelvarineRestApi_2_0_0_workplace &record,
                                                   bool current) const
{
    WorkplaceData data;
    data.id = record.id;
    data.name = record.name;
    data.imgId = record.img_id;
    data.imgUrl = record.img_url;
    data.helpUrl = record.help_url;
    data.autorun = record.autorun;
    data.maintenance = record.maintenance;
    data.inUse = record.in_use;
    data.toBeReplaced = record.to_be_replaced;
    data.toBeReplacedText = record.to_be_replaced_text;
    data.comments = record.comments;
    if (current) {
        data.publishedName = record.published_name;
        data.viewerConnected = record.viewer_connected;
        data.allowedShowPool = record.allowed_show_pool;
        data.textError = record.text_error;
        data.restartAllowed = record.workplace_restart_allowed;
        data.apiVersion = record.api_version;
    }

    const SelvarineRestApi_2_0_0_group &group = record.group;
    data.group = WorkplaceGroup(group.id, group.name, group.priority, group.comments, group.img_id,
                                group.img_url);
    for (const SelvarineRestApi_2_0_0_transport &transport : record.transports)
        data.transports.append(WorkplaceTransport(transport.id, transport.name, transport.type));

    if (!data.helpUrl.isEmpty() && Workplace::getValidHelpUrl(data.helpUrl).isEmpty()) {
        LOG_WARNING("Invalid help URL [%s] for [%s][%s]\n", qUtf8Printable(data.helpUrl),
                    qUtf8Printable(data.id), qUtf8Printable(data.name));
    }
    return data;
}

TaskRequestWorkplaces::TaskRequestWorkplaces(const Params &params)
    : d(new TaskRequestWorkplacesPrivate(this, params))
{
    setUrl(SelvarineRestApi(params.brokerVersion)
               .addAPIPath(params.baseUrl, SelvarineRestApi::Workplaces, {}));
}

TaskRequestWorkplaces::~TaskRequestWorkplaces() = default;

QList<WorkplaceData> TaskRequestWorkplaces::getWorkplaces() const
{
    return d->workplaces;
}

bool TaskRequestWorkplaces::isForbidden() const
{
    return getReplyHttpCode() == 403;
}

void TaskRequestWorkplaces::createRequest()
{
    NetworkRequest::Params params = requestParams(NetworkRequest::GET, getUrl());
    setSessionHeaders(params.rawHeaders, d->params.token, d->params.gusid,
                      d->params.lastAggregator);

    startRequest(params);
}

bool TaskRequestWorkplaces::parseReply()
{
    const bool current = d->isServiceListFormat();
    QList<SelvarineRestApi_2_0_0_workplace> records;
    if (current) {
        SelvarineRestApi_4_3_serviceList_response reply;
        if (!readReply(reply))
            return false;
        records = reply.result;
    } else {
        SelvarineRestApi_2_0_0_connection_response reply;
        if (!readReply(reply))
            return false;
        records = reply.result;
    }

    QList<WorkplaceData> workplaces;
    workplaces.reserve(records.size());
    for (const SelvarineRestApi_2_0_0_workplace &record : qAsConst(records))
        workplaces.append(d->toData(record, current));
    d->workplaces = workplaces;
    return true;
}
