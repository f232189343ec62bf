/*
 * Runs the middle part of a workplace connection, from the request for the connection information
 * or the script up to the launch, and examines the viewers as they stand there. ViewerRoad starts
 * the task with a chosen list of steps and prepared private fields; at the first step named in
 * LaterSteps it copies the state into a Stop and terminates the task. A test builds a fixture,
 * fake programs and broker replies, starts the road, answers the dialogs it expects and waits for
 * the end. It then compares the Stop, the log, the broker's requests and the recorded program
 * runs.
 */
#include "brokerpacking.h"
#include "connectfixture.h"
#include "dialogdriver.h"
#include "executablefinder.h"
#include "fakeviewers.h"
#include "remoteviewerconnectioninfo.h"
#include "selvarinerestapi_4_0_0_connectioninfo.h"
#include "selvarinerestapi_4_1_0_preconnectioninfo.h"
#include "selvarinerestapi_4_3_1_auth_settings.h"
#include "server.h"
#include "serverauthsamples.h"
#include "serverconnection.h"
#include "settingsfile.h"
#include "taskworkplaceconnect.h"
#include "taskworkplaceconnect_p.h"
#include "testviewers.h"
#include "transportscript.h"
#include "versionnumber.h"
#include "workerthreads.h"
#include "workplace.h"

#include <QDialogButtonBox>
#include <QHostInfo>
#include <QJsonDocument>
#include <QThread>
#include <QtTest>

#include <functional>

#include <sys/stat.h>

using TWC = TaskWorkplaceConnect;

namespace {

// The steps of the road after the viewers' share; a run stops at the first one it reaches.
const QList<int> LaterSteps{TWC::SSA, TWC::SSO, TWC::ShowPasswordDialog, TWC::RequestReconnect,
                            TWC::OpenViewer};
// The steps the road runs through the viewers' share on each road.
const QList<int> InfoRoad{TWC::RequestConnectionInfo, TWC::FindExecutable, TWC::SSA, TWC::SSO,
                          TWC::RequestReconnect,      TWC::OpenViewer};
// SSA and SSO are listed although a script names no agent: transportScript() checks that the task
// drops both by itself and goes straight to OpenViewer.
const QList<int> ScriptRoad{TWC::RequestTransportData,
                            TWC::ParseTransportData,
                            TWC::FindExecutable,
                            TWC::SSA,
                            TWC::SSO,
                            TWC::OpenViewer};

// The fakes are installed under these names, and the client's "Find [...]" log lines are compared
// with them.
const QString OwnViewer = QStringLiteral("Selvarine Viewer");
const QString ProxyProgram = QStringLiteral("vdi-proxy");
const QString StreamingProgram = QStringLiteral("vendrix-client");
const QString SessionPassword = QStringLiteral("canary-pw-5c1e");
// A regular expression, since the API version and the end of the path vary. It serves both the
// broker's route and the count of requests, so the two cannot drift apart.
const QString ConnectionInfoPath = QStringLiteral("/vdi/api/client/v[^/]+/connectionInfo/.*");

// Tells the viewers apart by their class and not by a field, so the subclasses of the test factory
// are recognised as well. A null or unknown viewer gives "?", which no test expects and which
// therefore shows up as a mismatch.
QString kindOf(const RemoteViewer *viewer)
{
    if (dynamic_cast<const RemoteViewerSelvarineRDP *>(viewer))
        return QStringLiteral("RDP");
    if (dynamic_cast<const RemoteViewerSelvarineSPICE *>(viewer))
        return QStringLiteral("SPICE");
    if (dynamic_cast<const RemoteViewerVendrix *>(viewer))
        return QStringLiteral("Vendrix");
    if (dynamic_cast<const RemoteViewerFromScript *>(viewer))
        return QStringLiteral("FromScript");
    if (dynamic_cast<const RemoteViewerWSP *>(viewer))
        return QStringLiteral("WSP");
    return QStringLiteral("?");
}

// A viewer as the road left it.
struct ViewerState
{
    QString kind;
    // The viewer's members by name, as the test factory reads them.
    QVariantMap fields;
    // its own copy of the connection information, when it keeps one
    bool hasInfo = false;
    SelvarineRestApi_4_0_0_connectionInfo info;
    // The connection file out of a transport script.
    QByteArray fileData;

    // An unknown name gives an empty string, just as an empty field does.
    QString field(const char *name) const { return fields.value(QLatin1String(name)).toString(); }
};

// Takes copies of everything the tests read. The viewers belong to the task, and the task is
// terminated right after the copy, so a pointer kept in a Stop could not be relied on. The viewer
// must not be null, as its file data is read without a check.
ViewerState stateOf(const RemoteViewer *viewer)
{
    ViewerState state;
    state.kind = kindOf(viewer);
    state.fields = TestViewerFactory::fieldsOf(viewer);
    // Viewers of other classes keep no connection information; for them hasInfo stays false and
    // info stays at its defaults.
    if (auto *withInfo = dynamic_cast<const RemoteViewerConnectionInfo *>(viewer)) {
        state.hasInfo = true;
        state.info = withInfo->connectionInfo;
    }
    state.fileData = viewer->fileData;
    return state;
}

// Keeps the order of the list, as kindsOf() does, so the tests can compare whole lists of kinds.
QList<ViewerState> statesOf(const QList<RemoteViewer *> &viewers)
{
    QList<ViewerState> states;
    for (const RemoteViewer *viewer : viewers)
        states.append(stateOf(viewer));
    return states;
}

QStringList kindsOf(const QList<ViewerState> &states)
{
    QStringList kinds;
    for (const ViewerState &state : states)
        kinds.append(state.kind);
    return kinds;
}

// What the task held when it reached the first later step.
struct Stop
{
    // Stays false when the task ended before any later step, for instance after an error box;
    // everything below then holds only defaults. Tests check this before they read the rest.
    bool reached = false;
    int step = -1;
    // the stop step and those after it
    QList<int> left;
    // The search works on three lists: viewers still queued, those whose program was found and
    // those whose program was not. After a complete search the first one is empty.
    QList<ViewerState> viewers;
    QList<ViewerState> found;
    QList<ViewerState> missing;
    bool hasProxy = false;
    ViewerState proxy;
    bool ssoEnabled = false;
    bool timeZoneRedirection = false;
    QString gusid;
    QString ursi;
    bool heartbeatRunning = false;
    bool hasConnectionInfo = false;
    SelvarineRestApi_4_0_0_connectionInfo connectionInfo;

    QStringList leftNames() const { return ConnectFixture::stepNames(left); }
};

// Has to be called while the task announces the step, as it reads the task's private data
// directly. Viewers and connection information are copied by value so that they outlast the task.
Stop capture(TaskWorkplaceConnectPrivate *d, int step, const QList<int> &remaining)
{
    Stop stop;
    stop.reached = true;
    stop.step = step;
    // The task's remaining steps no longer hold the announced one, so it is put in front: a stop
    // at SSA with OpenViewer remaining gives SSA, OpenViewer.
    stop.left = QList<int>{step} + remaining;
    stop.viewers = statesOf(d->viewers);
    stop.found = statesOf(d->foundViewers);
    stop.missing = statesOf(d->missingViewers);
    // The road creates a proxy viewer only for some connections, and the pointer is null for the
    // others.
    stop.hasProxy = d->proxyViewer != nullptr;
    if (d->proxyViewer)
        stop.proxy = stateOf(d->proxyViewer);
    stop.ssoEnabled = d->ssoEnabled;
    stop.timeZoneRedirection = d->timeZoneRedirection;
    stop.gusid = d->gusid;
    stop.ursi = d->ursi;
    // A heartbeat that was not made, or is gone already, counts as not running.
    stop.heartbeatRunning = d->heartbeatTask && d->heartbeatTask->isRunning();
    stop.hasConnectionInfo = d->connectionInfo != nullptr;
    if (d->connectionInfo)
        stop.connectionInfo = *d->connectionInfo;
    return stop;
}

// Starts the task at the viewers' steps with the fields the earlier steps would have set, and
// ends it at the first later step, keeping what the viewers looked like there.
class ViewerRoad
{
public:
    using Prepare = std::function<void(TaskWorkplaceConnectPrivate *)>;

    // The handler in start() writes into this object, so the object has to live until the task has
    // finished; the tests wait on the fixture before they leave.
    explicit ViewerRoad(ConnectFixture &fixture)
        : fixture(fixture)
    {
    }

    TaskWorkplaceConnect *startList(const WorkplaceTransport &transport, const QList<int> &steps,
                                    const Prepare &prepare = Prepare())
    {
        auto *task =
            new TaskWorkplaceConnect(TaskWorkplaceConnect::Params{fixture.workplace(), transport});
        // The ticket and the scrambler are what the enable would have brought; the steps given
        // here begin after it. prepare runs last, so a test can replace these values.
        return start(task, steps, [prepare](TaskWorkplaceConnectPrivate *d) {
            d->ticket = QStringLiteral("tk-1");
            d->scrambler = QStringLiteral("sc-1");
            if (prepare)
                prepare(d);
        });
    }

    // From a workplace URL: no server, workplace or session; the broker's version as the URL
    // negotiated it.
    TaskWorkplaceConnect *startUrl(const QString &transportType, const QList<int> &steps,
                                   const Prepare &prepare = Prepare())
    {
        // The same version goes into the URL's parameters and into both version fields below, as
        // if it had been negotiated.
        const QString version = fixture.profile->version();
        auto *task = new TaskWorkplaceConnect(fixture.urlParams({version}));
        return start(task, steps,
                     [prepare, version, transportType](TaskWorkplaceConnectPrivate *d) {
                         // The list road gets these values from the session and the chosen
                         // transport. Here they are set by hand; handOver() later expects the 3
                         // attempts in the viewer.
                         d->serverVersion = version;
                         d->urlApiVersion = version;
                         d->transportType = transportType;
                         d->reconnectionAttempts = 3;
                         if (prepare)
                             prepare(d);
                     });
    }

    // Both handlers are connected before the fixture runs the task, so the first signal is not
    // missed. They use the task as their context object and go away with it.
    TaskWorkplaceConnect *start(TaskWorkplaceConnect *task, const QList<int> &steps,
                                const Prepare &prepare)
    {
        TaskWorkplaceConnectPrivate *d = TaskWorkplaceConnectPrivate::get(task);
        // without steps the task runs its own road from the start
        QObject::connect(task, &Task::starting, task, [task, d, steps, prepare] {
            // Done when the task announces its start and not before it runs, so that the test's
            // steps and fields come after whatever the task set up until then.
            if (!steps.isEmpty())
                task->setSteps(steps);
            if (prepare)
                prepare(d);
        });
        QObject::connect(task, &Task::stepStarting, task, [this, task, d](int step) {
            // Counted ahead of the check for a stop. The step is announced once for each
            // candidate, so the number tells how many viewers were looked for.
            if (step == TWC::FindExecutable)
                ++searches;
            // Only the first later step is kept: another announcement after the stop must not
            // overwrite the copy.
            if (stop.reached || !LaterSteps.contains(step))
                return;
            stop = capture(d, step, task->getSteps());
            // Ends the task while the step is only announced. The copy has to be made before this
            // line.
            task->terminate(Task::Unknown);
        });
        return fixture.run(task);
    }

