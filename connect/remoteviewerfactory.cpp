/*
 * Creates each kind of viewer and fills in the data it starts from. getInstance() hands out the
 * one real factory, or the replacement held in a file-wide pointer. Viewers built from connection
 * information pass through withInfo(), which copies the broker's data in before the caller sees
 * the object.
 */
#include "remoteviewerfactory.h"

#include "remoteviewerfreerdp.h"
#include "remoteviewerfromscript.h"
#include "remoteviewerselvarinerdp.h"
#include "remoteviewerselvarinespice.h"
#include "remoteviewervendrix.h"
#include "remoteviewerwsp.h"

#include <memory>

namespace {

RemoteViewerFactory *replacement = nullptr;

// Returns the same pointer with its concrete type, so a creator can allocate, fill and return in
// one expression.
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
    // A replacement that is destroyed while still set withdraws itself, so getInstance() falls
    // back to the real factory and not to a dangling pointer.
    if (replacement == this)
        replacement = nullptr;
}

RemoteViewerFactory *RemoteViewerFactory::getInstance()
{
    // Constructed on the first call, even when a replacement is set at that time.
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

QList<RemoteViewer *>
RemoteViewerFactory::createFreeRDP(const SelvarineRestApi_4_0_0_connectionInfo &info,
                                   const QString &apiVersion)
{
    std::unique_ptr<RemoteViewerFreeRDP3> freeRdp3(
        withInfo(new RemoteViewerFreeRDP3, info, apiVersion));
    std::unique_ptr<RemoteViewerFreeRDP2> freeRdp2(
        withInfo(new RemoteViewerFreeRDP2, info, apiVersion));
    QList<RemoteViewer *> viewers{freeRdp3.release()};
    // Both constructors set xfreerdp, so the names are equal here: the list holds the FreeRDP 3
    // viewer alone and the unique_ptr deletes the other.
    if (freeRdp2->executableName != viewers.first()->executableName)
        viewers.append(freeRdp2.release());
    return viewers;
}
