#ifndef PROXIEDOPENING_H
#define PROXIEDOPENING_H

#include "agent.h"
#include "connectfixture.h"
#include "loopbackdesktops.h"
#include "missingprograms.h"
#include "qemuspiceserver.h"
#include "settingsfile.h"
#include "websockifyproxy.h"

#include <QTemporaryDir>

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// One workplace opened through the whole connection road behind the broker's WebSocket proxy:
// websockify (ws:// or wss://, the ticket in the address's query) in front of a loopback
// desktop, the workplace's own address one that no machine answers, the real viewer factory, and
// the session agent's cookie for an RDP workplace. The client's programs come from PATH and
// DISPLAY as the test sets them; the started program and what it started end with the object.
//
//   ProxiedOpening opening({"WSTRDPTransport", "WSTRDPTransport", true, WebsockifyProxy::Tls},
//                          rdpServer.port());
//   QVERIFY2(opening.open(), qPrintable(opening.errorString()));
//   QCOMPARE(opening.program(), QString("Selvarine Viewer"));
//   ... wait for the desktop ...
//   QVERIFY(opening.close(30000));
class ProxiedOpening
{
public:
    // the secrets of the road, each unique
    static const QString SessionPassword; // the fixture's login, which the RDP desktop checks
    static const QString SpicePassword;
    static const QString ProxyTicket;
    static const QString AgentCookie;
    static QStringList secrets();

    struct Road
    {
        QString workplaceTransport; // chooses the viewer
        QString replyTransport;     // of the connection information: chooses the local proxy
        bool rdp = true;            // the desktop behind the proxy: RDP, or else SPICE
        WebsockifyProxy::Mode mode = WebsockifyProxy::Plain;
        // a SPICE desktop's TLS port beside its plain one, which the proxy does not lead to
        int tlsPort = -1;
    };

    ProxiedOpening(const Road &road, quint16 desktopPort);
    ~ProxiedOpening();

    // Runs the connection task to its end. `prepare` runs on the harness before the task starts.
    // False, with errorString(), unless the task succeeded and started one program.
    bool open(const std::function<void(ConnectFixture &)> &prepare = {});
    QString errorString() const;

    ConnectFixture &fixture();
    WebsockifyProxy &proxy();
    Agent &agent();
    // The started program: its process and its name ("Selvarine Viewer", "vdi-proxy"), and the
    // log's line that names it with its arguments.
    qint64 pid() const;
    QString program() const;
    QString startedLine() const;
    // Closes the desktop programs below the started one as a user closes their windows; true
    // once the started program has ended.
    bool close(int timeoutMs);

private:
    bool fail(const QString &message);

    Road road;
    quint16 desktopPort;
    WebsockifyProxy websockify;
    Agent sessionAgent{false};
    std::unique_ptr<ConnectFixture> harness;
    qint64 startedPid = 0;
    QString started;
    QString error;
};

// What a test case of proxied openings sets up once: the RDP desktop that takes the fixture's
// login, the SPICE desktop with its password, the private display the viewers show on, a
// temporary folder and settings file of its own, and no proxy of the test machine. The client
// starts its programs with the test's environment, so start() points DISPLAY at the display and
// puts the folders of the built own viewer and local proxy first on PATH.
//
//   ProxiedDesktops desktops; // a member of the test case
//   const QString failure = desktops.start(SLVN_VIEWER_PROGRAM, SLVN_PROXY_PROGRAM);
//   if (!failure.isEmpty())
//       QFAIL(qPrintable(failure));
class ProxiedDesktops
{
public:
    // Empty once everything runs; else what is missing or did not start. `needed` names the
    // programs the test starts besides the desktops, websockify and remote-viewer.
    QString start(const QString &viewerProgram, const QString &proxyProgram,
                  const QList<NeededProgram> &needed = {});
    void stop();

    ShadowRdpServer rdp{QStringLiteral("alice"), ProxiedOpening::SessionPassword};
    QemuSpiceServer spice{ProxiedOpening::SpicePassword};
    PrivateDisplay screen;

private:
    QTemporaryDir tmp;
    SettingsFile settings;
};

#endif // PROXIEDOPENING_H
