#ifndef REMOTEVIEWERFACTORY_H
#define REMOTEVIEWERFACTORY_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

class RemoteViewer;
class RemoteViewerFromScript;
class RemoteViewerSelvarineRDP;
class RemoteViewerSelvarineSPICE;
class RemoteViewerVendrix;
class RemoteViewerWSP;
class SelvarineRestApi_4_0_0_connectionInfo;

// Creates the viewers of a connection; every creator of RemoteViewer goes through the one
// instance. The caller owns what a creator returns.
class RemoteViewerFactory
{
public:
    RemoteViewerFactory();
    virtual ~RemoteViewerFactory();

    static RemoteViewerFactory *getInstance();
    // For tests only: puts `factory` (not owned) in place of the real one until it is reset
    // with null. Test viewers derive from the real classes, so the connection's type checks
    // still hold for them.
    static void setInstanceForTests(RemoteViewerFactory *factory);

    // Each sets `apiVersion` and a full copy of `info`.
    virtual RemoteViewerSelvarineSPICE *
    createSelvarineSPICE(const SelvarineRestApi_4_0_0_connectionInfo &info,
                         const QString &apiVersion);
    virtual RemoteViewerSelvarineRDP *
    createSelvarineRDP(const SelvarineRestApi_4_0_0_connectionInfo &info,
                       const QString &apiVersion);
    virtual RemoteViewerVendrix *createVendrix(const SelvarineRestApi_4_0_0_connectionInfo &info,
                                               const QString &apiVersion);
    // Sets `executableName` and `fileData`.
    virtual RemoteViewerFromScript *createFromScript(const QString &name, const QByteArray &data);
    virtual RemoteViewerWSP *createWSP();
    // A FreeRDP 3 viewer, then a FreeRDP 2 viewer unless both run the same program: the one
    // program then chooses the dialect by its version.
    virtual QList<RemoteViewer *> createFreeRDP(const SelvarineRestApi_4_0_0_connectionInfo &info,
                                                const QString &apiVersion);

private:
    Q_DISABLE_COPY(RemoteViewerFactory)
};

#endif // REMOTEVIEWERFACTORY_H
