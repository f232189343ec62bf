#include "remoteviewerwsp.h"

RemoteViewerWSP::RemoteViewerWSP()
    : listenHost(QStringLiteral("127.0.0.1"))
{
    executableName = QStringLiteral("vdi-proxy");
}

RemoteViewerWSP::~RemoteViewerWSP() = default;

bool RemoteViewerWSP::prepare()
{
    if (prepared)
        return true;
    return refuseToPrepare("RemoteViewerWSP");
}
