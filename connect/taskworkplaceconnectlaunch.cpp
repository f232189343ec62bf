#include "taskworkplaceconnect.h"
#include "taskworkplaceconnect_p.h"

#include "logs_cli.h"

// Agent sign-on, the password prompt, the reconnect token and the start of the viewer.

int TaskWorkplaceConnect::stepSSA()
{
    dumpCurrentStep(QStringLiteral("Step SSA is not built yet"), LOG_LEVEL_ERROR);
    return Unknown;
}

int TaskWorkplaceConnect::stepSSO()
{
    dumpCurrentStep(QStringLiteral("Step SSO is not built yet"), LOG_LEVEL_ERROR);
    return Unknown;
}

int TaskWorkplaceConnect::stepShowPasswordDialog()
{
    dumpCurrentStep(QStringLiteral("Step ShowPasswordDialog is not built yet"), LOG_LEVEL_ERROR);
    return Unknown;
}

int TaskWorkplaceConnect::stepRequestReconnect()
{
    dumpCurrentStep(QStringLiteral("Step RequestReconnect is not built yet"), LOG_LEVEL_ERROR);
    return Unknown;
}

int TaskWorkplaceConnect::stepOpenViewer()
{
    dumpCurrentStep(QStringLiteral("Step OpenViewer is not built yet"), LOG_LEVEL_ERROR);
    return Unknown;
}
