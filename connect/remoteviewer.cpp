#include "remoteviewer.h"

#include "logs_cli.h"
#include "remoteviewerfactory.h"
#include "settings.h"
#include "translatabletext.h"
#include "versionnumber.h"

RemoteViewer::RemoteViewer()
    : reconnectionAttempts(Settings::getServerReconnectionAttemptsDefault())
{
}

RemoteViewer::~RemoteViewer() = default;

VersionNumber RemoteViewer::getViewerVersionNumber() const
{
    return VersionNumber::fromString(versionText);
}

TranslatableText RemoteViewer::getViewerName() const
{
    return TranslatableText::noTr(executableName);
}

RemoteViewerSelvarineSPICE *
RemoteViewer::createSelvarineSPICE(const SelvarineRestApi_4_0_0_connectionInfo &info,
                                   const QString &apiVersion)
{
    return RemoteViewerFactory::getInstance()->createSelvarineSPICE(info, apiVersion);
}

RemoteViewerSelvarineRDP *
RemoteViewer::createSelvarineRDP(const SelvarineRestApi_4_0_0_connectionInfo &info,
                                 const QString &apiVersion)
{
    return RemoteViewerFactory::getInstance()->createSelvarineRDP(info, apiVersion);
}

RemoteViewerVendrix *RemoteViewer::createVendrix(const SelvarineRestApi_4_0_0_connectionInfo &info,
                                                 const QString &apiVersion)
{
    return RemoteViewerFactory::getInstance()->createVendrix(info, apiVersion);
}

RemoteViewerFromScript *RemoteViewer::createFromScript(const QString &name, const QByteArray &data)
{
    return RemoteViewerFactory::getInstance()->createFromScript(name, data);
}

RemoteViewerWSP *RemoteViewer::createWSP()
{
    return RemoteViewerFactory::getInstance()->createWSP();
}

bool RemoteViewer::refuseToPrepare(const char *className)
{
    LOG_ERROR("%s: this viewer cannot prepare its program yet\n", className);
    return false;
}
