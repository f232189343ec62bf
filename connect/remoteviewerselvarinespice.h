#ifndef REMOTEVIEWERSELVARINESPICE_H
#define REMOTEVIEWERSELVARINESPICE_H

#include "remoteviewerconnectioninfo.h"

// The own viewer program in SPICE mode.
class RemoteViewerSelvarineSPICE : public RemoteViewerConnectionInfo
{
public:
    RemoteViewerSelvarineSPICE();
    ~RemoteViewerSelvarineSPICE() override;

    TranslatableText getViewerName() const override;
    bool prepare() override;
};

#endif // REMOTEVIEWERSELVARINESPICE_H