    ConnectFixture &fixture;
    Stop stop;
    // How often FindExecutable was announced. A 0 shows that the road failed before the search
    // began.
    int searches = 0;
};

// The broker's connection information with a value in every field a test reads.
SelvarineRestApi_4_0_0_connectionInfo sampleInfo(const QString &transport)
{
    // Each source has a value of its own, so a test can tell where a field came from: "bob" and
    // "broker-pw" against the session's "alice" and its password, "BROKER-DOM" in the transport
    // parameters against "CI-DOM" in the authentication part, "gusid-2" against the session's
    // "gusid-1".
    SelvarineRestApi_4_0_0_connectionInfo info;
    info.host = QStringLiteral("10.0.0.7");
    info.port = QStringLiteral("3389");
    info.transport = transport;
    info.transportParams.address = QStringLiteral("10.0.0.7:3389");
    info.transportParams.username = QStringLiteral("bob");
    info.transportParams.password = QStringLiteral("broker-pw");
    info.transportParams.domain = QStringLiteral("BROKER-DOM");
    // The streaming client's connection is refused without this; connectionInfoRefused() clears it
    // for one row.
    info.transportParams.configFile = QStringLiteral("[stream]\nhost=10.0.0.7\n");
    info.suid = QStringLiteral("gusid-2");
    info.uizr = QStringLiteral("ursi-7");
    info.auth.domain_name = QStringLiteral("CI-DOM");
    info.service.id = QStringLiteral("svc-9");
    info.service.name = QStringLiteral("Remote desk");
    info.service.help_url = QStringLiteral("https://help.example/remote");
    info.transport_data.uuid = QStringLiteral("tr-uuid-3");
    info.transport_data.name = QStringLiteral("Remote RDP");
    info.user.name = QStringLiteral("carol");
    return info;
}

TestReply infoReply(const SelvarineRestApi_4_0_0_connectionInfo &info)
{
    return TestReply::json(QJsonDocument(info.toJson()).toJson(QJsonDocument::Compact));
}

// The replies are given in the order of the list, one for each request, so a failure followed by
// an answer is written as two entries. Has to be called before the road reaches the request.
void answerConnectionInfo(ConnectFixture &fixture, const QList<TestReply> &replies)
{
    TestRoute route;
    route.method = "GET";
    route.path = ConnectionInfoPath;
    route.pattern = true;
    route.replies = replies;
    fixture.broker.addRoute(route);
}

QList<TestRequest> connectionInfoRequests(const ConnectFixture &fixture)
{
    QList<TestRequest> found;
    // The slash in front of "connectionInfo" keeps the requests for the pre-connection information
    // out of the result, although their name ends in the same word.
    const QRegularExpression path(QRegularExpression::anchoredPattern(ConnectionInfoPath));
    for (const TestRequest &request : fixture.broker.requests()) {
        if (path.match(QString::fromLatin1(request.path)).hasMatch())
            found.append(request);
    }
    return found;
}

// A policy carries its type as a name and its value as text, so a test can send a value with
// blanks around it.
SelvarineRestApi_4_3_0_policies policy(SelvarineRestApi_4_3_0_policies::Type type,
                                       const QString &value)
{
    SelvarineRestApi_4_3_0_policies entry;
    entry.type = SelvarineRestApi_4_3_0_policies::getTypeName(type);
    entry.value = value;
    return entry;
}

// The programs a connection may look for, answering the version query as the own viewer does.
bool installPrograms(FakeViewers &programs, const QByteArray &ownVersion = "7.0.3\n")
{
    // Stops at the first failure; true means that all three are on PATH and the own viewer
    // answers. The default "7.0.3" passes the client's demand for at least 7.0.
    return !programs.install(OwnViewer).isEmpty() && !programs.install(ProxyProgram).isEmpty()
           && !programs.install(StreamingProgram).isEmpty()
           && programs.setVersionOutput(OwnViewer, ownVersion);
}

// The text is wrapped as it is, so the tests can also send a result that cannot be unpacked.
TestReply scriptReply(const QString &packed)
{
    return TestReply::json(QJsonDocument(QJsonObject{{QStringLiteral("result"), packed}})
                               .toJson(QJsonDocument::Compact));
}

// A broker of 6.1 on the road before the viewers: the enable, the pre-connection information
// with the broker's protocol and, for a workplace URL, the client settings.
void answerRoad(ConnectFixture &fixture, const QString &protocol)
{
    // Only the plain enable is answered: the tests that call this use a broker of 6.1, which does
    // not enable asynchronously.
    fixture.profile->answer(SelvarineRestApi::Enable,
                            TestReply::json(R"({"ticket":"T","scrambler":"S"})"));
    const QJsonObject preconnection{{QStringLiteral("protocol"), protocol},
                                    {QStringLiteral("suid"), QStringLiteral("gusid-1")},
                                    {QStringLiteral("uizr"), QStringLiteral("ursi-1")}};
    fixture.profile->answer(SelvarineRestApi::PreconnectionInfo,
                            TestReply::json(QJsonDocument(preconnection).toJson()));
    SelvarineRestApi_4_3_1_auth_settings settings;
    settings.clientReconnectionAttempts = 3;
    fixture.profile->answer(
        SelvarineRestApi::AuthSettings,
        TestReply::json(QJsonDocument(settings.toJson()).toJson(QJsonDocument::Compact)));
}

// Which of the calls after the enable reached the broker, in order.
QStringList roadCalls(const ConnectFixture &fixture)
{
    // The fragments keep their leading slash, as "/preconnectionInfo/" would otherwise match
    // "connectionInfo/" too and be listed twice.
    static const QList<QPair<QByteArray, QString>> calls{
        {"/preconnectionInfo/", QStringLiteral("preconnectionInfo")},
        {"/component_info/", QStringLiteral("component_info")},
        {"/connectionInfo/", QStringLiteral("connectionInfo")},
    };
    QStringList result;
    for (const TestRequest &request : fixture.broker.requests()) {
        for (const auto &call : calls) {
            if (request.path.contains(call.first))
                result.append(call.second);
        }
        // The request for the transport script goes to this path itself, so the whole path is
        // compared; a search for "/vdi" would match the API requests as well.
        if (request.path == "/vdi")
            result.append(QStringLiteral("transportData"));
    }
    return result;
}

// The environment variables a test changes, restored when it ends.
class EnvironmentGuard
{
public:
    // Create it before the variables are changed. The destructor puts the values back, also when a
    // failed check returns from the test early.
    explicit EnvironmentGuard(const QList<QByteArray> &names)
    {
        for (const QByteArray &name : names)
            saved.append(
                {name, qEnvironmentVariableIsSet(name.constData()), qgetenv(name.constData())});
    }
    ~EnvironmentGuard()
    {
        for (const Saved &entry : qAsConst(saved)) {
            if (entry.set)
                qputenv(entry.name.constData(), entry.value);
            else
                qunsetenv(entry.name.constData());
        }
    }

private:
    struct Saved
    {
        QByteArray name;
        // Tells a variable that was not set from one that was set to nothing. qgetenv() reads both
        // as empty, but only the first may be removed again.
        bool set;
        QByteArray value;
    };
    QList<Saved> saved;
};

} // namespace

// The connection information, the transport script and the viewer search of the workplace
// connection, from the connection-information or script request up to the step that opens the
// viewer. The external programs are the fake viewer under their names, first on PATH.
class TestWorkplaceConnectViewers : public QObject
{
    Q_OBJECT

private slots:
    void credentials_data();
    void credentials();
    void handOver_data();
    void handOver();
    void stepPruning_data();
    void stepPruning();
    void connectionInfoRefused_data();
    void connectionInfoRefused();
    void connectionInfoRetry();
    void proxyViewer_data();
    void proxyViewer();
    void earlyOwnViewer_data();
    void earlyOwnViewer();
    void versionGate_data();
    void versionGate();
    void missingPrograms_data();
    void missingPrograms();
    void emptySearchList();
    void cancelDuringSearch();
    void transportScript_data();
    void transportScript();
    void transportDataRefused();
    void transportDataRetry();
    void versionGateRoad_data();
    void versionGateRoad();
    void heartbeatInFlight();
    void scriptRoad_data();
    void scriptRoad();
    void bareProgramName_data();
    void bareProgramName();
    void fileRunner_data();
    void fileRunner();
    void scriptInterpreter_data();
    void scriptInterpreter();
    void secretCanary();
};

// The columns up to environmentUser are the input, those from kind on the expected outcome. Mode 0
// starts from the workplace list, mode 1 from a workplace URL. "<unset>" as the environment's user
// and "<local>" as the domain are marks that credentials() replaces, since the first stands for a
// missing variable and the second depends on the machine.
void TestWorkplaceConnectViewers::credentials_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("auth");
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("workplaceApi");
    QTest::addColumn<QString>("replyUser");
    QTest::addColumn<QString>("replyPassword");
    QTest::addColumn<bool>("withPreconnection");
    QTest::addColumn<QString>("preconnectionDomain");
    QTest::addColumn<QString>("workplaceUser");
    QTest::addColumn<QString>("workplacePassword");
    QTest::addColumn<QString>("environmentUser");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QStringList>("warnings");

    const int password = ServerAuthSamples::Password;
    const QString local = QStringLiteral("<local>");
    // mode 0: the session's login and password, whatever the broker put there; the domain of
    // the session's authenticator ("example")
    QTest::newRow("list, password, RDP")
        << 0 << "6.1" << password << "RDPTransport"
        << ""
        << "bob"
        << "broker-pw" << false << ""
        << ""
        << ""
        << "env-user"
        << "RDP"
        << "alice" << SessionPassword << "example" << QStringList();
    // A smart card session has no password and nobody typed one. The broker's "broker-pw" still
    // does not count: the viewer gets the placeholder "quelmodi", and the log warns.
    QTest::newRow("list, smart card, VOKA")
        << 0 << "6.1" << int(ServerAuthSamples::Smartcard) << "VOKATransport"
        << ""
        << "bob"
        << "broker-pw" << false << ""
        << ""
        << ""
        << "env-user"
        << "SPICE"
        << "alice"
        << "quelmodi"
        << "example" << QStringList{"Failed to find password"};
    // A typed password takes the place of the one the session lacks, so there is no warning. The
    // domain differs from the rows above: for this transport "BROKER-DOM" stays although the
    // session has an authenticator.
    QTest::newRow("list, Kerberos, SLVN SPICE keeps the broker's domain")
        << 0 << "6.1" << int(ServerAuthSamples::Kerberos) << "SLVNSPICETransport"
        << ""
        << "bob"
        << "broker-pw" << false << ""
        << ""
        << "typed-pw"
        << "env-user"
        << "SPICE"
        << "alice"
        << "typed-pw"
        << "BROKER-DOM" << QStringList();
    // Here the broker sends no credentials at all, and the outcome is the same as for the smart
    // card: the session's user and the placeholder.
    QTest::newRow("list, web, RDP") << 0 << "7.0" << int(ServerAuthSamples::Web) << "RDPTransport"
                                    << ""
                                    << ""
                                    << "" << false << ""
                                    << ""
                                    << ""
                                    << "env-user"
                                    << "RDP"
                                    << "alice"
                                    << "quelmodi"
                                    << "example" << QStringList{"Failed to find password"};
    // The exception to the rule for mode 0: neither "alice" nor the session's password replaces
    // what the broker sent.
    QTest::newRow("list, streaming client: the broker's credentials untouched")
        << 0 << "6.1" << password << "VendrixDirectTransport"
        << ""
        << "bob"
        << "broker-pw" << false << ""
        << ""
        << ""
        << "env-user"
        << "Vendrix"
        << "bob"
        << "broker-pw"
        << "BROKER-DOM" << QStringList();
    // Differs from the first row only in the workplace's API version. credentials() also clears
    // the broker's domain here, so that the local domain has to come in.
    QTest::newRow("list, workplace API 4.3: the local domain")
        << 0 << "6.1" << password << "RDPTransport"
        << "4.3"
        << "bob"
        << "broker-pw" << false << ""
        << ""
        << ""
        << "env-user"
        << "RDP"
        << "alice" << SessionPassword << local << QStringList();
    // mode 1: the broker's values stay; the domain of the pre-connection information wins
    QTest::newRow("URL, broker's values stay") << 1 << "7.0" << 0 << "RDPTransport"
                                               << ""
                                               << "bob"
                                               << "broker-pw" << true << "PRE-DOM"
                                               << "typed-user"
                                               << "typed-pw"
                                               << "env-user"
                                               << "RDP"
                                               << "bob"
                                               << "broker-pw"
                                               << "PRE-DOM" << QStringList();
    // An empty domain still counts as an answer when the pre-connection information is there: it
    // replaces both "BROKER-DOM" and "CI-DOM". The next row leaves that information out, and
    // "CI-DOM" is used.
    QTest::newRow("URL, empty pre-connection domain replaces the broker's")
        << 1 << "6.1" << 0 << "RDPTransport"
        << ""
        << "bob"
        << "broker-pw" << true << ""
        << ""
        << ""
        << "env-user"
        << "RDP"
        << "bob"
        << "broker-pw"
        << "" << QStringList();
    QTest::newRow("URL, without pre-connection: the connection's domain")
        << 1 << "6.1" << 0 << "RDPTransport"
        << ""
        << "bob"
        << "broker-pw" << false << ""
        << ""
        << ""
        << "env-user"
        << "RDP"
        << "bob"
        << "broker-pw"
        << "CI-DOM" << QStringList();
    // The pre-connection information is present and names "PRE-DOM", yet with a broker of 5.0
    // neither it nor "CI-DOM" is used.
    QTest::newRow("URL below 6.1: the broker's domain") << 1 << "5.0" << 0 << "RDPTransport"
                                                        << ""
                                                        << "bob"
                                                        << "broker-pw" << true << "PRE-DOM"
                                                        << ""
                                                        << ""
                                                        << "env-user"
                                                        << "RDP"
                                                        << "bob"
                                                        << "broker-pw"
                                                        << "BROKER-DOM" << QStringList();
    // Typed values come in only where the broker sent none; in the first URL row they were there
    // too and lost. The next two rows take away the typed user and then the variable, which leads
    // to USER and at last to "nobody".
    QTest::newRow("URL, typed user and password") << 1 << "7.0" << 0 << "RDPTransport"
                                                  << ""
                                                  << ""
                                                  << "" << false << ""
                                                  << "typed-user"
                                                  << "typed-pw"
                                                  << "env-user"
                                                  << "RDP"
                                                  << "typed-user"
                                                  << "typed-pw"
                                                  << "CI-DOM" << QStringList();
    QTest::newRow("URL, user from the environment")
        << 1 << "7.0" << 0 << "VOKATransport"
        << ""
        << ""
        << "" << false << ""
        << ""
        << ""
        << "env-user"
        << "SPICE"
        << "env-user"
        << "quelmodi"
        << "CI-DOM" << QStringList{"Failed to find password"};
    QTest::newRow("URL, nobody and the placeholder")
        << 1 << "7.0" << 0 << "RDPTransport"
        << ""
        << ""
        << "" << false << ""
        << ""
        << ""
        << "<unset>"
        << "RDP"
        << "nobody"
        << "quelmodi"
        << "CI-DOM" << QStringList{"Failed to find username", "Failed to find password"};
}

