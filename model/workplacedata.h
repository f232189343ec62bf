/*
 * Carries plain values without signals or behaviour, so a list of them can be built and copied
 * before any QObject exists.
 */
#ifndef WORKPLACEDATA_H
#define WORKPLACEDATA_H

#include "workplacegroup.h"
#include "workplacetransport.h"

#include <QList>
#include <QString>

// One workplace as the broker lists it; Server::setWorkplaces turns these into Workplace objects.
struct WorkplaceData
{
    QString id;
    QString name;
    QString publishedName;
    QString imgId;
    QString imgUrl;
    QString helpUrl;
    bool autorun = false;
    bool maintenance = false;
    bool viewerConnected = false;
    bool inUse = false;
    bool toBeReplaced = false;
    QString toBeReplacedText;
    QString comments;
    // The one flag that starts as true: an entry that leaves it unset permits this, while the
    // other flags must be set explicitly.
    bool allowedShowPool = true;
    QString textError;
    bool restartAllowed = false;
    QString apiVersion;
    WorkplaceGroup group;
    QList<WorkplaceTransport> transports;
};

#endif // WORKPLACEDATA_H
