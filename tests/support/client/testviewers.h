#ifndef TESTVIEWERS_H
#define TESTVIEWERS_H

#include "remoteviewerfactory.h"
#include "remoteviewerfromscript.h"
#include "remoteviewerselvarinerdp.h"
#include "remoteviewerselvarinespice.h"
#include "remoteviewervendrix.h"
#include "remoteviewerwsp.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// What a test viewer's prepare() saw: its class and every field the connection filled in
// (the copy of the connection information under "connectionInfo.<key>", the proxy fields of
// the proxy viewer), and what it wrote.
struct TestViewerRecord
{
    QString className;
    QVariantMap fields;
    QString tmpFilePath;
    QStringList arguments;
};

// The viewers of connection tests. Each derives from the real class, so the connection's type
// checks hold; its prepare() writes a small file and an argument list, each with its masked
// copy (the password and the PIN are masked), and records what it saw.
class TestViewerSelvarineSPICE : public RemoteViewerSelvarineSPICE
{
public:
    ~TestViewerSelvarineSPICE() override;
    bool prepare() override;
};

class TestViewerSelvarineRDP : public RemoteViewerSelvarineRDP
{
public:
    ~TestViewerSelvarineRDP() override;
    bool prepare() override;
};

class TestViewerVendrix : public RemoteViewerVendrix
{
public:
    ~TestViewerVendrix() override;
    bool prepare() override;
};

class TestViewerFromScript : public RemoteViewerFromScript
{
public:
    ~TestViewerFromScript() override;
    bool prepare() override;
};

class TestViewerWSP : public RemoteViewerWSP
{
public:
    ~TestViewerWSP() override;
    bool prepare() override;
};

// Puts itself in place of the real viewer factory while it lives; counts what it created and
// keeps the records of every prepare() since.
class TestViewerFactory : public RemoteViewerFactory
{
public:
    TestViewerFactory();
    ~TestViewerFactory() override;

    RemoteViewerSelvarineSPICE *
    createSelvarineSPICE(const SelvarineRestApi_4_0_0_connectionInfo &info,
                         const QString &apiVersion) override;
    RemoteViewerSelvarineRDP *createSelvarineRDP(const SelvarineRestApi_4_0_0_connectionInfo &info,
                                                 const QString &apiVersion) override;
    RemoteViewerVendrix *createVendrix(const SelvarineRestApi_4_0_0_connectionInfo &info,
                                       const QString &apiVersion) override;
    RemoteViewerFromScript *createFromScript(const QString &name, const QByteArray &data) override;
    RemoteViewerWSP *createWSP() override;

    // The class names of the viewers created so far, in order.
    static QStringList created();
    static QList<TestViewerRecord> prepared();
    // How many test viewers were destroyed.
    static int destroyedCount();
    // Makes the next prepare() of any test viewer fail (as a file that cannot be written).
    static void setFailPrepare(bool fail);
    static void clear();

    // The fields of any viewer as a test viewer records them.
    static QVariantMap fieldsOf(const RemoteViewer *viewer);
};

#endif // TESTVIEWERS_H
