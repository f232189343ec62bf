#ifndef REMOTEVIEWERVENDRIX_H
#define REMOTEVIEWERVENDRIX_H

#include "remoteviewerconnectioninfo.h"

// The streaming client of the direct streaming transport.
class RemoteViewerVendrix : public RemoteViewerConnectionInfo
{
public:
    RemoteViewerVendrix();
    ~RemoteViewerVendrix() override;

    TranslatableText getViewerName() const override;
    bool prepare() override;
};

#endif // REMOTEVIEWERVENDRIX_H
