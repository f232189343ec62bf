#ifndef WORKPLACELISTS_H
#define WORKPLACELISTS_H

#include "workplacedata.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Workplace lists of any size for the page, the model and the benchmarks: ids "wp-00001"..,
// names "Desk 00001".., each with the RDP transport "tr-1".
//
//   WorkplaceLists::Options options;
//   options.count = 2000;
//   options.groups = 4;
//   server->setWorkplaces(WorkplaceLists::make(options));
//   profile->answer(SelvarineRestApi::Workplaces, TestReply::json(WorkplaceLists::json(list)));
namespace WorkplaceLists {

struct Options
{
    int count = 10;
    // Row i joins group "grp-<i % groups>" ("Group <k>", priority k); 0: no group.
    int groups = 0;
    // Non-empty: row i has the picture "<pictureBase>/<id>.png" with the picture id "img-<id>".
    QString pictureBase;
    // Spreads the states over the rows: every 5th in use, every 7th in maintenance, every 11th
    // changing its pool, every 13th to be replaced, every 3rd with restart allowed.
    bool states = false;
};

WorkplaceGroup group(int index);
QList<WorkplaceData> make(const Options &options);
// The broker's list reply for these records.
QByteArray json(const QList<WorkplaceData> &records);

} // namespace WorkplaceLists

#endif // WORKPLACELISTS_H
