#ifndef REMOTEVIEWERCONNECTIONINFO_H
#define REMOTEVIEWERCONNECTIONINFO_H

#include "remoteviewer.h"
#include "selvarinerestapi_4_0_0_connectioninfo.h"

// A viewer built from the broker's connection information. It keeps its own copy, which the
// connection task may rewrite (for a local proxy, a renewed reconnect token) before prepare().
class RemoteViewerConnectionInfo : public RemoteViewer
{
public:
    RemoteViewerConnectionInfo();
    ~RemoteViewerConnectionInfo() override;

    SelvarineRestApi_4_0_0_connectionInfo connectionInfo;
};

#endif // REMOTEVIEWERCONNECTIONINFO_H