// Looks at two copies of the connection information. The viewer's copy must hold the credentials
// chosen by the table's rules, while the task's stored copy must still hold what the broker sent.
// The log has to name each fallback that was used and no other.
void TestWorkplaceConnectViewers::credentials()
{
    QFETCH(int, mode);
    QFETCH(QString, version);
    QFETCH(int, auth);
    QFETCH(QString, transport);
    QFETCH(QString, workplaceApi);
    QFETCH(QString, replyUser);
    QFETCH(QString, replyPassword);
    QFETCH(bool, withPreconnection);
    QFETCH(QString, preconnectionDomain);
    QFETCH(QString, workplaceUser);
    QFETCH(QString, workplacePassword);
    QFETCH(QString, environmentUser);
    QFETCH(QString, kind);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, domain);
    QFETCH(QStringList, warnings);

    EnvironmentGuard environment({"USER", "USERNAME"});
    // Removed for every row, so that USER alone decides which name the environment offers.
    qunsetenv("USERNAME");
    if (environmentUser == QLatin1String("<unset>"))
        qunsetenv("USER");
    else
        qputenv("USER", environmentUser.toUtf8());
    // Works out what the machine would give. QHostInfo returns an empty name on a host without a
    // domain; the road is then expected to use "localdomain" and to warn, so the warning joins the
    // row's list.
    if (domain == QLatin1String("<local>")) {
        domain = QHostInfo::localDomainName();
        if (domain.isEmpty()) {
            domain = QStringLiteral("localdomain");
            warnings.append(QStringLiteral("Failed to find domain"));
        }
    }

    ConnectFixture fixture(version);
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    FakeViewers programs;
    QVERIFY2(programs.isValid(), qPrintable(programs.errorString()));
    QVERIFY(installPrograms(programs));

    SelvarineRestApi_4_0_0_connectionInfo info = sampleInfo(transport);
    info.transportParams.username = replyUser;
    info.transportParams.password = replyPassword;
    // the local domain stands in only for a domain that nothing else gave
    if (!workplaceApi.isEmpty())
        info.transportParams.domain.clear();
    // The reply is serialised here, so the changes to info have to come first. The object itself
    // is used again below for the expected domain of the stored copy.
    answerConnectionInfo(fixture, {infoReply(info)});

    const WorkplaceTransport workplaceTransport(QStringLiteral("tr-1"), QStringLiteral("Desk"),
                                                transport);
    ServerConnection *connection = fixture.server->getConnection();
    if (auth != ServerAuthSamples::None && auth != ServerAuthSamples::Password) {
        // these sessions hold no broker password
        connection->setPassword(QString());
        connection->setAuth(ServerAuthSamples::make(ServerAuthSamples::Kind(auth)));
    } else {
        connection->setAuth(ServerAuthSamples::make(ServerAuthSamples::Password));
    }
    fixture.setWorkplace({workplaceTransport}, workplaceApi);

    ViewerRoad road(fixture);
    // Captures the row's values by reference. That holds because the task runs while this function
    // waits for it further down.
    const auto prepare = [&](TaskWorkplaceConnectPrivate *d) {
        d->workplaceUser = workplaceUser;
        d->workplacePassword = workplacePassword;
        if (withPreconnection) {
            // Without this the pointer stays null, which is the case of the rows "without
            // pre-connection". An object with an empty domain is a different case.
            d->preconnectionInfo.reset(new SelvarineRestApi_4_1_0_preconnectionInfo);
            d->preconnectionInfo->connection_info.auth.domain_name = preconnectionDomain;
        }
    };
    if (mode == 0)
        road.startList(workplaceTransport, InfoRoad, prepare);
    else
        road.startUrl(transport, InfoRoad, prepare);
    QVERIFY(fixture.waitForFinished());
    QVERIFY2(road.stop.reached, qPrintable(fixture.openDialogs().join('\n')));

    QCOMPARE(connectionInfoRequests(fixture).size(), 1);
    QCOMPARE(kindsOf(road.stop.found), QStringList{kind});
    const ViewerState &viewer = road.stop.found.first();
    QVERIFY(viewer.hasInfo);
    QCOMPARE(viewer.info.transportParams.username, user);
    QCOMPARE(viewer.info.transportParams.password, password);
    QCOMPARE(viewer.info.transportParams.domain, domain);
    // the stored copy keeps what the broker sent
    QCOMPARE(road.stop.connectionInfo.transportParams.username, replyUser);
    QCOMPARE(road.stop.connectionInfo.transportParams.password, replyPassword);
    QCOMPARE(road.stop.connectionInfo.transportParams.domain, info.transportParams.domain);
    for (const QString &warning : qAsConst(warnings))
        QVERIFY2(!fixture.log->linesContaining(warning).isEmpty(), qPrintable(warning));
    // The opposite check: a warning the row does not list must be absent, so a needless fallback
    // is noticed even when the resulting value happens to be right.
    for (const char *warning :
         {"Failed to find username", "Failed to find password", "Failed to find domain"}) {
        if (!warnings.contains(QLatin1String(warning)))
            QVERIFY2(fixture.log->linesContaining(QLatin1String(warning)).isEmpty(), warning);
    }
}

// A row lists only the fields it is about, and handOver() compares just those. The server's URL,
// known only once the broker runs, is added there.
void TestWorkplaceConnectViewers::handOver_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("auth");
    QTest::addColumn<QVariantMap>("expected");

    QTest::newRow("list, smart card")
        << 0 << int(ServerAuthSamples::Smartcard)
        << QVariantMap{{"gusid", "gusid-1"},
                       {"ursi", "ursi-7"},
                       {"serverId", "srv-1"},
                       {"workplaceId", "w1"},
                       {"workplaceName", "Desk"},
                       {"connectedUser", "alice"},
                       {"password", ""},
                       {"transportId", "tr-1"},
                       {"transportName", "RDP"},
                       {"smartcardName", "Token 7"},
                       {"pin", "pin-4711"},
                       {"smartcardDriverPath", "/usr/lib/test-pkcs11.so"},
                       {"supportUrl", "https://help.example/desk"},
                       {"kerberosAuth", false},
                       {"serverName", "10.0.0.7"}};
    // Only what differs from the smart card: the Kerberos mark is set and the PIN is empty.
    QTest::newRow("list, Kerberos")
        << 0 << int(ServerAuthSamples::Kerberos)
        << QVariantMap{{"connectedUser", "alice"}, {"kerberosAuth", true}, {"pin", ""}};
    // There is no session, workplace or chosen transport to ask, so the broker's reply supplies
    // the identity: "svc-9", "carol" and "tr-uuid-3", and also "gusid-2", which the list road
    // would have ignored.
    QTest::newRow("URL") << 1 << 0
                         << QVariantMap{{"gusid", "gusid-2"},
                                        {"ursi", "ursi-7"},
                                        {"workplaceId", "svc-9"},
                                        {"workplaceName", "Remote desk"},
                                        {"connectedUser", "carol"},
                                        {"password", "typed-pw"},
                                        {"transportId", "tr-uuid-3"},
                                        {"transportName", "Remote RDP"},
                                        {"smartcardName", ""},
                                        {"pin", ""},
                                        {"supportUrl", "https://help.example/remote"},
                                        {"serverName", "10.0.0.7"},
                                        {"reconnectionAttempts", 3}};
}

// Checks what a found viewer knows about the connection, and that the two ways in take it from
// different sources: the session and the chosen workplace on the list road, the broker's reply and
// the typed password on the URL road.
void TestWorkplaceConnectViewers::handOver()
{
    QFETCH(int, mode);
    QFETCH(int, auth);
    QFETCH(QVariantMap, expected);

    ConnectFixture fixture(QStringLiteral("7.0"));
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    FakeViewers programs;
    QVERIFY2(programs.isValid(), qPrintable(programs.errorString()));
    QVERIFY(installPrograms(programs));
    answerConnectionInfo(fixture, {infoReply(sampleInfo(QStringLiteral("RDPTransport")))});

    ServerConnection *connection = fixture.server->getConnection();
    if (auth != 0) {
        connection->setAuth(ServerAuthSamples::make(ServerAuthSamples::Kind(auth)));
        connection->setPassword(QString());
    }
    if (auth == ServerAuthSamples::Smartcard) {
        connection->setSmartcardName(QStringLiteral("Token 7"));
        connection->setSmartcardPin(QStringLiteral("pin-4711"));
        connection->setSmartcardDriverPath(QStringLiteral("/usr/lib/test-pkcs11.so"));
    }
    // Differs from the 3 that startUrl() sets, so the viewer's value shows whether it came from
    // the server or from the URL.
    fixture.server->setReconnectionAttempts(7);

    ViewerRoad road(fixture);
    if (mode == 0)
        road.startList(fixture.transport(), InfoRoad);
    else
        road.startUrl(QStringLiteral("RDPTransport"), InfoRoad, [](TaskWorkplaceConnectPrivate *d) {
            d->workplacePassword = QStringLiteral("typed-pw");
        });
    QVERIFY(fixture.waitForFinished());
    QVERIFY(road.stop.reached);

    QCOMPARE(road.stop.found.size(), 1);
    const ViewerState &viewer = road.stop.found.first();
    if (mode == 0) {
        expected.insert(QStringLiteral("reconnectionAttempts"), 7);
        expected.insert(QStringLiteral("serverUrl"), fixture.server->getFullUrl().toString());
    } else {
        expected.insert(QStringLiteral("serverUrl"), fixture.profile->baseUrl().toString());
    }
    // The failing key is named with both values, since one loop covers all fields of a row.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(viewer.fields.value(it.key()) == it.value(),
                 qPrintable(QStringLiteral("%1: %2, expected %3")
                                .arg(it.key(), viewer.fields.value(it.key()).toString(),
                                     it.value().toString())));
    QVERIFY(!viewer.field("serverId").isEmpty());
    // the viewer's copy is the working copy: the broker's host, and the filled-in credentials
    QCOMPARE(viewer.info.host, QStringLiteral("10.0.0.7"));
    // The Kerberos row lists no GUSID and falls back to the session's "gusid-1".
    QCOMPARE(road.stop.gusid, expected.value("gusid", "gusid-1").toString());
    if (mode == 0) {
        // a differing GUSID keeps the session's, and the session keeps it too
        QCOMPARE(fixture.log
                     ->linesContaining(QStringLiteral(
                         "Another GUSID in connectionInfo old [gusid-1] new [gusid-2]"))
                     .size(),
                 1);
        QCOMPARE(connection->getGUSID(), QStringLiteral("gusid-1"));
    }
}

// Each row sets the parts of the reply that decide which steps are needed. left begins with the
// step where the road stopped; the request and the search are over by then and do not appear in
// it.
void TestWorkplaceConnectViewers::stepPruning_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("agentApi");
    QTest::addColumn<QString>("ssaApi");
    QTest::addColumn<QString>("ssaProxy");
    QTest::addColumn<QString>("ssoPolicy");
    QTest::addColumn<QString>("timeZonePolicy");
    QTest::addColumn<QString>("reconnectToken");
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<bool>("sso");
    QTest::addColumn<bool>("timeZone");
    QTest::addColumn<QString>("timeZoneLine");

    const QString agent = QStringLiteral("https://agent.example:8443");
    const QString rdp = QStringLiteral("RDPTransport");
    // single sign-on is not for the RDP transports; the own SPICE viewer's transport allows it
    const QString voka = QStringLiteral("VOKATransport");
    // Both policies are on, but they take effect only with an agent to send them to. Without one
    // nothing is enabled, and the log has no line about the time zone.
    QTest::newRow("nothing named: agent steps and reconnect go")
        << 0 << "7.0" << voka << ""
        << ""
        << ""
        << "1"
        << "1"
        << ""
        << "" << QStringList{"OpenViewer"} << false << false << "";
    // Single sign-on alone is enough to keep the SSO step.
    QTest::newRow("agent, SSO on")
        << 0 << "7.0" << voka << agent << ""
        << ""
        << "1"
        << "0"
        << ""
        << "" << QStringList{"SSO", "OpenViewer"} << true << false
        << "TimeZoneRedirectionPolicy found [0] disable Timezone redirection";
    // The step named SSO also serves the time zone: it stays here although single sign-on is off
    // for RDP. The policy's value " 1 " must be read as "1" with its blanks removed.
    QTest::newRow("agent on RDP, time zone on")
        << 0 << "7.0" << rdp << agent << ""
        << ""
        << "1"
        << " 1 "
        << ""
        << "" << QStringList{"SSO", "OpenViewer"} << false << true
        << "TimeZoneRedirectionPolicy found [1] enable Timezone redirection";
    QTest::newRow("agent, both off")
        << 0 << "7.0" << voka << agent << ""
        << ""
        << "0"
        << "0"
        << ""
        << "" << QStringList{"OpenViewer"} << false << false
        << "TimeZoneRedirectionPolicy found [0] disable Timezone redirection";
    // Neither policy is in the reply. The default 0 is used and the log says so, which sets this
    // row apart from the one above, where a 0 was sent.
    QTest::newRow("agent, time zone by default")
        << 0 << "7.0" << voka << agent << ""
        << ""
        << ""
        << ""
        << ""
        << "" << QStringList{"OpenViewer"} << false << false
        << "TimeZoneRedirectionPolicy not found, use default [0] disable Timezone redirection";
    // The reconnect request needs both a token and a proxy. Here both are present; the next row
    // has the token alone, and the step goes.
    QTest::newRow("SSA by its api, reconnect with token and proxy")
        << 0 << "7.0" << rdp << "" << agent << ""
        << ""
        << ""
        << "rt-1"
        << "wss://proxy.example/p" << QStringList{"SSA", "RequestReconnect", "OpenViewer"} << false
        << false << "";
    QTest::newRow("SSA by its proxy; a token without proxy")
        << 0 << "7.0" << rdp << ""
        << ""
        << "wss://proxy.example/a"
        << ""
        << ""
        << "rt-1"
        << "" << QStringList{"SSA", "OpenViewer"} << false << false << "";
    // The same reply as in the next row; only the broker's version decides whether a workplace URL
    // keeps the step.
    QTest::newRow("URL from 6.1 keeps SSA")
        << 1 << "6.1" << rdp << "" << agent << ""
        << ""
        << ""
        << ""
        << "" << QStringList{"SSA", "OpenViewer"} << false << false << "";
    QTest::newRow("URL below 6.1 drops SSA")
        << 1 << "5.0" << rdp << "" << agent << ""
        << ""
        << ""
        << ""
        << "" << QStringList{"OpenViewer"} << false << false << "";
}

// The road starts with the full list of steps, and the task itself has to remove those the reply
// gives no reason for. The test reads what is left at the first later step.
void TestWorkplaceConnectViewers::stepPruning()
{
    QFETCH(int, mode);
    QFETCH(QString, version);
    QFETCH(QString, transport);
    QFETCH(QString, agentApi);
    QFETCH(QString, ssaApi);
    QFETCH(QString, ssaProxy);
    QFETCH(QString, ssoPolicy);
    QFETCH(QString, timeZonePolicy);
    QFETCH(QString, reconnectToken);
    QFETCH(QString, proxy);
    QFETCH(QStringList, left);
    QFETCH(bool, sso);
    QFETCH(bool, timeZone);
    QFETCH(QString, timeZoneLine);

    ConnectFixture fixture(version);
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    FakeViewers programs;
    QVERIFY2(programs.isValid(), qPrintable(programs.errorString()));
    QVERIFY(installPrograms(programs));

    SelvarineRestApi_4_0_0_connectionInfo info = sampleInfo(transport);
    info.agent.api = agentApi;
    info.ssa.api = ssaApi;
    info.ssa.proxy = ssaProxy;
    // An empty column leaves the policy out of the reply altogether, which is the "not found" case
    // and not a policy with an empty value.
    if (!ssoPolicy.isEmpty())
        info.policies.append(policy(SelvarineRestApi_4_3_0_policies::SSOEnabledPolicy, ssoPolicy));
    if (!timeZonePolicy.isEmpty())
        info.policies.append(
            policy(SelvarineRestApi_4_3_0_policies::TimeZoneRedirectionPolicy, timeZonePolicy));
    info.reconnectToken = reconnectToken;
    info.proxy = proxy;
    answerConnectionInfo(fixture, {infoReply(info)});
    const WorkplaceTransport workplaceTransport(QStringLiteral("tr-1"), QStringLiteral("Desk"),
                                                transport);
    fixture.setWorkplace({workplaceTransport});

    ViewerRoad road(fixture);
    if (mode == 0)
        road.startList(workplaceTransport, InfoRoad);
    else
        road.startUrl(transport, InfoRoad);
    QVERIFY(fixture.waitForFinished());
    QVERIFY2(road.stop.reached, qPrintable(fixture.openDialogs().join('\n')));

    QCOMPARE(road.stop.leftNames(), left);
    QCOMPARE(road.stop.ssoEnabled, sso);
    QCOMPARE(road.stop.timeZoneRedirection, timeZone);
    // An expected line must appear once. For rows without an agent no line about the time zone may
    // appear at all.
    if (!timeZoneLine.isEmpty())
        QCOMPARE(fixture.log->linesContaining(timeZoneLine).size(), 1);
    else
        QVERIFY(fixture.log->linesContaining(QStringLiteral("Timezone redirection")).isEmpty());
    // the viewer was found on the way
    QCOMPARE(road.stop.found.size(), 1);
}

// The first row fails by its HTTP status, the other two by the content of a reply with status 200.
// All of them must end before a program is looked for.
void TestWorkplaceConnectViewers::connectionInfoRefused_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("replyTransport");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<bool>("withConfigFile");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("informative");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("error reply") << "RDPTransport"
                                 << "RDPTransport"
                                 << "" << true << 404 << "Ticket is unknown"
                                 << ""
                                 << "";
    // The provider type is the only thing wrong with this reply. The advice to update belongs to
    // this refusal alone.
    QTest::newRow("provider not allowed") << "TerminalTransport"
                                          << "TerminalTransport"
                                          << "xyz" << true << 200 << "Unknown protocol type."
                                          << "Try to update Selvarine Client."
                                          << "";
    // The user sees only the general text, so the reason has to be in the log.
    QTest::newRow("streaming client without configFile")
        << "VendrixDirectTransport"
        << "VendrixDirectTransport"
        << "" << false << 200 << "Data parsing error."
        << ""
        << "No configFile for VendrixDirectTransport";
}

// A refusal shows one error box under the workplace's name, ends the task with result 100 once the
// box is closed, and starts nothing.
void TestWorkplaceConnectViewers::connectionInfoRefused()
{
    QFETCH(QString, transport);
    QFETCH(QString, replyTransport);
    QFETCH(QString, provider);
    QFETCH(bool, withConfigFile);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(QString, informative);
    QFETCH(QString, logLine);

    ConnectFixture fixture(QStringLiteral("7.0"));
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    FakeViewers programs;
    QVERIFY2(programs.isValid(), qPrintable(programs.errorString()));
    QVERIFY(installPrograms(programs));

    SelvarineRestApi_4_0_0_connectionInfo info = sampleInfo(replyTransport);
    info.transportParams.provider_type = provider;
    if (!withConfigFile)
        info.transportParams.configFile.clear();
    answerConnectionInfo(
        fixture,
        {status == 200
             ? infoReply(info)
             : TestReply::json(R"({"status_code":404,"detail":"Ticket is unknown"})", status)});
    const WorkplaceTransport workplaceTransport(QStringLiteral("tr-1"), QStringLiteral("Desk"),
                                                transport);
    fixture.setWorkplace({workplaceTransport});

    ViewerRoad road(fixture);
    road.startList(workplaceTransport, InfoRoad);
    // The task cannot finish while its box is open, so the box has to be found and closed before
    // the wait for the end.
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY2(box.isValid(), "no message box");
    QCOMPARE(box.text(), text);
    QCOMPARE(box.informativeText(), informative);
    QCOMPARE(box.title(), QStringLiteral("Desk"));
    QCOMPARE(box.icon(), DialogDriver::CriticalIcon);
    // The busy dialog must be gone before the error is shown, or the user would face two dialogs.
    QVERIFY(DialogDriver::findAll("OperationDialog").isEmpty());
    QVERIFY(box.click(QDialogButtonBox::Ok));
    QVERIFY(fixture.waitForFinished());
    QCOMPARE(fixture.result(), 100);
    QVERIFY(!road.stop.reached);
    QCOMPARE(road.searches, 0);
    QVERIFY(programs.runs().isEmpty());
    if (!logLine.isEmpty())
        QCOMPARE(fixture.log->linesContaining(logLine).size(), 1);
    // Retried for a while, since a dialog may be deleted only when the event loop runs again.
    QTRY_VERIFY(fixture.openDialogs().isEmpty());
}

void TestWorkplaceConnectViewers::connectionInfoRetry()
{
    ConnectFixture fixture(QStringLiteral("6.1"));
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    FakeViewers programs;
    QVERIFY2(programs.isValid(), qPrintable(programs.errorString()));
    QVERIFY(installPrograms(programs));
    // Needed although the road starts at the connection information: Retry goes back to the
    // pre-connection request, which the list of steps given below does not contain.
    answerRoad(fixture, QStringLiteral("RDPTransport"));
    // a broker error with a message, then the answer
    answerConnectionInfo(fixture, {TestReply::withStatus(503, "busy"),
                                   infoReply(sampleInfo(QStringLiteral("RDPTransport")))});

    ViewerRoad road(fixture);
    road.startList(fixture.transport(), InfoRoad);
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY2(box.isValid(), "no error box");
    QCOMPARE(box.buttons(), (QList<int>{QDialogButtonBox::Retry, QDialogButtonBox::Cancel}));
    QVERIFY(box.click(QDialogButtonBox::Retry));
    QVERIFY(fixture.waitForFinished());
    QVERIFY2(road.stop.reached, qPrintable(fixture.openDialogs().join('\n')));

    // Retry starts over from a new pre-connection request, then asks again
    QCOMPARE(roadCalls(fixture), (QStringList{"connectionInfo", "preconnectionInfo",
                                              "component_info", "connectionInfo"}));
    const QStringList started = ConnectFixture::stepNames(fixture.stepsStarted());
    // The index must be above 0, because the road began with the connection information; the
    // search for the second request for it starts from there.
    const int again = started.indexOf(QStringLiteral("RequestPreconnectionInfo"));
    QVERIFY2(again > 0 && started.indexOf(QStringLiteral("RequestConnectionInfo"), again) > again,
             qPrintable(started.join(' ')));
    QCOMPARE(kindsOf(road.stop.found), QStringList{"RDP"});
}

// searched is the list of programs looked for, in order. The proxy program comes before the
// viewer, because the viewer is of no use without it. An empty listenHost means that no proxy
// viewer is expected.
void TestWorkplaceConnectViewers::proxyViewer_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("replyTransport");
    QTest::addColumn<bool>("proxyInstalled");
    QTest::addColumn<QString>("iniHost");
    QTest::addColumn<QStringList>("searched");
    QTest::addColumn<QString>("listenHost");
    QTest::addColumn<QString>("box");

    // the transport of the workplace chooses the viewer, that of the reply the proxy
    QTest::newRow("own SPICE viewer behind the proxy")
        << "VOKATransport"
        << "WSTRDPTransport" << true << "" << QStringList{ProxyProgram, OwnViewer} << "127.0.0.1"
        << "";
    // The other transport of the SPICE viewer with the other tunnelled reply, to show that both
    // pairs lead to the proxy.
    QTest::newRow("listen host from the settings, trimmed")
        << "SLVNSPICETransport"
        << "RDSWSTRDPTransport" << true << " 10.1.2.3 " << QStringList{ProxyProgram, OwnViewer}
        << "10.1.2.3"
        << "";
    // The search ends at the missing proxy: the own viewer is installed but is not looked for any
    // more.
    QTest::newRow("proxy program missing")
        << "VOKATransport"
        << "WSTRDPTransport" << false << "" << QStringList{ProxyProgram} << ""
        << "You need to have installed vdi-proxy to connect to this service.";
    // The reply names a proxy here too, but this viewer gets its address in the URL, so no second
    // program is searched for.
    QTest::newRow("own RDP viewer reaches the proxy itself")
        << "RDPTransport"
        << "WSTRDPTransport" << true << "" << QStringList{OwnViewer} << ""
        << "";
}

// Checks the choice of the proxy program: whether it is searched for, in which order, and with
// which values the proxy viewer is filled. The road stops before the launch, so the proxy must not
// have run.
void TestWorkplaceConnectViewers::proxyViewer()
{
    QFETCH(QString, transport);
    QFETCH(QString, replyTransport);
    QFETCH(bool, proxyInstalled);
    QFETCH(QString, iniHost);
    QFETCH(QStringList, searched);
    QFETCH(QString, listenHost);
    QFETCH(QString, box);

    SettingsFile settings;
    QVERIFY(settings.isValid());
    // The quotes keep the blanks around the address when the file is read, so it is left to the
    // client to trim them.
    if (!iniHost.isEmpty())
        QVERIFY(settings.write("[Global]\nVdiProxyIniHost=\"" + iniHost.toUtf8() + "\"\n"));
    ConnectFixture fixture(QStringLiteral("7.0"));
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    FakeViewers programs;
    QVERIFY2(programs.isValid(), qPrintable(programs.errorString()));
    QVERIFY(!programs.install(OwnViewer).isEmpty());
    QVERIFY(programs.setVersionOutput(OwnViewer, "7.0\n"));
    if (proxyInstalled)
        QVERIFY(!programs.install(ProxyProgram).isEmpty());

    SelvarineRestApi_4_0_0_connectionInfo info = sampleInfo(replyTransport);
    info.proxy = QStringLiteral("wss://proxy.example/tunnel/1");
    answerConnectionInfo(fixture, {infoReply(info)});
    const WorkplaceTransport workplaceTransport(QStringLiteral("tr-1"), QStringLiteral("Desk"),
                                                transport);
    fixture.setWorkplace({workplaceTransport});

    ViewerRoad road(fixture);
    road.startList(workplaceTransport, InfoRoad);
    if (!box.isEmpty()) {
        DialogDriver message = DialogDriver::waitForMessageBox();
        QVERIFY2(message.isValid(), "no message box");
        QCOMPARE(message.text(), box);
        QCOMPARE(message.informativeText(), QString());
        message.click(QDialogButtonBox::Ok);
        QVERIFY(fixture.waitForFinished());
        QCOMPARE(fixture.result(), 100);
    } else {
        QVERIFY(fixture.waitForFinished());
        QVERIFY2(road.stop.reached, qPrintable(fixture.openDialogs().join('\n')));
    }

    QStringList finds;
    // "Find [" has six characters and the closing bracket is the last one, so "Find [vdi-proxy]"
    // gives "vdi-proxy".
    for (const QString &line : fixture.log->linesContaining(QStringLiteral("Find [")))
        finds.append(line.mid(line.indexOf(QStringLiteral("Find [")) + 6).chopped(1));
    QCOMPARE(finds, searched);
    QCOMPARE(programs.runs(ProxyProgram).size(), 0);
    if (!box.isEmpty())
        return;
    QCOMPARE(road.stop.found.size(), 1);
    // Without a proxy viewer the remaining fields have nothing to be read from.
    if (listenHost.isEmpty()) {
        QVERIFY(!road.stop.hasProxy);
        return;
    }
    QVERIFY(road.stop.hasProxy);
    QCOMPARE(road.stop.proxy.field("listenHost"), listenHost);
    QCOMPARE(road.stop.proxy.field("proxy"), info.proxy);
    QCOMPARE(road.stop.proxy.field("gusid"), QStringLiteral("gusid-1"));
    QCOMPARE(road.stop.proxy.field("ursi"), QStringLiteral("ursi-7"));
    QCOMPARE(road.stop.proxy.field("executablePath"), programs.binDir() + '/' + ProxyProgram);
    // The setting is logged only when it is there, and then without its blanks.
    QCOMPARE(fixture.log->linesContaining(QStringLiteral("VdiProxyIniHost ")).size(),
             iniHost.isEmpty() ? 0 : 1);
    if (!iniHost.isEmpty())
        QCOMPARE(fixture.log->linesContaining(QStringLiteral("VdiProxyIniHost 10.1.2.3")).size(),
                 1);
}

