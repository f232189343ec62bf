#include "taskrequestworkplaces.h"

#include "logs_cli.h"
#include "networkrequest.h"
#include "selvarinerestapi.h"
#include "selvarinerestapi_2_0_0_connection_response.h"
#include "selvarinerestapi_4_3_servicelist_response.h"
#include "workplace.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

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
    // The list of workplace objects cut to the bounds before any entry is read: reading an
    // entry costs far more than parsing it, and a list within the reply's size bound may hold a
    // million. What was left out is logged in one line, so that such a list does not flood the
    // log either.
    static QJsonArray bounded(const QJsonArray &listed);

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

QJsonArray TaskRequestWorkplacesPrivate::bounded(const QJsonArray &listed)
{
    const int kept = std::min<int>(listed.size(), TaskRequestWorkplaces::MaxWorkplaces);
    int workplacesCut = 0;
    int transportsLeftOut = 0;
    QJsonObject firstCut;
    QJsonArray result;
    for (int i = 0; i < kept; ++i) {
        QJsonValue entry = listed.at(i);
        const QJsonArray transports = entry[QLatin1String("transports")].toArray();
        if (transports.size() > TaskRequestWorkplaces::MaxTransportsPerWorkplace) {
            QJsonObject workplace = entry.toObject();
            if (workplacesCut++ == 0)
                firstCut = workplace;
            transportsLeftOut +=
                transports.size() - TaskRequestWorkplaces::MaxTransportsPerWorkplace;
            // in order: the first transport is the one a connection starts with
            QJsonArray first;
            for (int t = 0; t < TaskRequestWorkplaces::MaxTransportsPerWorkplace; ++t)
                first.append(transports.at(t));
            workplace.insert(QLatin1String("transports"), first);
            entry = workplace;
        }
        result.append(entry);
    }
    if (kept == listed.size() && workplacesCut == 0)
        return result;

    QString transports;
    if (workplacesCut > 0) {
        // broker texts last and in one call, so that a "%1" in them stays text; of any length,
        // only their starts go to the log
        transports = QStringLiteral("; %1 workplace(s) listed more than %2 transports, %3 left "
                                    "out, the first with %4: [%5][%6]")
                         .arg(workplacesCut)
                         .arg(TaskRequestWorkplaces::MaxTransportsPerWorkplace)
                         .arg(transportsLeftOut)
                         .arg(firstCut.value(QLatin1String("transports")).toArray().size())
                         .arg(firstCut.value(QLatin1String("id")).toString().left(64),
                              firstCut.value(QLatin1String("name")).toString().left(64));
    }
    LOG_WARNING("The workplace list is read up to its bounds: %d of %d workplaces kept%s\n", kept,
                listed.size(), qUtf8Printable(transports));
    return result;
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
    if (!getRequest())
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(replyBody(), &error);
    if (error.error != QJsonParseError::NoError)
        return false;

    const bool current = d->isServiceListFormat();
    QList<SelvarineRestApi_2_0_0_workplace> records;
    QByteArray text;
    if (current) {
        SelvarineRestApi_4_3_serviceList_response reply;
        if (!document.isArray() || !reply.fromJson(d->bounded(document.array())))
            return false;
        records = reply.result;
        text = reply.toText(false);
    } else {
        QJsonObject object = document.object();
        const QString result = QStringLiteral("result");
        if (object.value(result).isArray())
            object.insert(result, d->bounded(object.value(result).toArray()));
        SelvarineRestApi_2_0_0_connection_response reply;
        if (!document.isObject() || !reply.fromJson(object))
            return false;
        records = reply.result;
        text = reply.toText(false);
    }
    dumpReplyText(QStringLiteral("Response to text: %1"), text);

    QList<WorkplaceData> workplaces;
    workplaces.reserve(records.size());
    for (const SelvarineRestApi_2_0_0_workplace &record : qAsConst(records))
        workplaces.append(d->toData(record, current));
    d->workplaces = workplaces;
    return true;
}
