/*
 * Answers questions about a workplace from its current state and stores nothing, so a view has to
 * ask again after a change.
 */
#include "workplaceviewrules.h"

#include "workplace.h"

#include <QUrl>

bool WorkplaceViewRules::isUsable(const Workplace *workplace)
{
    return workplace && !workplace->isStateChanging() && !workplace->isMaintenance()
           && !workplace->isToBeReplaced() && workplace->isAllowedShowPool();
}

QString WorkplaceViewRules::helpAddress(const Workplace *workplace)
{
    if (!workplace)
        return QString();
    const QString text = Workplace::getValidHelpUrl(workplace->getHelpUrl());
    // Text without a scheme gives an empty one here and ends as an empty address.
    const QString scheme = QUrl(text, QUrl::TolerantMode).scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")
        || scheme == QLatin1String("mailto"))
        return text;
    return QString();
}
