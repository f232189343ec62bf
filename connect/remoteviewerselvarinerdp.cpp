#include "remoteviewerselvarinerdp.h"

#include "translatabletext.h"

RemoteViewerSelvarineRDP::RemoteViewerSelvarineRDP()
{
    executableName = QStringLiteral("Selvarine Viewer");
    queryVersion = true;
    versionArguments = QStringList{QStringLiteral("--version")};
}

RemoteViewerSelvarineRDP::~RemoteViewerSelvarineRDP() = default;

TranslatableText RemoteViewerSelvarineRDP::getViewerName() const
{
    return TranslatableText("RemoteViewerSelvarineRDP",
                            QT_TRANSLATE_NOOP("RemoteViewerSelvarineRDP", "Selvarine Viewer"));
}

bool RemoteViewerSelvarineRDP::prepare()
{
    if (prepared)
        return true;
    return refuseToPrepare("RemoteViewerSelvarineRDP");
}
