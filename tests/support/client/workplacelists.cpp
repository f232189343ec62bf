/*
 * Generates numbered workplace records and turns records into the JSON array a broker would send.
 * make() derives each field from the row number alone, so equal options give equal lists and a
 * test can work out what any row holds. json() takes records from any source and fills in a group
 * where a record has none.
 */
#include "workplacelists.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace WorkplaceLists {

WorkplaceGroup group(int index)
{
    // The index serves as id, name, priority and comment at once, so a group's place in the order
    // can be told from its name.
    return WorkplaceGroup(QStringLiteral("grp-%1").arg(index),
                          QStringLiteral("Group %1").arg(index), index,
                          QStringLiteral("Comments %1").arg(index), QString(), QString());
}

QList<WorkplaceData> make(const Options &options)
{
    QList<WorkplaceData> records;
    records.reserve(options.count);
    // Rows count from 1, so the first id is "wp-00001"; a count of 0 gives an empty list.
    for (int i = 1; i <= options.count; ++i) {
        WorkplaceData data;
        // Five digits are a minimum width: 7 becomes "00007" and 123456 stays whole. Up to 99999
        // the order of the texts is therefore the order of the numbers.
        const QString number = QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0'));
        data.id = QStringLiteral("wp-") + number;
        data.name = QStringLiteral("Desk ") + number;
        data.transports = {WorkplaceTransport(QStringLiteral("tr-1"), QStringLiteral("RDP"),
                                              QStringLiteral("RDPTransport"))};
        // With 4 groups, rows 1 to 4 join grp-1, grp-2, grp-3 and grp-0.
        if (options.groups > 0)
            data.group = group(i % options.groups);
        if (!options.pictureBase.isEmpty()) {
            data.imgId = QStringLiteral("img-") + data.id;
            data.imgUrl = options.pictureBase + QLatin1Char('/') + data.id + QStringLiteral(".png");
        }
        // The divisors overlap on purpose-free rows too: row 15 is in use and may be restarted,
        // row 35 is in use and in maintenance. The default count of 10 reaches neither row 11 nor
        // row 13.
        if (options.states) {
            data.inUse = i % 5 == 0;
            data.maintenance = i % 7 == 0;
            data.allowedShowPool = i % 11 != 0;
            data.toBeReplaced = i % 13 == 0;
            data.restartAllowed = i % 3 == 0;
        }
        records.append(data);
    }
    return records;
}

QByteArray json(const QList<WorkplaceData> &records)
{
    QJsonArray array;
    for (const WorkplaceData &data : records) {
        QJsonArray transports;
        for (const WorkplaceTransport &transport : data.transports)
            transports.append(QJsonObject{{"id", transport.getId()},
                                          {"name", transport.getName()},
                                          {"type", transport.getType()}});
        QJsonObject record{{"id", data.id},
                           {"name", data.name},
                           {"maintenance", data.maintenance},
                           {"in_use", data.inUse},
                           {"viewer_connected", data.viewerConnected},
                           {"to_be_replaced", data.toBeReplaced},
                           {"allowed_show_pool", data.allowedShowPool},
                           {"workplace_restart_allowed", data.restartAllowed},
                           {"transports", transports}};
        if (!data.imgUrl.isEmpty()) {
            record.insert("img_id", data.imgId);
            record.insert("img_url", data.imgUrl);
        }
        const WorkplaceGroup &group = data.group;
        // The group is written for each record; one without an id or name gets "g" and "G" instead
        // of empty texts.
        record.insert("group",
                      QJsonObject{{"id", group.getId().isEmpty() ? "g" : group.getId()},
                                  {"name", group.getName().isEmpty() ? "G" : group.getName()},
                                  {"priority", group.getPriority()},
                                  {"comments", group.getComments()}});
        array.append(record);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace WorkplaceLists
