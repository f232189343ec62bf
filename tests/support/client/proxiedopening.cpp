/*
 * Opens a desktop session that can only be reached through a websocket proxy, and tracks the
 * viewer process that results. ProxiedDesktops::start() comes first: it brings up the desktops and
 * the display and sets the environment the viewers inherit. open() then starts the proxy, fills in
 * the broker's replies, runs the connection and reads the process id from the client's log.
 * close() and the destructor work from that id, so they do nothing to processes when no program
 * was started.
 */
#include "proxiedopening.h"

#include "brokerprofile.h"
#include "networkrequest.h"
#include "processtree.h"
#include "selvarinerestapi.h"
#include "selvarinerestapi_4_0_0_connectioninfo.h"
#include "server.h"
#include "serverauth.h"
#include "serverconnection.h"
#include "testwsproxy.h"
#include "viewerfixtures.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>

const QString ProxiedOpening::SessionPassword = QStringLiteral("canary-pw-5c1e");
// open() plants this one as the SPICE connection password, the ticket in the proxy's URL and the
// cookie in the session agent's reply.
const QString ProxiedOpening::SpicePassword = QStringLiteral("canary-spice-0b7d");
const QString ProxiedOpening::ProxyTicket = QStringLiteral("canary-ticket-ws-3e71");
const QString ProxiedOpening::AgentCookie = QStringLiteral("canary-cookie-ws-8a24");

namespace {

// An address of the documentation range: no machine answers it.
const QString UnreachableHost = QStringLiteral("192.0.2.10");

// Reads the link to the executable, so a script shows up under its interpreter's name. Empty when
// the process is gone.
QString programOf(qint64 pid)
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName();
}

// A process that ended is gone from /proc or a zombie without a command line.
bool isRunning(qint64 pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    // The content has to be read, since files in /proc report a size of 0 even when they hold
    // text.
    return cmdline.open(QIODevice::ReadOnly) && !cmdline.readAll().isEmpty();
}

} // namespace

QStringList ProxiedOpening::secrets()
{
    return {SessionPassword, SpicePassword, ProxyTicket, AgentCookie};
}

ProxiedOpening::ProxiedOpening(const Road &road, quint16 desktopPort)
    : road(road)
    , desktopPort(desktopPort)
    , websockify(road.mode)
{
}

// Lets the viewer end by itself for up to ten seconds before killing what is left.
ProxiedOpening::~ProxiedOpening()
{
    if (startedPid > 0 && isRunning(startedPid)) {
        close(10000);
        // Descendants go before their parent: once the parent is dead they are handed to another
        // process and could no longer be found from its id.
        for (qint64 pid : descendantsOf(startedPid))
            ::kill(pid_t(pid), SIGKILL);
        ::kill(pid_t(startedPid), SIGKILL);
    }
    harness.reset();
    // The switch is global, so leaving it on would make later connections in this process accept
    // any certificate.
    NetworkRequest::setGlobalIgnoreSslErrors(false);
}

// Stops at the first failure, returns false and leaves the reason in errorString(). `prepare` runs
// after the default replies are set and before the connection starts, so it can replace any of
// them.
bool ProxiedOpening::open(const std::function<void(ConnectFixture &)> &prepare)
{
    // Started first because its URL goes into the connection info further down.
    if (!websockify.start(desktopPort))
        return fail(websockify.errorString());
    // the user's choice to accept any certificate is what lets the self-signed proxy in
    NetworkRequest::setGlobalIgnoreSslErrors(road.mode == WebsockifyProxy::Tls);

    harness = std::make_unique<ConnectFixture>(QStringLiteral("7.0"));
    if (!harness->error().isEmpty())
        return fail(harness->error());
    harness->useRealViewers();
    harness->server->getConnection()->setAuth(
        ServerAuth(1, "corp", "Corp", "InternalDBAuth", "CORP"));
    const WorkplaceTransport transport(QStringLiteral("tr-1"), QStringLiteral("Desk"),
                                       road.workplaceTransport);
    harness->setWorkplace({transport});

    SelvarineRestApi_4_0_0_connectionInfo info =
        ViewerFixtures::connectionInfo(road.replyTransport);
    info.host = UnreachableHost;
    info.port = road.rdp ? QStringLiteral("3389") : QStringLiteral("5900");
    info.transportParams.address = info.host + QLatin1Char(':') + info.port;
    info.transportParams.domain.clear();
    // the shadow server checks the session's own password
    info.transportParams.password.clear();
    info.reconnectToken.clear();
    // The ticket travels in the query of the URL, so it is part of the proxy address the client
    // receives.
    info.proxy = websockify.url(QStringLiteral("/ws?ticket=") + ProxyTicket).toString();
    // a terminal session comes from one of the providers the client serves
    if (road.replyTransport == QLatin1String("TerminalTransport"))
        info.transportParams.provider_type = QStringLiteral("rds");
    if (road.rdp) {
        // the session agent's cookie goes to the own RDP viewer as its correlation id
        if (!sessionAgent.start())
            return fail(sessionAgent.errorString());
        sessionAgent.answer(
            "/ssa",
            TestReply::json(QStringLiteral(R"({"cookie":"%1"})").arg(AgentCookie).toUtf8()));
        sessionAgent.describeIn(info);
    } else {
        info.transportParams.connectionPassword = SpicePassword;
        info.transportParams.tlsPort = road.tlsPort;
    }
    harness->answerOpeningRoad(info);
    // the pre-connection names the workplace's own protocol, which chooses the viewer
    const QJsonObject preconnection{{QStringLiteral("protocol"), road.workplaceTransport},
                                    {QStringLiteral("suid"), QStringLiteral("gusid-1")},
                                    {QStringLiteral("uizr"), QStringLiteral("ursi-1")}};
    harness->profile->answer(SelvarineRestApi::PreconnectionInfo,
                             TestReply::json(QJsonDocument(preconnection).toJson()));
    if (prepare)
        prepare(*harness);
    // a log the caller kept from an earlier opening already names that opening's program
    const QString startedMark = QStringLiteral("STARTED [PID:");
    // Counted after `prepare`, just before the start. With two older lines in the log, mid(2)
    // later leaves only those of this opening.
    const int startedBefore = harness->log->linesContaining(startedMark).size();

    if (!harness->start(transport) || !harness->waitForFinished(30000))
        return fail(QStringLiteral("the connection did not end:\n")
                    + harness->log->lines().join(QLatin1Char('\n')));
    if (harness->result() != 1)
        return fail(QStringLiteral("the connection ended with %1:\n%2")
                        .arg(harness->result())
                        .arg(harness->log->lines().join(QLatin1Char('\n'))));
    const QStringList lines = harness->log->linesContaining(startedMark).mid(startedBefore);
    // Exactly one is required, as close() and the destructor can follow only a single process
    // tree.
    if (lines.size() != 1)
        return fail(QStringLiteral("not one program started:\n")
                    + harness->log->lines().join(QLatin1Char('\n')));
    started = lines.first();
    // "STARTED [PID:4242]" gives 4242. Without a match the captured text is empty and converts to
    // 0, which the check below rejects.
    startedPid = QRegularExpression(QStringLiteral("STARTED \\[PID:(\\d+)\\]"))
                     .match(started)
                     .captured(1)
                     .toLongLong();
    if (startedPid <= 0)
        return fail(QStringLiteral("no process in: ") + started);
    return true;
}

