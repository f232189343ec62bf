#include "taskrequestworkplaces.h"

#include "logs_cli.h"
#include "maskfileforlog.h"
#include "networkrequest.h"
#include "selvarinerestapi.h"
#include "selvarinerestapi_2_0_0_connection_response.h"
#include "selvarinerestapi_4_3_servicelist_response.h"
#include "workerthreads.h"
#include "workplace.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// What the reading of a reply brings back. The reading touches no task and logs nothing, so
// that it can run on a thread of its own; the task logs what it found, in the order in which it
// was found, once it is back.
struct ListReading
{
    bool read = false;
    // the line that tells what the list's bounds left out; empty when nothing was
    QString boundsNote;
    // the records read, for the log
    QByteArray text;
    QList<WorkplaceData> workplaces;
    QStringList warnings;
};

} // namespace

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

    // Reads a reply's body in either format; `current` for the newer one.
    static ListReading read(const QByteArray &body, bool current);
    static WorkplaceData toData(const SelvarineRestApi_2_0_0_workplace &record, bool current,
                                QStringList &warnings);
    // The list of workplace objects cut to the bounds before any entry is read: reading an
    // entry costs far more than parsing it, and a list within the reply's size bound may hold a
    // million. What was left out is told in one line, `note`, so that such a list does not flood
    // the log either.
    static QJsonArray bounded(const QJsonArray &listed, QString &note);

    void onListRead(ListReading &reading);

    TaskRequestWorkplaces *q;
    TaskRequestWorkplaces::Params params;
    QList<WorkplaceData> workplaces;
    // what the reading thread brought back, until the reply's step takes it
    std::optional<ListReading> reading;
};

ListReading TaskRequestWorkplacesPrivate::read(const QByteArray &body, bool current)
{
    ListReading reading;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return reading;

    QList<SelvarineRestApi_2_0_0_workplace> records;
    if (current) {
        SelvarineRestApi_4_3_serviceList_response reply;
        if (!document.isArray() || !reply.fromJson(bounded(document.array(), reading.boundsNote)))
            return reading;
        records = reply.result;
        reading.text = reply.toText(false);
    } else {
        QJsonObject object = document.object();
        const QString result = QStringLiteral("result");
        if (object.value(result).isArray())
            object.insert(result, bounded(object.value(result).toArray(), reading.boundsNote));
        SelvarineRestApi_2_0_0_connection_response reply;
        if (!document.isObject() || !reply.fromJson(object))
            return reading;
        records = reply.result;
        reading.text = reply.toText(false);
    }

    reading.workplaces.reserve(records.size());
    for (const SelvarineRestApi_2_0_0_workplace &record : qAsConst(records))
        reading.workplaces.append(toData(record, current, reading.warnings));
    reading.read = true;
    return reading;
}

WorkplaceData TaskRequestWorkplacesPrivate::toData(const SelvarineRestApi_2_0_0_workplace &record,
                                                   bool current, QStringList &warnings)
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
        // in one call, so that a "%1" in a broker's text stays text; the address through the
        // address rule, as Qt could not read it
        warnings.append(QStringLiteral("Invalid help URL [%1] for [%2][%3]")
                            .arg(maskAddressForLog(data.helpUrl), data.id, data.name));
    }
    return data;
}

QJsonArray TaskRequestWorkplacesPrivate::bounded(const QJsonArray &listed, QString &note)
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
    note = QStringLiteral("The workplace list is read up to its bounds: %1 of %2 workplaces kept")
               .arg(kept)
               .arg(listed.size())
           + transports;
    return result;
}

void TaskRequestWorkplacesPrivate::onListRead(ListReading &read)
{
    // a task ended meanwhile has no use for the list
    if (!q->isRunning() || q->getCurrentStep() != TaskNetworkRequest::ParseReply)
        return;
    reading = std::move(read);
    q->finishCurrentStep(q->TaskNetworkRequest::stepParseReply());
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
    // the one answer that may be long, read on a thread of its own
    params.replyMaximumSize = NetworkRequest::getGlobalReplyMaximumSize();
    setSessionHeaders(params.rawHeaders, d->params.token, d->params.gusid,
                      d->params.lastAggregator);

    startRequest(params);
}

int TaskRequestWorkplaces::stepParseReply()
{
    if (!getRequest())
        return TaskNetworkRequest::stepParseReply();

    setManualStepFinish(true);
    auto reading = std::make_shared<ListReading>();
    const QByteArray body = replyBody();
    const bool current = d->isServiceListFormat();
    // The task may be gone before the reading is back: the answer is dropped then, and the
    // thread frees itself and the list. Listed, so that the exit waits for a reading under way.
    if (!WorkerThreads::run(
            this,
            [reading, body, current] {
                *reading = TaskRequestWorkplacesPrivate::read(body, current);
            },
            [this, reading] { d->onListRead(*reading); }))
        LOG_ERROR("The workplace list cannot be read on a thread of its own\n");
    return Success;
}

bool TaskRequestWorkplaces::parseReply()
{
    if (!getRequest())
        return false;
    ListReading reading =
        d->reading ? std::move(*d->reading)
                   : TaskRequestWorkplacesPrivate::read(replyBody(), d->isServiceListFormat());
    d->reading.reset();

    if (!reading.boundsNote.isEmpty())
        LOG_WARNING("%s\n", qUtf8Printable(reading.boundsNote));
    if (!reading.read)
        return false;
    dumpReplyText(QStringLiteral("Response to text: %1"), reading.text);
    for (const QString &warning : qAsConst(reading.warnings))
        LOG_WARNING("%s\n", qUtf8Printable(warning));
    d->workplaces = reading.workplaces;
    return true;
}