// The list road looks for the own viewer early in order to report its version. These rows check
// that it does not look for the same viewer again later on.
void TestWorkplaceConnectViewers::earlyOwnViewer_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("searched");
    QTest::addColumn<QStringList>("left");

    // found on the list road before the connection information: no viewer is created
    QTest::newRow("own SPICE viewer: the proxy is searched next")
        << "SPICE" << QStringList{ProxyProgram} << QStringList{"OpenViewer"};
    QTest::newRow("own RDP viewer: nothing left to search")
        << "RDP" << QStringList() << QStringList{"OpenViewer"};
}

// Puts a found viewer with empty connection information into the task, as the early check would,
// and expects the later steps to fill that same viewer in.
void TestWorkplaceConnectViewers::earlyOwnViewer()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, searched);
    QFETCH(QStringList, left);

    ConnectFixture fixture(QStringLiteral("7.0"));
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    FakeViewers programs;
    QVERIFY2(programs.isValid(), qPrintable(programs.errorString()));
    QVERIFY(installPrograms(programs));
    SelvarineRestApi_4_0_0_connectionInfo info = sampleInfo(QStringLiteral("WSTRDPTransport"));
    info.proxy = QStringLiteral("wss://proxy.example/tunnel/2");
    answerConnectionInfo(fixture, {infoReply(info)});

    ViewerRoad road(fixture);
    road.startList(fixture.transport(), InfoRoad, [kind](TaskWorkplaceConnectPrivate *d) {
        const SelvarineRestApi_4_0_0_connectionInfo empty;
        // The two functions return different classes, so one branch is cast to give the expression
        // a common type.
        RemoteViewer *own = kind == QLatin1String("SPICE")
                                ? static_cast<RemoteViewer *>(RemoteViewer::createSelvarineSPICE(
                                    empty, QStringLiteral("7.0")))
                                : RemoteViewer::createSelvarineRDP(empty, QStringLiteral("7.0"));
        // Path and version are set as a finished search leaves them. Nothing is installed at this
        // path; the "Find" lines below show that the client does not search for the own viewer
        // again.
        own->executablePath = QStringLiteral("/opt/selvarine-viewer/bin/Selvarine Viewer");
        own->versionText = QStringLiteral("7.0.3");
        d->foundViewers.append(own);
        // The flag has to agree with the viewer in the list: it is false only when the viewer
        // found is the RDP one.
        d->noOwnRdpViewer = kind != QLatin1String("RDP");
    });
    QVERIFY(fixture.waitForFinished());
    QVERIFY2(road.stop.reached, qPrintable(fixture.openDialogs().join('\n')));

    // the early viewer and, for the own SPICE viewer, the proxy viewer: no viewer of its own
    const QStringList created = kind == QLatin1String("RDP")
                                    ? QStringList{"TestViewerSelvarineRDP"}
                                    : QStringList{"TestViewerSelvarineSPICE", "TestViewerWSP"};
    // The factory records each viewer it makes. A second viewer of the same class would mean that
    // the road made its own instead of taking the early one.
    QCOMPARE(TestViewerFactory::created(), created);
    QCOMPARE(kindsOf(road.stop.found), QStringList{kind});
    QCOMPARE(road.stop.leftNames(), left);
    QStringList finds;
    for (const QString &line : fixture.log->linesContaining(QStringLiteral("Find [")))
        finds.append(line.mid(line.indexOf(QStringLiteral("Find [")) + 6).chopped(1));
    QCOMPARE(finds, searched);
    // the early viewer gets the connection information now
    const ViewerState &own = road.stop.found.first();
    QCOMPARE(own.info.host, QStringLiteral("10.0.0.7"));
    QCOMPARE(own.info.transportParams.username, QStringLiteral("alice"));
    QCOMPARE(own.field("serverName"), QStringLiteral("10.0.0.7"));
    QCOMPARE(road.stop.hasProxy, kind == QLatin1String("SPICE"));
}

// An empty text stands for a version that passes. Every output is tried on both roads, as the
// demand for 7.0 has to hold for each of them.
void TestWorkplaceConnectViewers::versionGate_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("informative");

    for (int mode : {0, 1}) {
        const QByteArray prefix = mode == 0 ? "list, " : "URL, ";
        QTest::newRow(prefix + "7.0") << mode << true << QByteArray("7.0\n") << ""
                                      << "";
        QTest::newRow(prefix + "7.0.0") << mode << true << QByteArray("7.0.0\n") << ""
                                        << "";
        // The carriage return stays in the version text but must not spoil the comparison with
        // 7.0.
        QTest::newRow(prefix + "7.1 with a CR") << mode << true << QByteArray("7.1\r\n") << ""
                                                << "";
        // Only the first line counts: "build 4" must not appear in the message.
        QTest::newRow(prefix + "6.9")
            << mode << true << QByteArray("6.9\nbuild 4\n")
            << "No compatible version of the Selvarine Viewer was found (requires at least 7.0)."
            << "The current version: 6.9. Please update your software and try again.";
        // A program that prints nothing is treated as too old and not as missing, so the user is
        // told to update it.
        QTest::newRow(prefix + "nothing printed")
            << mode << true << QByteArray()
            << "No compatible version of the Selvarine Viewer was found (requires at least 7.0)."
            << "The current version: not detected. Please update your software and try again.";
        QTest::newRow(prefix + "program missing")
            << mode << false << QByteArray()
            << "You need to have installed Selvarine Viewer to connect to this service."
            << "";
    }
}

// Tries the smallest road that holds the check: one queued viewer, the search and the launch. No
// request to the broker is needed for it.
void TestWorkplaceConnectViewers::versionGate()
{
    QFETCH(int, mode);
    QFETCH(bool, installed);
    QFETCH(QByteArray, output);
    QFETCH(QString, text);
    QFETCH(QString, informative);

    ConnectFixture fixture(QStringLiteral("7.0"));
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    FakeViewers programs;
    QVERIFY2(programs.isValid(), qPrintable(programs.errorString()));
    if (installed) {
        QVERIFY(!programs.install(OwnViewer).isEmpty());
        QVERIFY(programs.setVersionOutput(OwnViewer, output));
    }

    // the own viewer as the own-viewer check queues it
    ViewerRoad road(fixture);
    const QList<int> steps{TWC::FindExecutable, TWC::OpenViewer};
    // Without a viewer in the queue the search would have nothing to do. The flag is cleared along
    // with it, so that both agree that an own RDP viewer is wanted.
    const auto queueOwnViewer = [](TaskWorkplaceConnectPrivate *d) {
        d->viewers.append(RemoteViewer::createSelvarineRDP(SelvarineRestApi_4_0_0_connectionInfo(),
                                                           d->getActualApiVersion(true)));
        d->noOwnRdpViewer = false;
    };
    if (mode == 0)
        road.startList(fixture.transport(), steps, queueOwnViewer);
    else
        road.startUrl(QStringLiteral("RDPTransport"), steps, queueOwnViewer);

    if (text.isEmpty()) {
        QVERIFY(fixture.waitForFinished());
        QVERIFY2(road.stop.reached, qPrintable(fixture.openDialogs().join('\n')));
        QCOMPARE(kindsOf(road.stop.found), QStringList{"RDP"});
        // Cuts the output at the first line end: "7.1", CR, LF gives "7.1" and the CR, which is
        // what the viewer keeps as its version text.
        const QString version = QString::fromUtf8(output.left(output.indexOf('\n')));
        QCOMPARE(road.stop.found.first().field("versionText"), version);
        QCOMPARE(road.stop.found.first().field("executablePath"),
                 programs.binDir() + '/' + OwnViewer);
        // the program's words as the log writes them, a carriage return by its number
        const QString logged =
            QString(version).replace(QLatin1Char('\r'), QLatin1String("\\u000d"));
        QCOMPARE(fixture.log
                     ->linesContaining(
                         QStringLiteral("Found [Selvarine Viewer] in [%1] version [%2][%3]")
                             .arg(programs.binDir() + '/' + OwnViewer, logged,
                                  VersionNumber::fromString(version).toString()))
                     .size(),
                 1);
    } else {
        // A longer wait than usual, since the program has to be found and run before the box can
        // appear.
        DialogDriver box = DialogDriver::waitForMessageBox(10000);
        QVERIFY2(box.isValid(), "no message box");
        QCOMPARE(box.text(), text);
        QCOMPARE(box.informativeText(), informative);
        QCOMPARE(box.icon(), DialogDriver::CriticalIcon);
        QCOMPARE(box.buttons(), QList<int>{QDialogButtonBox::Ok});
        QVERIFY(box.click(QDialogButtonBox::Ok));
        QVERIFY(fixture.waitForFinished());
        QCOMPARE(fixture.result(), 100);
        QVERIFY(!road.stop.reached);
    }
    // the version query is the only run of the program
    const QList<FakeViewerRun> runs = programs.runs();
    // Neither an accepted nor a refused version may start the viewer, so an installed program runs
    // once and a missing one not at all.
    QCOMPARE(runs.size(), installed ? 1 : 0);
    if (installed)
        QVERIFY(runs.first().isVersionQuery());
}

// candidates are queued in the given order. A search fails as a whole only when none of the
// candidates is found.
void TestWorkplaceConnectViewers::missingPrograms_data()
{
    QTest::addColumn<QStringList>("candidates");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("informative");

    QTest::newRow("first missing, second found")
        << QStringList{"RDP", "Vendrix"} << QStringList{StreamingProgram} << QStringList{"Vendrix"}
        << ""
        << "";
    // Two viewers share one program, so the user is told its name once and in the form for a
    // single program.
    QTest::newRow("two missing, one name")
        << QStringList{"RDP", "RDP"} << QStringList() << QStringList()
        << "You need to have installed Selvarine Viewer to connect to this service."
        << "";
    // With different programs any one of them would do, so the names go into a list, in their
    // display form and not as file names: "Vendrix Client" for "vendrix-client".
    QTest::newRow("two missing, two names")
        << QStringList{"RDP", "Vendrix"} << QStringList() << QStringList()
        << "You need to have installed one of this software to connect to this service."
        << "- Selvarine Viewer\n- Vendrix Client";
}

// A missing program is not an error as long as another candidate is found. The test therefore
// checks both the list of missing viewers and, when nothing was found, the text of the box.
void TestWorkplaceConnectViewers::missingPrograms()
{
    QFETCH(QStringList, candidates);
    QFETCH(QStringList, installed);
    QFETCH(QStringList, found);
    QFETCH(QString, text);
    QFETCH(QString, informative);

    ConnectFixture fixture(QStringLiteral("7.0"));
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    FakeViewers programs;
    QVERIFY2(programs.isValid(), qPrintable(programs.errorString()));
    for (const QString &name : qAsConst(installed))
        QVERIFY(!programs.install(name).isEmpty());

    ViewerRoad road(fixture);
    road.startList(fixture.transport(), {TWC::FindExecutable, TWC::OpenViewer},
                   [candidates](TaskWorkplaceConnectPrivate *d) {
                       const SelvarineRestApi_4_0_0_connectionInfo info;
                       for (const QString &kind : candidates) {
                           if (kind == QLatin1String("RDP"))
                               d->viewers.append(RemoteViewer::createSelvarineRDP(info, "7.0"));
                           else
                               d->viewers.append(RemoteViewer::createVendrix(info, "7.0"));
                       }
                   });
    if (text.isEmpty()) {
        QVERIFY(fixture.waitForFinished());
        QVERIFY2(road.stop.reached, qPrintable(fixture.openDialogs().join('\n')));
        QCOMPARE(kindsOf(road.stop.found), found);
        QCOMPARE(kindsOf(road.stop.missing), QStringList{"RDP"});
        // The queue is used up, and each candidate has moved to one of the other two lists.
        QVERIFY(road.stop.viewers.isEmpty());
        QCOMPARE(
            fixture.log->linesContaining(QStringLiteral("Can't find [Selvarine Viewer]")).size(),
            1);
        return;
    }
    DialogDriver box = DialogDriver::waitForMessageBox(10000);
    QVERIFY2(box.isValid(), "no message box");
    QCOMPARE(box.text(), text);
    QCOMPARE(box.informativeText(), informative);
    QVERIFY(box.click(QDialogButtonBox::Ok));
    QVERIFY(fixture.waitForFinished());
    QCOMPARE(fixture.result(), 100);
    // Every candidate was tried before the box was shown.
    QCOMPARE(road.searches, candidates.size());
}

// An empty queue is logged but is no error for the search itself: the task moves on to the next
// step.
void TestWorkplaceConnectViewers::emptySearchList()
{
    ConnectFixture fixture(QStringLiteral("7.0"));
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    ViewerRoad road(fixture);
    road.startList(fixture.transport(), {TWC::FindExecutable, TWC::OpenViewer});
    QVERIFY(fixture.waitForFinished());
    // the road goes on; the launch then finds no viewer
    QVERIFY(road.stop.reached);
    QCOMPARE(road.stop.step, int(TWC::OpenViewer));
    QCOMPARE(fixture.log->linesContaining(QStringLiteral("Empty viewers to find list")).size(), 1);
}

