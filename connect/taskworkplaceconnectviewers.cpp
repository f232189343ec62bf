#include "taskworkplaceconnect.h"
#include "taskworkplaceconnect_p.h"

#include "logs_cli.h"

// Connection information, the transport script and the search for the viewer programs.

int TaskWorkplaceConnect::stepRequestConnectionInfo()
{
    dumpCurrentStep(QStringLiteral("Step RequestConnectionInfo is not built yet"), LOG_LEVEL_ERROR);
    return Unknown;
}

int TaskWorkplaceConnect::stepRequestTransportData()
{
    dumpCurrentStep(QStringLiteral("Step RequestTransportData is not built yet"), LOG_LEVEL_ERROR);
    return Unknown;
}

int TaskWorkplaceConnect::stepParseTransportData()
{
    dumpCurrentStep(QStringLiteral("Step ParseTransportData is not built yet"), LOG_LEVEL_ERROR);
    return Unknown;
}

int TaskWorkplaceConnect::stepFindExecutable()
{
    dumpCurrentStep(QStringLiteral("Step FindExecutable is not built yet"), LOG_LEVEL_ERROR);
    return Unknown;
}
