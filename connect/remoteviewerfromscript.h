#ifndef REMOTEVIEWERFROMSCRIPT_H
#define REMOTEVIEWERFROMSCRIPT_H

#include "remoteviewer.h"

// The viewer that the broker's transport script names, started on the connection file the script
// carries.
class RemoteViewerFromScript : public RemoteViewer
{
public:
    RemoteViewerFromScript();
    ~RemoteViewerFromScript() override;

    bool prepare() override;
};

#endif // REMOTEVIEWERFROMSCRIPT_H
