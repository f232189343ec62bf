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

// The sound option of the RDP-family viewers: the trimmed value of the global settings key
// "RDPSound" ("RDPSoundZOLT" for a ZOLT transport) when the settings file holds the key, even
// empty, else `defaultValue`.
QString rdpSoundFromSettings(const QString &defaultValue, bool zolt);

#endif // REMOTEVIEWERSELVARINERDP_H
