/*
 * Starts the shared broker once, then empties it between tests without restarting it.
 */
#include "requestfixture.h"

#include <QCoreApplication>

bool RequestFixture::start()
{
    QCoreApplication::setApplicationVersion(QStringLiteral(SLVN_CLIENT_VERSION));
    return broker.start();
}

void RequestFixture::reset()
{
    broker.clearRoutes();
    broker.clearRequests();
}
