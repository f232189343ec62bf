#ifndef REMOTEVIEWERSELVARINERDP_H
#define REMOTEVIEWERSELVARINERDP_H

#include "remoteviewerconnectioninfo.h"

// The own viewer program in RDP mode.
class RemoteViewerSelvarineRDP : public RemoteViewerConnectionInfo
{
public:
    RemoteViewerSelvarineRDP();
    ~RemoteViewerSelvarineRDP() override;

    TranslatableText getViewerName() const override;
    bool prepare() override;
};

#endif // REMOTEVIEWERSELVARINERDP_H
