#ifndef REMOTEVIEWERFREERDP_H
#define REMOTEVIEWERFREERDP_H

#include "remoteviewerconnectioninfo.h"

// FreeRDP's own client program "xfreerdp", started with a command line of one argument per
// option. The broker's policies take precedence over the plain flags of the transport
// parameters. FreeRDP 2 and 3 spell several options apart: a known major version of the program
// chooses the dialect, and the class's own choice holds only while the version is unknown.
class RemoteViewerFreeRDP : public RemoteViewerConnectionInfo
{
public:
    RemoteViewerFreeRDP();
    ~RemoteViewerFreeRDP() override;

    // The number after "version " in the program's version line, else the line's own start.
    VersionNumber getViewerVersionNumber() const override;
    TranslatableText getViewerName() const override;
    // Never fails: an option whose data is missing or unknown is left out, with a log line
    // where that may surprise.
    bool prepare() override;

    // True while the command line is written in FreeRDP 3's dialect.
    bool freeRdp3Syntax = true;

protected:
    explicit RemoteViewerFreeRDP(bool freeRdp3);
};

// Writes FreeRDP 2's dialect unless the program says it is a later one.
class RemoteViewerFreeRDP2 : public RemoteViewerFreeRDP
{
public:
    RemoteViewerFreeRDP2();
    ~RemoteViewerFreeRDP2() override;
};

// Writes FreeRDP 3's dialect unless the program says it is an earlier one.
class RemoteViewerFreeRDP3 : public RemoteViewerFreeRDP
{
public:
    RemoteViewerFreeRDP3();
    ~RemoteViewerFreeRDP3() override;
};

#endif // REMOTEVIEWERFREERDP_H
