#include "remoteviewerfromscript.h"

RemoteViewerFromScript::RemoteViewerFromScript()
{
}

RemoteViewerFromScript::~RemoteViewerFromScript() = default;

bool RemoteViewerFromScript::prepare()
{
    if (prepared)
        return true;
    return refuseToPrepare("RemoteViewerFromScript");
}