// Cancels while the version query is still running in its thread. The task has to end at once, and
// the late result of the query must have no effect.
void TestWorkplaceConnectViewers::cancelDuringSearch()
{
    ConnectFixture fixture(QStringLiteral("7.0"));
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    FakeViewers programs;
    QVERIFY2(programs.isValid(), qPrintable(programs.errorString()));
    QVERIFY(!programs.install(OwnViewer).isEmpty());
    // "6.0" is too old on purpose: if the late answer were still handled, the box about the
    // version would open. The two seconds leave time to cancel in between.
    QVERIFY(programs.configure(OwnViewer, {{"versionOutput", "6.0\n"}, {"versionSleepMs", 2000}}));

    // Becomes null by itself when the thread object is deleted, which is how the test sees below
    // that the thread is gone.
    QPointer<QThread> thread;
    ViewerRoad road(fixture);
    TaskWorkplaceConnect *task =
        road.startList(fixture.transport(), {TWC::FindExecutable, TWC::OpenViewer},
                       [](TaskWorkplaceConnectPrivate *d) {
                           d->viewers.append(RemoteViewer::createSelvarineRDP(
                               SelvarineRestApi_4_0_0_connectionInfo(), "7.0"));
                       });
    TaskWorkplaceConnectPrivate *d = TaskWorkplaceConnectPrivate::get(task);
    // Waits until the program is running; a cancel before that would not meet a query on its way.
    QVERIFY(programs.waitForRuns(1, OwnViewer));
    thread = d->finderThread;
    QVERIFY(thread);
    // listed, so that a quit now would wait for the query instead of leaving it running
    QVERIFY(WorkerThreads::running().contains(thread.data()));
    DialogDriver busy = DialogDriver::waitForOperationDialog();
    QVERIFY2(busy.isValid(), "no busy dialog");
    QCOMPARE(busy.text(), QStringLiteral("Preparing to start."));
    QVERIFY(busy.click(QDialogButtonBox::Cancel));
    // Shorter than the program's sleep of 2000 ms, so a task that waited for the query would fail
    // here.
    QVERIFY(fixture.waitForFinished(1000));
    QCOMPARE(fixture.result(), int(TWC::Cancelled));

    // the version query ends on its own; its result reaches nobody, and the thread goes
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 10000);
    QVERIFY(WorkerThreads::running().isEmpty());
    // Delivers whatever the thread left in the event queue, so that a late signal would show up in
    // the checks that follow.
    QCoreApplication::processEvents();
    QVERIFY2(fixture.openDialogs().isEmpty(), qPrintable(fixture.openDialogs().join('\n')));
    QCOMPARE(fixture.finishedCount(), 1);
    QVERIFY(fixture.log->linesContaining(QStringLiteral("Found [")).isEmpty());
}

namespace {

// The line from which the client takes the program's name.
const QByteArray ViewerLine = "executable = tools.findApp('remote-viewer')\n";
const QByteArray OneLineFile = "theFile = '''[virt-viewer]'''\n";
// The text holds three quotes of its own. The block must reach to the last ones, or the file would
// end in the middle of the title.
const QByteArray ManyLinesFile = "theFile = '''[virt-viewer]\ntype=spice\nhost=10.0.0.9\n"
                                 "password=file-secret\ntitle='''quoted'''\n'''\n";

// Builds a script around the two parts the client reads; either may be empty, to leave it out. The
// last line names theFile again without being a block of text, so it must not be taken for one.
QByteArray script(const QByteArray &viewerLine, const QByteArray &fileBlock)
{
    return "import tools\n" + viewerLine + "import os\n" + fileBlock + "os.unlink(theFile)\n";
}

} // namespace

// A row with a program expects that viewer and its file data; a row without one expects the error
// box. refusedLine is the beginning of what the log must say after "Refused viewer program [", and
// is empty when the script could not be read at all.
void TestWorkplaceConnectViewers::transportScript_data()
{
    QTest::addColumn<QString>("packed");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("fileData");
    QTest::addColumn<QString>("refusedLine");
    // the user's list of further viewers ("TransportScriptViewers" of "Global"); none when empty
    QTest::addColumn<QByteArray>("listed");

    // Packs the script the way the broker does. The rows further down that are to fail while
    // unpacking bypass this helper.
    const auto row = [](const char *name, const QByteArray &text, const QString &program,
                        const QByteArray &fileData, const QString &refused = QString(),
                        const QByteArray &listed = QByteArray()) {
        QTest::newRow(name) << packForBroker(text) << program << fileData << refused << listed;
    };
    // For rows in which only the program's name matters.
    const auto naming = [](const QByteArray &program) {
        return script("executable = tools.findApp('" + program + "')\n", OneLineFile);
    };
    row("file block on one line", script(ViewerLine, OneLineFile), "remote-viewer",
        "[virt-viewer]");
    row("file block over several lines, up to the last quotes", script(ViewerLine, ManyLinesFile),
        "remote-viewer",
        "[virt-viewer]\ntype=spice\nhost=10.0.0.9\npassword=file-secret\ntitle='''quoted'''\n");
    // The first special character is valid UTF-8, the single byte e9 is not. Decoding the file as
    // text and encoding it again would change that byte.
    row("non-ASCII bytes pass unchanged",
        script(ViewerLine, "theFile = '''title=Bure\xc3\xa4u \xe9'''\n"), "remote-viewer",
        "title=Bure\xc3\xa4u \xe9");
    // The name reaches to the last single quote of the line, so it comes out as one text with a
    // quote and a comma inside. Such a name is refused as a whole and not cut down to
    // "remote-viewer".
    row("greedy name with quotes and commas",
        script("executable = tools.findApp('remote-viewer', 'spice', \"x\")\n", OneLineFile), "",
        "", "remote-viewer', 'spice");
    row("absolute path", script("executable = tools.findApp('/bin/sh')\n", OneLineFile), "", "",
        "/bin/sh");
    row("parent folder", script("executable = tools.findApp('../x')\n", OneLineFile), "", "",
        "../x");
    row("option", script("executable = tools.findApp('-x')\n", OneLineFile), "", "", "-x");
    // The bracket belongs to the expected text: it closes the name in the log, so a longer name
    // that begins with "sh" would not match.
    row("shell", script("executable = tools.findApp('sh')\n", OneLineFile), "", "", "sh]");
    row("versioned interpreter", script("executable = tools.findApp('python3.11')\n", OneLineFile),
        "", "", "python3.11]");
    row("two words", script("executable = tools.findApp('a b')\n", OneLineFile), "", "", "a b");
    // only the viewers the client knows, spelled exactly, and those the user lists
    row("FreeRDP's client", naming("xfreerdp"), "xfreerdp", "[virt-viewer]");
    // A blank is refused in "a b" above, but the own viewer's name has one and is accepted because
    // it is among the known names.
    row("the own viewer, space and all", naming("Selvarine Viewer"), "Selvarine Viewer",
        "[virt-viewer]");
    row("a known viewer in another case", naming("Remote-Viewer"), "", "",
        "Remote-Viewer]: not one of the viewers xfreerdp, remote-viewer, Selvarine Viewer; the "
        "setting \"Global/TransportScriptViewers\" may list it");
    // The user's list has an entry, but a different one: a list admits only the names it holds.
    row("a program nobody listed", naming("rexx"), "", "",
        "rexx]: not one of the viewers xfreerdp, remote-viewer, Selvarine Viewer; the setting "
        "\"Global/TransportScriptViewers\" may list it",
        "site-viewer");
    row("a viewer the user lists", naming("site-viewer"), "site-viewer", "[virt-viewer]", "",
        "site-viewer");
    // Blanks around the names and the empty entry after the last comma must not matter.
    row("one of several listed, with spaces and a quoted list", naming("site-viewer"),
        "site-viewer", "[virt-viewer]", "", "\"other ,  site-viewer ,\"");
    // The ban on interpreters stands above the user's list, and the message says so.
    row("a listed interpreter stays refused", naming("lua5.4"), "", "",
        "lua5.4]: it would run the connection file as code, whatever the setting "
        "\"Global/TransportScriptViewers\" lists",
        "site-viewer, lua5.4");
    // The same holds for a path: being listed does not make it a bare file name.
    row("a listed path stays refused", naming("/tmp/site-viewer"), "", "",
        "/tmp/site-viewer]: not a bare file name", "/tmp/site-viewer");
    // Here and in the next row no name is refused, because the script lacks a part. The outcome is
    // the general error without a "Refused" line.
    row("without the viewer line", script("", OneLineFile), "", "", "");
    row("without the file block", script(ViewerLine, ""), "", "", "");
    // a pattern that backtracks took minutes over these on the window's thread
    row("a viewer line of quotes without its end",
        script("executable = tools.findApp('" + QByteArray(300000, '\'') + "\n", OneLineFile), "",
        "", "");
    // The start of a block is repeated 100000 times, each a possible beginning that finds no end.
    row("file blocks without their end",
        script(ViewerLine, QByteArray("theFile = '''x\n").repeated(100000)), "", "", "");
    QTest::newRow("not Base64") << "%%%% not base64 %%%%"
                                << "" << QByteArray() << "" << QByteArray();
    // The outer coding is correct and only the compression is missing, so this row fails one stage
    // later than the one above.
    QTest::newRow("not bzip2") << QString::fromLatin1(script(ViewerLine, OneLineFile).toBase64())
                               << "" << QByteArray() << "" << QByteArray();
    QTest::newRow("empty result") << ""
                                  << "" << QByteArray() << "" << QByteArray();
}

// Serves the packed script and follows the road to its stop or to the error box. A refused program
// must not even be searched for, which is why all the names are installed: a search would succeed
// and be noticed.
void TestWorkplaceConnectViewers::transportScript()
{
    QFETCH(QString, packed);
    QFETCH(QString, program);
    QFETCH(QByteArray, fileData);
    QFETCH(QString, refusedLine);
    QFETCH(QByteArray, listed);
    // The script is packed by an outside tool. Without this check a failed packing would lead to
    // the same error box as a refusal.
    if (!program.isEmpty() || !refusedLine.isEmpty())
        QVERIFY2(!packed.isEmpty(), "the bzip2 tool did not pack the script");

    SettingsFile settings;
    QVERIFY(settings.isValid());
    if (!listed.isEmpty())
        QVERIFY(settings.write("[Global]\nTransportScriptViewers=" + listed + "\n"));
    ConnectFixture fixture(QStringLiteral("7.0"));
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    FakeViewers programs;
    QVERIFY2(programs.isValid(), qPrintable(programs.errorString()));
    // every name a script of this table gives, so a refused one would be found if searched
    for (const char *name : {"remote-viewer", "sh", "python3.11", "x", "-x", "a b", "xfreerdp",
                             "Selvarine Viewer", "Remote-Viewer", "rexx", "site-viewer", "lua5.4"})
        QVERIFY(!programs.install(QLatin1String(name)).isEmpty());
    // A row without packed text gets a reply that has no result in it.
    fixture.broker.addRoute("GET", QStringLiteral("/vdi"),
                            packed.isEmpty() ? TestReply::json(R"({"error":"none yet"})")
                                             : scriptReply(packed));

    const WorkplaceTransport spice(QStringLiteral("tr-1"), QStringLiteral("Desk"),
                                   QStringLiteral("SPICETransport"));
    fixture.setWorkplace({spice});
    ViewerRoad road(fixture);
    road.startList(spice, ScriptRoad);

    if (!program.isEmpty()) {
        QVERIFY(fixture.waitForFinished());
        QVERIFY2(road.stop.reached, qPrintable(fixture.openDialogs().join('\n')));
        // the agent's steps never run on this road
        QCOMPARE(road.stop.leftNames(), QStringList{"OpenViewer"});
        QCOMPARE(kindsOf(road.stop.found), QStringList{"FromScript"});
        QCOMPARE(road.stop.found.first().field("executableName"), program);
        QCOMPARE(road.stop.found.first().field("executablePath"),
                 programs.binDir() + '/' + program);
        // Compared byte for byte, as the viewer must get the file just as the script held it.
        QCOMPARE(road.stop.found.first().fileData, fileData);
        QCOMPARE(fixture.log->linesContaining("FOUND VIEWER: " + program).size(), 1);
        for (const char *line :
             {"re_viewer_match.hasMatch() = 1", "re_viewer_ini_match.hasMatch()) = 1",
              "FOUND VIEWER_INI", "--- SCRIPT BEGIN ---", "---  SCRIPT END  ---",
              "--- VIEWER_INI BEGIN ---", "---  VIEWER_INI END  ---"})
            QVERIFY2(fixture.log->linesContaining(QLatin1String(line)).size() == 1, line);
        // looked up, never run: a script's program has no version query
        QVERIFY(programs.runs().isEmpty());
        return;
    }
    // All failures of parsing look the same to the user; only the log tells a refused name from an
    // unreadable script.
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY2(box.isValid(), "no message box");
    QCOMPARE(box.text(), QStringLiteral("Data parsing error."));
    QCOMPARE(box.informativeText(), QString());
    QVERIFY(box.click(QDialogButtonBox::Ok));
    QVERIFY(fixture.waitForFinished());
    QCOMPARE(fixture.result(), 100);
    QCOMPARE(road.searches, 0);
    QVERIFY(fixture.log->linesContaining(QStringLiteral("Find [")).isEmpty());
    QVERIFY(programs.runs().isEmpty());
    if (!refusedLine.isEmpty())
        QCOMPARE(fixture.log->linesContaining("Refused viewer program [" + refusedLine).size(), 1);
}

