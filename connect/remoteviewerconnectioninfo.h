#ifndef REMOTEVIEWERCONNECTIONINFO_H
#define REMOTEVIEWERCONNECTIONINFO_H

#include "remoteviewer.h"
#include "selvarinerestapi_4_0_0_connectioninfo.h"
#include "selvarinerestapi_4_3_0_policies.h"

// A viewer built from the broker's connection information. It keeps its own copy, which the
// connection task may rewrite (for a local proxy, a renewed reconnect token) before prepare().
class RemoteViewerConnectionInfo : public RemoteViewer
{
public:
    RemoteViewerConnectionInfo();
    ~RemoteViewerConnectionInfo() override;

    // True when the broker listed the policy, or its API version knows the type: a broker
    // newer than the client may send types that no version known here has.
    bool isPolicySupported(SelvarineRestApi_4_3_0_policies::Type type) const;
    // The broker's value of the policy, or the type's default for the API version.
    QString findPolicy(SelvarineRestApi_4_3_0_policies::Type type, bool *found = nullptr) const;

    SelvarineRestApi_4_0_0_connectionInfo connectionInfo;
};

#endif // REMOTEVIEWERCONNECTIONINFO_H
