#include "remoteviewerconnectioninfo.h"

RemoteViewerConnectionInfo::RemoteViewerConnectionInfo() = default;

RemoteViewerConnectionInfo::~RemoteViewerConnectionInfo() = default;
