#include "taskrequestworkplaces.h"

#include "logs_cli.h"
#include "networkrequest.h"
#include "selvarinerestapi.h"
#include "selvarinerestapi_2_0_0_connection_response.h"
#include "selvarinerestapi_4_3_servicelist_response.h"
#include "workplace.h"

#include <algorithm>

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
    // One line for all that the bounds left out, so that a hostile list does not flood the log.
    static void logLeftOut(int workplacesListed, int workplacesCut, int transportsLeftOut,
                           const SelvarineRestApi_2_0_0_workplace *firstCut);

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
    const int transports =
        std::min<int>(record.transports.size(), TaskRequestWorkplaces::MaxTransportsPerWorkplace);
    data.transports.reserve(transports);
    for (int i = 0; i < transports; ++i) {
        const SelvarineRestApi_2_0_0_transport &transport = record.transports.at(i);
        data.transports.append(WorkplaceTransport(transport.id, transport.name, transport.type));
    }

    if (!data.helpUrl.isEmpty() && Workplace::getValidHelpUrl(data.helpUrl).isEmpty()) {
        LOG_WARNING("Invalid help URL [%s] for [%s][%s]\n", qUtf8Printable(data.helpUrl),
                    qUtf8Printable(data.id), qUtf8Printable(data.name));
    }
    return data;
}

void TaskRequestWorkplacesPrivate::logLeftOut(int workplacesListed, int workplacesCut,
                                              int transportsLeftOut,
                                              const SelvarineRestApi_2_0_0_workplace *firstCut)
{
    if (workplacesListed <= TaskRequestWorkplaces::MaxWorkplaces && !firstCut)
        return;
    QString transports;
    if (firstCut) {
        // broker texts last and in one call, so that a "%1" in them stays text; of any length,
        // only their starts go to the log
        transports = QStringLiteral("; %1 workplace(s) listed more than %2 transports, %3 left "
                                    "out, the first with %4: [%5][%6]")
                         .arg(workplacesCut)
                         .arg(TaskRequestWorkplaces::MaxTransportsPerWorkplace)
                         .arg(transportsLeftOut)
                         .arg(firstCut->transports.size())
                         .arg(firstCut->id.left(64), firstCut->name.left(64));
    }
    LOG_WARNING("The workplace list is read up to its bounds: %d of %d workplaces kept%s\n",
                std::min(workplacesListed, TaskRequestWorkplaces::MaxWorkplaces), workplacesListed,
                qUtf8Printable(transports));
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

    const int kept = std::min<int>(records.size(), MaxWorkplaces);
    int workplacesCut = 0;
    int transportsLeftOut = 0;
    const SelvarineRestApi_2_0_0_workplace *firstCut = nullptr;
    QList<WorkplaceData> workplaces;
    workplaces.reserve(kept);
    for (int i = 0; i < kept; ++i) {
        const SelvarineRestApi_2_0_0_workplace &record = records.at(i);
        if (record.transports.size() > MaxTransportsPerWorkplace) {
            ++workplacesCut;
            transportsLeftOut += record.transports.size() - MaxTransportsPerWorkplace;
            if (!firstCut)
                firstCut = &record;
        }
        workplaces.append(d->toData(record, current));
    }
    TaskRequestWorkplacesPrivate::logLeftOut(records.size(), workplacesCut, transportsLeftOut,
                                             firstCut);
    d->workplaces = workplaces;
    return true;
}
