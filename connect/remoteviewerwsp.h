#ifndef REMOTEVIEWERWSP_H
#define REMOTEVIEWERWSP_H

#include "remoteviewer.h"

#include <QtGlobal>

#include <memory>

class RemoteViewerWSPPrivate;

// The local WebSocket proxy program started in front of the viewer: it listens on a local port
// and forwards to the broker's WebSocket proxy.
//
// The port is never left free between its choice and the program's start, where another user of
// the machine could take it and receive the viewer's connection: prepare() keeps listening on
// it, the ini file's "listen-fd" line names that socket, and startDetached() hands it to the
// program, which takes it in place of binding the port itself.
class RemoteViewerWSP : public RemoteViewer
{
public:
    RemoteViewerWSP();
    ~RemoteViewerWSP() override;

    bool prepare() override;

    // Starts the proxy program detached, as QProcess::startDetached() does, with the socket that
    // prepare() listens on; the socket is closed here afterwards, started or not. False when the
    // program did not start or the socket could not be handed over (then nothing started).
    bool startDetached(const QString &program, const QStringList &arguments, qint64 *pid);

    // The socket that prepare() listens on until startDetached(); -1 when there is none.
    int listeningDescriptor() const;

    QString proxy;
    // The viewer always connects to 127.0.0.1; listening on every address would open the user's
    // tunnel to the local network. The setting "VdiProxyIniHost" may still name another one.
    QString listenHost;
    // 0 until prepare() picks a free local port.
    quint16 port = 0;

private:
    const std::unique_ptr<RemoteViewerWSPPrivate> d;
};

#endif // REMOTEVIEWERWSP_H
