#include "remoteviewerselvarinespice.h"

#include "translatabletext.h"

RemoteViewerSelvarineSPICE::RemoteViewerSelvarineSPICE()
{
    executableName = QStringLiteral("Selvarine Viewer");
    queryVersion = true;
    versionArguments = QStringList{QStringLiteral("--version")};
}

RemoteViewerSelvarineSPICE::~RemoteViewerSelvarineSPICE() = default;

TranslatableText RemoteViewerSelvarineSPICE::getViewerName() const
{
    return TranslatableText("RemoteViewerSelvarineSPICE",
                            QT_TRANSLATE_NOOP("RemoteViewerSelvarineSPICE", "Selvarine Viewer"));
}

bool RemoteViewerSelvarineSPICE::prepare()
{
    if (prepared)
        return true;
    return refuseToPrepare("RemoteViewerSelvarineSPICE");
}
