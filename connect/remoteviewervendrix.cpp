#include "remoteviewervendrix.h"

#include "translatabletext.h"

RemoteViewerVendrix::RemoteViewerVendrix()
{
    executableName = QStringLiteral("vendrix-client");
}

RemoteViewerVendrix::~RemoteViewerVendrix() = default;

TranslatableText RemoteViewerVendrix::getViewerName() const
{
    return TranslatableText("RemoteViewerVendrix",
                            QT_TRANSLATE_NOOP("RemoteViewerVendrix", "Vendrix Client"));
}

bool RemoteViewerVendrix::prepare()
{
    if (prepared)
        return true;
    return refuseToPrepare("RemoteViewerVendrix");
}
