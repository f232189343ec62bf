/*
 * Answers policy questions for viewers built from connection information: findPolicy() looks a
 * type up in the viewer's own policy list for its API version, and isPolicySupported() reuses that
 * lookup for its found flag alone.
 */
#include "remoteviewerconnectioninfo.h"

RemoteViewerConnectionInfo::RemoteViewerConnectionInfo() = default;

RemoteViewerConnectionInfo::~RemoteViewerConnectionInfo() = default;

bool RemoteViewerConnectionInfo::isPolicySupported(SelvarineRestApi_4_3_0_policies::Type type) const
{
    bool found = false;
    findPolicy(type, &found);
    return found || SelvarineRestApi_4_3_0_policies::isSupported(type, apiVersion);
}

QString RemoteViewerConnectionInfo::findPolicy(SelvarineRestApi_4_3_0_policies::Type type,
                                               bool *found) const
{
    return SelvarineRestApi_4_3_0_policies::find(connectionInfo.policies, type, apiVersion, found);
}
