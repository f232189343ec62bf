#include "remoteviewerfactory.h"

#include "remoteviewerfromscript.h"
#include "remoteviewerselvarinerdp.h"
#include "remoteviewerselvarinespice.h"
#include "remoteviewervendrix.h"
#include "remoteviewerwsp.h"

namespace {

RemoteViewerFactory *replacement = nullptr;

template <typename Viewer>
Viewer *withInfo(Viewer *viewer, const SelvarineRestApi_4_0_0_connectionInfo &info,
                 const QString &apiVersion)
{
    viewer->connectionInfo = info;
    viewer->apiVersion = apiVersion;
    return viewer;
}

} // namespace

RemoteViewerFactory::RemoteViewerFactory() = default;

RemoteViewerFactory::~RemoteViewerFactory()
{
    if (replacement == this)
        replacement = nullptr;
}

RemoteViewerFactory *RemoteViewerFactory::getInstance()
{
    static RemoteViewerFactory real;
    return replacement ? replacement : &real;
}

void RemoteViewerFactory::setInstanceForTests(RemoteViewerFactory *factory)
{
    replacement = factory;
}

RemoteViewerSelvarineSPICE *
RemoteViewerFactory::createSelvarineSPICE(const SelvarineRestApi_4_0_0_connectionInfo &info,
                                          const QString &apiVersion)
{
    return withInfo(new RemoteViewerSelvarineSPICE, info, apiVersion);
}

RemoteViewerSelvarineRDP *
RemoteViewerFactory::createSelvarineRDP(const SelvarineRestApi_4_0_0_connectionInfo &info,
                                        const QString &apiVersion)
{
    return withInfo(new RemoteViewerSelvarineRDP, info, apiVersion);
}

RemoteViewerVendrix *
RemoteViewerFactory::createVendrix(const SelvarineRestApi_4_0_0_connectionInfo &info,
                                   const QString &apiVersion)
{
    return withInfo(new RemoteViewerVendrix, info, apiVersion);
}

RemoteViewerFromScript *RemoteViewerFactory::createFromScript(const QString &name,
                                                              const QByteArray &data)
{
    auto *viewer = new RemoteViewerFromScript;
    viewer->executableName = name;
    viewer->fileData = data;
    return viewer;
}

RemoteViewerWSP *RemoteViewerFactory::createWSP()
{
    return new RemoteViewerWSP;
}