QString ProxiedOpening::errorString() const
{
    return error;
}

// The fixture exists only once open() has got past starting the proxy; before that there is
// nothing to refer to.
ConnectFixture &ProxiedOpening::fixture()
{
    return *harness;
}

WebsockifyProxy &ProxiedOpening::proxy()
{
    return websockify;
}

Agent &ProxiedOpening::agent()
{
    return sessionAgent;
}

qint64 ProxiedOpening::pid() const
{
    return startedPid;
}

// Looked up anew at each call, so it turns empty once the process has ended.
QString ProxiedOpening::program() const
{
    return startedPid > 0 ? programOf(startedPid) : QString();
}

QString ProxiedOpening::startedLine() const
{
    return started;
}

// Sends SIGTERM only to the viewers below the started process, then waits for the started process
// itself to end. True at once when nothing was started, false when it still runs after the
// timeout.
bool ProxiedOpening::close(int timeoutMs)
{
    if (startedPid <= 0)
        return true;
    for (qint64 child : descendantsOf(startedPid)) {
        const QString name = programOf(child);
        if (name == QLatin1String("xfreerdp") || name == QLatin1String("remote-viewer"))
            ::kill(pid_t(child), SIGTERM);
    }
    return QTest::qWaitFor([this] { return !isRunning(startedPid); }, timeoutMs);
}

// Returns false so that a caller can store the message and leave in one statement.
bool ProxiedOpening::fail(const QString &message)
{
    error = message;
    return false;
}

// Returns an empty text on success, otherwise the reason. Programs are checked before anything is
// started, so a missing one leaves no server running.
QString ProxiedDesktops::start(const QString &viewerProgram, const QString &proxyProgram,
                               const QList<NeededProgram> &needed)
{
    const QString missing =
        missingPrograms({ShadowRdpServer::missingPrograms(), QemuSpiceServer::missingPrograms(),
                         WebsockifyProxy::missingPrograms()},
                        QList<NeededProgram>{{"remote-viewer", "virt-viewer"}} + needed);
    if (!missing.isEmpty())
        return QStringLiteral("this test needs programs that are missing: ") + missing;
    if (!tmp.isValid() || !settings.isValid())
        return QStringLiteral("cannot make a temporary folder and settings file");
    // Set before the servers start, because a child process gets a copy of the environment as it
    // is at that moment.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    TestWsProxy::clearProxyEnvironment();
    if (!rdp.start())
        return rdp.errorString();
    if (!spice.start())
        return spice.errorString();
    if (!screen.start(QStringLiteral("1024x768x24")))
        return QStringLiteral("cannot start Xvfb for the viewers");
    // Only possible now, since the display's name is taken from the running Xvfb.
    qputenv("DISPLAY", screen.name().toLocal8Bit());
    // Put in front, so programs in these two folders win over others of the same name; the
    // viewer's folder is searched before the proxy's.
    qputenv("PATH", QFile::encodeName(QFileInfo(viewerProgram).absolutePath()) + ':'
                        + QFile::encodeName(QFileInfo(proxyProgram).absolutePath()) + ':'
                        + qgetenv("PATH"));
    return QString();
}

// Stops in the reverse order of start(). The environment variables set there keep their values.
void ProxiedDesktops::stop()
{
    screen.stop();
    spice.stop();
    rdp.stop();
}