// Goes through two kinds of failure in a row: a request that fails may be repeated by the user,
// while an error the broker marks as not retryable ends the road.
void TestWorkplaceConnectViewers::transportDataRefused()
{
    ConnectFixture fixture(QStringLiteral("7.0"));
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    // The second reply arrives with a good status; its "retryable" of "0" is what makes it final.
    fixture.broker.addRoute(
        "GET", QStringLiteral("/vdi"),
        {TestReply::withStatus(503, "down"),
         TestReply::json(R"({"error":"Workplace is locked","retryable":"0"})")});
    ViewerRoad road(fixture);
    road.startList(fixture.transport(), ScriptRoad);

    // a failed request offers Retry, which asks again
    DialogDriver retry = DialogDriver::waitForMessageBox();
    QVERIFY2(retry.isValid(), "no error box");
    QCOMPARE(retry.buttons(), (QList<int>{QDialogButtonBox::Retry, QDialogButtonBox::Cancel}));
    QVERIFY(retry.click(QDialogButtonBox::Retry));
    // The first box has to be gone, or the next search for a message box could find it again.
    QVERIFY(retry.waitForDeleted());

    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY2(box.isValid(), "no fatal box");
    QCOMPARE(box.text(), QStringLiteral("Workplace is locked"));
    QCOMPARE(box.buttons(), QList<int>{QDialogButtonBox::Ok});
    QVERIFY(box.click(QDialogButtonBox::Ok));
    QVERIFY(fixture.waitForFinished());
    QCOMPARE(fixture.result(), 100);
    // One request for each reply: after the final error the client must not ask again.
    QCOMPARE(fixture.broker.requests().size(), 2);
    QCOMPARE(road.searches, 0);
}

// A retryable error needs no click: the client shows the broker's text while it waits and then
// repeats the request by itself.
void TestWorkplaceConnectViewers::transportDataRetry()
{
    ConnectFixture fixture(QStringLiteral("7.0"));
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    FakeViewers programs;
    QVERIFY2(programs.isValid(), qPrintable(programs.errorString()));
    QVERIFY(!programs.install(QStringLiteral("remote-viewer")).isEmpty());
    const QString packed = packForBroker(script(ViewerLine, OneLineFile));
    QVERIFY(!packed.isEmpty());
    fixture.broker.addRoute(
        "GET", QStringLiteral("/vdi"),
        {TestReply::json(R"({"error":"Workplace is starting","retryable":"1"})"),
         scriptReply(packed)});

    ViewerRoad road(fixture);
    // a second of the retry delay lasts 300 ms here; the log names the seconds
    road.startList(fixture.transport(), ScriptRoad,
                   [](TaskWorkplaceConnectPrivate *d) { d->retrySecondMs = 300; });
    // The step has to be reached before the busy dialog can show the broker's text.
    QTRY_VERIFY(fixture.stepsStarted().contains(TWC::WaitForRetry));
    DialogDriver busy = DialogDriver::waitForOperationDialog();
    QVERIFY2(busy.isValid(), "no busy dialog");
    QCOMPARE(busy.text(), QStringLiteral("Workplace is starting"));
    QVERIFY(fixture.waitForFinished());
    QVERIFY2(road.stop.reached, qPrintable(fixture.openDialogs().join('\n')));

    const QList<TestRequest> requests = fixture.broker.requests();
    QCOMPARE(requests.size(), 2);
    // asked again after the whole delay (a precise timer)
    const qint64 waited = requests.at(1).elapsedMs - requests.at(0).elapsedMs;
    // The delay is 10 seconds of 300 ms each, that is 3000 ms; 5 ms are allowed for rounding
    // between the timer and the broker's clock.
    QVERIFY2(waited >= 10 * 300 - 5,
             qPrintable(QStringLiteral("asked again after %1 ms").arg(waited)));
    // The log still counts in seconds, whatever length the test gives a second.
    QCOMPARE(fixture.log->linesContaining(QStringLiteral("Wait 10 s")).size(), 1);
    QCOMPARE(kindsOf(road.stop.found), QStringList{"FromScript"});
}

// The row for a missing program has an empty informative text just as the passing rows do, so the
// test also looks at installed to tell them apart.
void TestWorkplaceConnectViewers::versionGateRoad_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("informative");

    for (int mode : {0, 1}) {
        const QByteArray prefix = mode == 0 ? "list, " : "URL, ";
        QTest::newRow(prefix + "7.0") << mode << true << QByteArray("7.0\n") << "";
        QTest::newRow(prefix + "7.0.0") << mode << true << QByteArray("7.0.0\n") << "";
        QTest::newRow(prefix + "6.9")
            << mode << true << QByteArray("6.9\n")
            << "The current version: 6.9. Please update your software and try again.";
        QTest::newRow(prefix + "nothing printed")
            << mode << true << QByteArray()
            << "The current version: not detected. Please update your software and try again.";
        QTest::newRow(prefix + "program missing") << mode << false << QByteArray() << "";
    }
}

// Unlike versionGate(), this starts the task with no steps of its own, so it runs the whole road
// from the enable on. That shows where the check stands: after the pre-connection request and
// before the report to the broker.
void TestWorkplaceConnectViewers::versionGateRoad()
{
    QFETCH(int, mode);
    QFETCH(bool, installed);
    QFETCH(QByteArray, output);
    QFETCH(QString, informative);

    ConnectFixture fixture(QStringLiteral("6.1"));
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    FakeViewers programs;
    QVERIFY2(programs.isValid(), qPrintable(programs.errorString()));
    if (installed) {
        QVERIFY(!programs.install(OwnViewer).isEmpty());
        QVERIFY(programs.setVersionOutput(OwnViewer, output));
    }
    // a workplace URL with an RDP transport would ask for the password first
    const QString transport =
        mode == 0 ? QStringLiteral("RDPTransport") : QStringLiteral("VOKATransport");
    // The protocol in this reply has to fit the transport, as a workplace URL brings no chosen
    // transport and learns it from the broker.
    answerRoad(fixture, transport);
    answerConnectionInfo(fixture, {infoReply(sampleInfo(transport))});

    ViewerRoad road(fixture);
    // The empty list leaves the task its own steps and the empty function sets no fields, so the
    // replies have to cover every request from the beginning.
    road.start(mode == 0 ? new TaskWorkplaceConnect(
                   TaskWorkplaceConnect::Params{fixture.workplace(), fixture.transport()})
                         : new TaskWorkplaceConnect(fixture.urlParams({"6.1"})),
               {}, {});
    // Both conditions are needed, since a missing program has no informative text either.
    const bool passes = installed && informative.isEmpty();
    if (!passes) {
        DialogDriver box = DialogDriver::waitForMessageBox(10000);
        QVERIFY2(box.isValid(), "no message box");
        QCOMPARE(
            box.text(),
            installed
                ? QStringLiteral("No compatible version of the Selvarine Viewer was found "
                                 "(requires at least 7.0).")
                : QStringLiteral(
                    "You need to have installed Selvarine Viewer to connect to this service."));
        QCOMPARE(box.informativeText(), informative);
        QVERIFY(box.click(QDialogButtonBox::Ok));
        QVERIFY(fixture.waitForFinished());
        QCOMPARE(fixture.result(), 100);
        // nothing is reported, and the road goes no further
        QCOMPARE(roadCalls(fixture), QStringList{"preconnectionInfo"});
        return;
    }
    QVERIFY(fixture.waitForFinished());
    QVERIFY2(road.stop.reached, qPrintable(fixture.openDialogs().join('\n')));

    // found before the report, which carries the version as the program printed it
    const QString version = QString::fromUtf8(output).trimmed();
    QCOMPARE(roadCalls(fixture),
             (QStringList{"preconnectionInfo", "component_info", "connectionInfo"}));
    const TestRequest report =
        fixture.profile->requestsFor(SelvarineRestApi::ComponentInfo).first();
    // The quotes are part of the search, so that a report of "7.0.0" is not taken for "7.0".
    QVERIFY2(report.body.contains('"' + version.toUtf8() + '"'), report.body.constData());
    const QStringList started = ConnectFixture::stepNames(fixture.stepsStarted());
    // The version can only be reported once the program has been found and asked.
    const int reported = started.indexOf(QStringLiteral("SendComponentInfo"));
    QVERIFY2(reported > started.indexOf(QStringLiteral("FindExecutable")),
             qPrintable(started.join(' ')));
    // the heartbeat starts after the report and stops before the connection information
    const int asked = started.indexOf(QStringLiteral("RequestConnectionInfo"), reported);
    QVERIFY2(started.value(reported + 1) == QLatin1String("PreconnectionInfoHeartbeatStart")
                 && started.value(asked - 1)
                        == QLatin1String("InterruptPreconnectionInfoHeartbeat"),
             qPrintable(started.join(' ')));
    QCOMPARE(kindsOf(road.stop.found), QStringList{mode == 0 ? "RDP" : "SPICE"});
    QCOMPARE(road.stop.found.first().field("versionText"), version);
    QCOMPARE(road.stop.found.first().info.host, QStringLiteral("10.0.0.7"));
    // The viewer found for the report is also the one for the launch; a second search would have
    // run the version query again.
    QCOMPARE(programs.runs().size(), 1);
}

// Makes the road arrive at the connection information while a heartbeat request is still
// unanswered, and checks that it waits for the answer before it sends its own request.
void TestWorkplaceConnectViewers::heartbeatInFlight()
{
    ConnectFixture fixture(QStringLiteral("6.1"));
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    FakeViewers programs;
    QVERIFY2(programs.isValid(), qPrintable(programs.errorString()));
    QVERIFY(installPrograms(programs));
    answerConnectionInfo(fixture, {infoReply(sampleInfo(QStringLiteral("RDPTransport")))});
    // the broker holds the beat's answer
    TestReply beat = TestReply::json(R"({"protocol":"RDPTransport"})");
    // Long enough for the road to reach the connection information while this answer is still held
    // back.
    beat.delayMs = 500;
    fixture.profile->answer(SelvarineRestApi::PreconnectionInfo, beat);

    ViewerRoad road(fixture);
    // a box holds the road until the beat is on its way
    road.startList(
        fixture.transport(),
        {TWC::ShowErrorMessage, TWC::RequestConnectionInfo, TWC::FindExecutable, TWC::OpenViewer},
        [](TaskWorkplaceConnectPrivate *d) {
            // Fills in the message that the first step shows. The box keeps the road waiting until
            // the test clicks it.
            d->fillMsgNetworkRequestError(TranslatableText::noTr("Go on"));
            TaskPreconnectionInfoHeartbeat::Params params = d->getHeartbeatParams();
            // Several beats with a short pause are allowed, so a heartbeat that is not stopped
            // would send a second request; below there must be only one.
            params.interval = 50;
            params.count = 4;
            auto *heartbeat = new TaskPreconnectionInfoHeartbeat(params);
            d->heartbeatTask = heartbeat;
            // The helper gets to know the heartbeat, as it would if the road had started it.
            d->terminationHelper->add(heartbeat);
            heartbeat->execute();
        });
    // The click comes only after the broker has received the beat, or there would be nothing in
    // flight to wait for.
    QTRY_COMPARE(fixture.profile->requestsFor(SelvarineRestApi::PreconnectionInfo).size(), 1);
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY2(box.isValid(), "no box");
    QVERIFY(box.click(QDialogButtonBox::Retry));
    QVERIFY(fixture.waitForFinished());
    QVERIFY2(road.stop.reached, qPrintable(fixture.openDialogs().join('\n')));

    // RequestConnectionInfo appears twice: the first time it finds the heartbeat running and puts
    // the interruption and itself back in front of the remaining steps, the second time it sends
    // the request.
    QCOMPARE(ConnectFixture::stepNames(fixture.stepsStarted()),
             (QStringList{"ShowErrorMessage", "RequestConnectionInfo",
                          "InterruptPreconnectionInfoHeartbeat", "RequestConnectionInfo",
                          "FindExecutable", "OpenViewer"}));
    QCOMPARE(fixture.log
                 ->linesContaining(QStringLiteral("Wait for stepPreconnectionInfoHeartbeat finish"))
                 .size(),
             1);
    // the connection information is asked for only once the beat was answered
    const QList<TestRequest> beats =
        fixture.profile->requestsFor(SelvarineRestApi::PreconnectionInfo);
    QCOMPARE(beats.size(), 1);
    const QList<TestRequest> infos = connectionInfoRequests(fixture);
    QCOMPARE(infos.size(), 1);
    const qint64 after = infos.first().elapsedMs - beats.first().elapsedMs;
    // The answer is held for 500 ms; 20 ms are allowed for the difference between the clocks'
    // readings.
    QVERIFY2(after >= 480, qPrintable(QStringLiteral("asked %1 ms after the beat").arg(after)));
    QVERIFY(!road.stop.heartbeatRunning);
    QCOMPARE(kindsOf(road.stop.found), QStringList{"RDP"});
}

void TestWorkplaceConnectViewers::scriptRoad_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("list") << 0;
    QTest::newRow("URL") << 1;
}

