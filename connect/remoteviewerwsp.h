#ifndef REMOTEVIEWERWSP_H
#define REMOTEVIEWERWSP_H

#include "remoteviewer.h"

#include <QtGlobal>

// The local WebSocket proxy program started in front of the viewer: it listens on a local port
// and forwards to the broker's WebSocket proxy.
class RemoteViewerWSP : public RemoteViewer
{
public:
    RemoteViewerWSP();
    ~RemoteViewerWSP() override;

    bool prepare() override;

    QString proxy;
    // The viewer always connects to 127.0.0.1; listening on every address would open the user's
    // tunnel to the local network. The setting "VdiProxyIniHost" may still name another one.
    QString listenHost;
    // 0 until prepare() picks a free local port.
    quint16 port = 0;
};

#endif // REMOTEVIEWERWSP_H