// Runs the whole road for a transport that works by script. Two programs take part: the own
// viewer, which is only asked for its version, and the one the script names, which is found for
// the launch.
void TestWorkplaceConnectViewers::scriptRoad()
{
    QFETCH(int, mode);

    ConnectFixture fixture(QStringLiteral("6.1"));
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    FakeViewers programs;
    QVERIFY2(programs.isValid(), qPrintable(programs.errorString()));
    QVERIFY(!programs.install(OwnViewer).isEmpty());
    QVERIFY(programs.setVersionOutput(OwnViewer, "7.0.3\n"));
    QVERIFY(!programs.install(QStringLiteral("remote-viewer")).isEmpty());
    const QString packed = packForBroker(script(ViewerLine, ManyLinesFile));
    QVERIFY(!packed.isEmpty());
    answerRoad(fixture, QStringLiteral("SPICETransport"));
    fixture.broker.addRoute("GET", QStringLiteral("/vdi"), scriptReply(packed));
    const WorkplaceTransport spice(QStringLiteral("tr-1"), QStringLiteral("Desk"),
                                   QStringLiteral("SPICETransport"));
    fixture.setWorkplace({spice});

    ViewerRoad road(fixture);
    // With the task's own steps, the road has to pick the script request by itself, from the
    // chosen transport or from the protocol in the broker's reply.
    road.start(mode == 0 ? new TaskWorkplaceConnect(
                   TaskWorkplaceConnect::Params{fixture.workplace(), spice})
                         : new TaskWorkplaceConnect(fixture.urlParams({"6.1"})),
               {}, {});
    QVERIFY(fixture.waitForFinished());
    QVERIFY2(road.stop.reached, qPrintable(fixture.openDialogs().join('\n')));

    // the own viewer ran only for its version query, for the report; the script's program is
    // the one found for the start, and no other viewer is left
    QCOMPARE(roadCalls(fixture),
             (QStringList{"preconnectionInfo", "component_info", "transportData"}));
    const QList<FakeViewerRun> runs = programs.runs();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.first().name(), OwnViewer);
    QVERIFY(runs.first().isVersionQuery());
    // The report names the own viewer's version although a different program will be started.
    QVERIFY(fixture.profile->requestsFor(SelvarineRestApi::ComponentInfo)
                .first()
                .body.contains("\"7.0.3\""));
    QCOMPARE(kindsOf(road.stop.found), QStringList{"FromScript"});
    QCOMPARE(road.stop.found.first().field("executablePath"),
             programs.binDir() + QStringLiteral("/remote-viewer"));
    QVERIFY(road.stop.missing.isEmpty());
    QVERIFY(road.stop.viewers.isEmpty());
}

// The name comes from a script and is looked up on PATH. Rows with false hold what would make it a
// path, a quoted text, several words, an option or something that misleads the reader of a log.
void TestWorkplaceConnectViewers::bareProgramName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("plain") << "remote-viewer" << true;
    QTest::newRow("dots and digits") << "viewer2.bin" << true;
    // Letters outside ASCII are allowed; the rule is about separators and control characters and
    // not about the alphabet.
    QTest::newRow("non-ASCII") << QString::fromUtf8("prosmotr-\xd1\x8f") << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("slash") << "bin/sh" << false;
    QTest::newRow("backslash") << "bin\\sh" << false;
    QTest::newRow("single quote") << "a'b" << false;
    QTest::newRow("double quote") << "a\"b" << false;
    QTest::newRow("space") << "a b" << false;
    QTest::newRow("tab") << "a\tb" << false;
    QTest::newRow("carriage return") << "viewer\r" << false;
    // An escape sequence could change the look of the terminal in which the log is read.
    QTest::newRow("escape") << "a\x1b[31m" << false;
    // This character is invisible and reverses the order in which the rest is displayed, so the
    // name could look like another one.
    QTest::newRow("right-to-left override") << QString::fromUtf8("a\xe2\x80\xae") << false;
    // Refused for its first character, because a program would read it as an option. The next row
    // shows that a dash elsewhere does no harm.
    QTest::newRow("option") << "-x" << false;
    QTest::newRow("dash inside") << "x-" << true;
}

void TestWorkplaceConnectViewers::bareProgramName()
{
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    QCOMPARE(TransportScript::isBareProgramName(name), accepted);
}

// True stands for programs that would run or open the connection file by what it contains, instead
// of reading it as a viewer's settings. A script must not name one of these.
void TestWorkplaceConnectViewers::fileRunner_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("refused");

    // shells, interpreters with their versions and builds, awk, editors, openers, wrappers; the
    // name is judged whatever its case
    const QString refused = QStringLiteral(
        "sh bash dash zsh ksh93 mksh fish busybox env python3 python3.11 python3.11-dbg pypy3 "
        "perl perl5.36-x86_64-linux-gnu ruby3.1 node node18 nodejs php8.2 lua5.4 luajit tclsh8.6 "
        "wish8.6 expect pwsh Rscript guile-3.0 awk gawk mawk nawk sed m4 dc bc ed ex vi vim.basic "
        "vim.tiny nvim emacs emacs-nox emacs29 xdg-open gio kde-open5 gnome-open exo-open "
        "run-mailcap see sensible-browser sensible-editor x-terminal-emulator xterm firefox-esr "
        "sudo su doas pkexec setsid nohup xargs nice ionice timeout stdbuf chrt taskset "
        "flatpak-spawn systemd-run crontab ld-linux-x86-64.so.2 PYTHON3 Bash pydoc3 pydoc3.11 "
        "pdb3 qmake qmake-qt5 qtchooser jrunscript jjs ts-node ts-node-esm tsx swift gs "
        "ghostscript jupyter-run ansible-playbook");
    // viewers, and names that only begin like a refused one
    const QString allowed = QStringLiteral(
        "remote-viewer virt-viewer xfreerdp wlfreerdp demo-script-viewer vendrix-client "
        "my-viewer shell-viewer perlviewer sedona edge-viewer seed snap vncviewer spicy");
    // Each name becomes a row of its own, so a failure names the program. The lists are split at
    // single blanks, and the pieces of the literals therefore end in a blank.
    for (const QString &name : refused.split(QLatin1Char(' ')))
        QTest::newRow(qPrintable(name)) << name << true;
    for (const QString &name : allowed.split(QLatin1Char(' ')))
        QTest::newRow(qPrintable(name)) << name << false;
    // Has a blank in its name and cannot stand in the list above.
    QTest::newRow("Selvarine Viewer") << "Selvarine Viewer" << false;
}

void TestWorkplaceConnectViewers::fileRunner()
{
    QFETCH(QString, name);
    QFETCH(bool, refused);
    QCOMPARE(TransportScript::runsItsFile(name), refused);
}

void TestWorkplaceConnectViewers::scriptInterpreter_data()
{
    // the program's first bytes; PYTHON stands for a link, under another name, to the system's
    // python3; a null head makes the program a named pipe that no one writes
    QTest::addColumn<QByteArray>("head");
    // the interpreter that would be given the file, or "" when nothing is refused; "REAL" is
    // the file name of the system's python3
    QTest::addColumn<QString>("interpreter");

    QTest::newRow("python") << QByteArray("#!/usr/bin/python3\nimport sys\n") << "python3";
    // Two things are tested at once: the blank after "#!" is skipped, and what follows the path is
    // not part of the name.
    QTest::newRow("a space, a version and an option")
        << QByteArray("#! /usr/bin/python3.11 -I\n") << "python3.11";
    // The end of the file has to end the line as well.
    QTest::newRow("without a line end") << QByteArray("#!/usr/bin/ruby") << "ruby";
    QTest::newRow("carriage return") << QByteArray("#!/usr/bin/perl\r\n") << "perl";
    QTest::newRow("env") << QByteArray("#!/usr/bin/env node\n") << "node";
    // Behind env the interpreter is the first word that is neither an option nor an assignment.
    // "-u" takes the next word with it, so HOME must not be taken for the interpreter; "LANG=C" is
    // skipped, and "php" remains.
    QTest::newRow("env with options and assignments")
        << QByteArray("#!/usr/bin/env -S -u HOME LANG=C php -n\n") << "php";
    // A link must not hide the interpreter: the name that counts is that of the file it leads to.
    QTest::newRow("a link to python3 under another name") << QByteArray("#!PYTHON\n") << "REAL";
    // Shells are left out here, with and without options and behind env: a wrapper that passes its
    // arguments on to a viewer is a usual way to install one.
    QTest::newRow("shell wrapper") << QByteArray("#!/bin/sh\nexec viewer \"$@\"\n") << "";
    QTest::newRow("bash with an option") << QByteArray("#!/bin/bash -e\n") << "";
    QTest::newRow("env bash") << QByteArray("#!/usr/bin/env bash\n") << "";
    // The literal is split because the E of "ELF" would otherwise be read as one more digit of the
    // hexadecimal escape.
    QTest::newRow("a program") << QByteArray("\x7f"
                                             "ELF\x02\x01\x01")
                               << "";
    // Empty but not null. The test tells this from the next row by isNull() and makes an empty
    // file here and a pipe there.
    QTest::newRow("empty") << QByteArray("") << "";
    QTest::newRow("a named pipe") << QByteArray() << "";
}

// A viewer program that is itself a script is refused when its interpreter would read the
// connection file as a program, and only then; reading it never waits.
void TestWorkplaceConnectViewers::scriptInterpreter()
{
    QFETCH(QByteArray, head);
    QFETCH(QString, interpreter);

    // a "#!" line ends its interpreter's path at a space: the folder has none
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/interpreter-XXXXXX"));
    QVERIFY(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("viewer"));
    // Opening a pipe for reading blocks until someone writes to it. Nobody does here, so a check
    // that simply opened the program would hang in this row.
    if (head.isNull()) {
        QCOMPARE(::mkfifo(QFile::encodeName(program).constData(), 0700), 0);
    } else {
        if (head.contains("PYTHON")) {
            const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
            QVERIFY2(!python.isEmpty(), "this row needs python3");
            const QString link = dir.filePath(QStringLiteral("runtime"));
            QVERIFY(QFile::link(python, link));
            head.replace("PYTHON", QFile::encodeName(link));
            // The system's python3 is usually a link itself, for instance to python3.11, so the
            // expected name is read from the machine.
            interpreter = QFileInfo(QFileInfo(python).canonicalFilePath()).fileName();
        }
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(head), qint64(head.size()));
        file.close();
        // Makes the file executable, as a viewer program on PATH would be.
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    }
    QCOMPARE(TransportScript::scriptInterpreter(program), interpreter);
}

// Sends known secrets down both roads and searches the log for them. Each round also checks that
// the secret did reach the viewer and that the log did write the text around it; without that, a
// log that held nothing at all would pass.
void TestWorkplaceConnectViewers::secretCanary()
{
    const QString fileSecret = QStringLiteral("canary-file-8d2b");
    const QString brokerSecret = QStringLiteral("canary-broker-41f0");

    // the script's connection file; then values that hold an RDP line's type (":s:") and a
    // dictionary of the script whose name is escaped
    const QList<QPair<QByteArray, QStringList>> files = {
        {"theFile = '''[virt-viewer]\npassword=" + fileSecret.toUtf8() + "\nhost=h\n'''\n",
         {fileSecret}},
        {"d = {\"\\u0070assword\": \"canary-dict-8d2b\"}\ntheFile = '''[virt-viewer]\n"
         "password=canary-pwtype-8d2b:s:x\nhost=h\n[ovirt]\nsso-token=canary-sso-8d2b:i:y\n"
         "jsessionid=canary-js-8d2b:b:z\n'''\n",
         {"canary-pwtype-8d2b", "canary-sso-8d2b", "canary-js-8d2b", "canary-dict-8d2b"}},
    };
    // The first secret of each list must stand in the connection file, as it is looked for in the
    // viewer's file data; the others may come from elsewhere in the script.
    for (const auto &file : files) {
        ConnectFixture fixture(QStringLiteral("7.0"));
        QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
        FakeViewers programs;
        QVERIFY2(programs.isValid(), qPrintable(programs.errorString()));
        QVERIFY(!programs.install(QStringLiteral("remote-viewer")).isEmpty());
        fixture.broker.addRoute("GET", QStringLiteral("/vdi"),
                                scriptReply(packForBroker(script(ViewerLine, file.first))));
        ViewerRoad road(fixture);
        road.startList(fixture.transport(), ScriptRoad);
        QVERIFY(fixture.waitForFinished());
        QVERIFY(road.stop.reached);
        // The viewer needs the real value: masking is for the log only and must not touch the
        // data.
        QVERIFY(road.stop.found.first().fileData.contains(file.second.first().toUtf8()));
        QVERIFY(!fixture.log->linesContaining(QStringLiteral("password=*****")).isEmpty());
        // The closing marks show that the script and the file were logged to their end, so the
        // search covers the whole text.
        QVERIFY(!fixture.log->linesContaining(QStringLiteral("---  SCRIPT END  ---")).isEmpty());
        QVERIFY(
            !fixture.log->linesContaining(QStringLiteral("---  VIEWER_INI END  ---")).isEmpty());
        const QStringList leaked = fixture.log->leakedSecrets(file.second);
        QVERIFY2(leaked.isEmpty(), qPrintable(leaked.join('\n')));
    }
    // the broker's transport password (kept from a workplace URL) and the session's password
    for (int mode : {1, 0}) {
        // A new fixture for each mode brings a new log, so a finding belongs to one road.
        ConnectFixture fixture(QStringLiteral("7.0"));
        QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
        FakeViewers programs;
        QVERIFY2(programs.isValid(), qPrintable(programs.errorString()));
        QVERIFY(installPrograms(programs));
        SelvarineRestApi_4_0_0_connectionInfo info = sampleInfo(QStringLiteral("RDPTransport"));
        info.transportParams.password = brokerSecret;
        answerConnectionInfo(fixture, {infoReply(info)});
        ViewerRoad road(fixture);
        if (mode == 0)
            road.startList(fixture.transport(), InfoRoad);
        else
            road.startUrl(QStringLiteral("RDPTransport"), InfoRoad);
        QVERIFY(fixture.waitForFinished());
        QVERIFY(road.stop.reached);
        // Each road uses one of the two passwords and ignores the other. The search below covers
        // both, as an unused password must not be logged either.
        const QString expected = mode == 0 ? SessionPassword : brokerSecret;
        QCOMPARE(road.stop.found.first().info.transportParams.password, expected);
        if (mode == 0)
            QCOMPARE(road.stop.found.first().field("password"), SessionPassword);
        const QStringList leaked = fixture.log->leakedSecrets({brokerSecret, SessionPassword});
        QVERIFY2(leaked.isEmpty(), qPrintable(leaked.join('\n')));
    }
}

QTEST_MAIN(TestWorkplaceConnectViewers)
#include "tst_workplaceconnectviewers.moc"
