#include "tst_remoteviewerfreerdp_cases.h"

#include "freerdpprobe.h"
#include "selvarinerestapi_4_3_0_policies.h"

#include <QFile>

#include <algorithm>

const QString CasePassword = QStringLiteral("canary-pw-3d7f");
const QString CasePin = QStringLiteral("canary-pin-81c2");

namespace {

using Policy = SelvarineRestApi_4_3_0_policies;

Policy policy(Policy::Type type, const QString &value)
{
    Policy entry;
    entry.type = Policy::getTypeName(type);
    entry.value = value;
    return entry;
}

QString goldenPath(const QString &name, int dialect)
{
    return qEnvironmentVariable("SLVN_TEST_SOURCE_DIR")
           + QStringLiteral("/tests/connect/viewers/golden/freerdp/%1-freerdp%2")
                 .arg(name)
                 .arg(dialect);
}

// The flags of the transport parameters that add options when no policy decides.
void setEveryFlag(SelvarineRestApi_4_0_0_transportParams &params)
{
    params.fullScreen = true;
    params.width = QStringLiteral("1280");
    params.height = QStringLiteral("800");
    params.bpp = QStringLiteral("24");
    params.redirectSerials = true;
    params.redirectPrinters = true;
    params.printerString = QStringLiteral("HP LaserJet | Floor #2");
    params.redirectDrives = true;
    params.redirectSmartcards = true;
    params.smartcardString = QStringLiteral("Token 1");
    params.alsa = false;
    params.showWallpaper = true;
    params.multimon = true;
    params.compression = false;
    params.dynamic_resolution = true;
}

} // namespace

QList<FreeRdpCase> freeRdpCases()
{
    const QString gateway = QStringLiteral("the gateway gw.example is not reachable");
    return {
        // a broker that knows none of the policies: the transport parameters alone
        {QStringLiteral("no-policies"),
         [](RemoteViewerFreeRDP &v) { v.apiVersion = QStringLiteral("4.0"); }, QString()},
        {QStringLiteral("transport-flags"),
         [](RemoteViewerFreeRDP &v) {
             v.apiVersion = QStringLiteral("4.0");
             v.workplaceName = QStringLiteral("Büro 100% #1");
             v.serverName = QStringLiteral("broker-host.example");
             setEveryFlag(v.connectionInfo.transportParams);
         },
         QString()},
        // the defaults of every policy type the broker knows, none listed
        {QStringLiteral("defaults-7.0.1"),
         [](RemoteViewerFreeRDP &v) { v.apiVersion = QStringLiteral("7.0.1"); }, QString()},
        // the smart-card policy exists but is not asked below 5.1; the older wallpaper policy
        // still holds; multiple monitors are not a policy yet
        {QStringLiteral("defaults-5.0"),
         [](RemoteViewerFreeRDP &v) {
             v.apiVersion = QStringLiteral("5.0");
             v.connectionInfo.transportParams.redirectSmartcards = true;
             v.connectionInfo.transportParams.smartcardString = QStringLiteral("Token 1");
             v.connectionInfo.transportParams.multimon = true;
         },
         QString()},
        {QStringLiteral("smartcard-allowed"),
         [](RemoteViewerFreeRDP &v) {
             v.apiVersion = QStringLiteral("5.1");
             v.connectionInfo.policies = {
                 policy(Policy::ClientSmartCardRedirectEnabledPolicy, QStringLiteral("1"))};
             v.smartcardName = QStringLiteral("Token 1");
             v.pin = CasePin;
         },
         QString()},
        {QStringLiteral("smartcard-forbidden"),
         [](RemoteViewerFreeRDP &v) {
             v.apiVersion = QStringLiteral("5.1");
             v.connectionInfo.policies = {
                 policy(Policy::ClientSmartCardRedirectEnabledPolicy, QStringLiteral("0"))};
             v.smartcardName = QStringLiteral("Token 1");
             v.pin = CasePin;
         },
         QString()},
        {QStringLiteral("kerberos"),
         [](RemoteViewerFreeRDP &v) {
             v.apiVersion = QStringLiteral("7.0.1");
             v.kerberosAuth = true;
         },
         QString()},
        {QStringLiteral("rds"),
         [](RemoteViewerFreeRDP &v) {
             v.apiVersion = QStringLiteral("4.0");
             v.connectionInfo.transport = QStringLiteral("RDSTransport");
             SelvarineRestApi_4_0_0_transportParams &params = v.connectionInfo.transportParams;
             params.redirectPrinters = true;
             params.remotefx_mode = true;
             params.security_protocol = QStringLiteral("tls");
             params.loadbalanceinfo = QStringLiteral("tsv://MS Terminal Services Plugin.1.Desk");
             params.remote_app_alias = QStringLiteral("calc");
         },
         QString()},
        {QStringLiteral("rds-gateway"),
         [](RemoteViewerFreeRDP &v) {
             v.apiVersion = QStringLiteral("4.0");
             v.connectionInfo.transport = QStringLiteral("RDSTransport");
             v.connectionInfo.transportParams.rds_gateway = QStringLiteral("gw.example:443");
             v.connectionInfo.transportParams.remote_app_alias = QStringLiteral("calc");
         },
         gateway},
        // the security policy applies with its default: TLS for ZOLT, and the transport's own
        // protocol is not asked
        {QStringLiteral("zolt"),
         [](RemoteViewerFreeRDP &v) {
             v.apiVersion = QStringLiteral("5.0");
             v.connectionInfo.transport = QStringLiteral("ZOLTTransport");
             v.connectionInfo.transportParams.remotefx_mode = true;
             v.connectionInfo.transportParams.security_protocol = QStringLiteral("rdp");
         },
         QString()},
        // neither policy applies: the transport's own protocol, and no printer for ZOLT when
        // not all may go
        {QStringLiteral("zolt-without-policies"),
         [](RemoteViewerFreeRDP &v) {
             v.apiVersion = QStringLiteral("4.0");
             v.connectionInfo.transport = QStringLiteral("ZOLTTransport");
             SelvarineRestApi_4_0_0_transportParams &params = v.connectionInfo.transportParams;
             params.redirectPrinters = true;
             params.redirectAllPrinters = false;
             params.printerString = QStringLiteral("P1");
             params.security_protocol = QStringLiteral("rdp");
         },
         QString()},
        {QStringLiteral("usb-rules"),
         [](RemoteViewerFreeRDP &v) {
             v.apiVersion = QStringLiteral("4.0");
             v.connectionInfo.port.clear();
             v.connectionInfo.policies = {
                 policy(Policy::USBRedirectionFilterPolicy,
                        QStringLiteral("1,0x0A,255,0,1|1,-1,xyz,0,1|1,2|1,1,70000,0,1|1,2,3,4,0|"
                                       "1,0X1D6B,0x0002,0, -1"))};
         },
         QString()},
    };
}

FreeRdpCase freeRdpCase(const QString &name)
{
    for (const FreeRdpCase &testCase : freeRdpCases()) {
        if (testCase.name == name)
            return testCase;
    }
    return FreeRdpCase{QString(), [](RemoteViewerFreeRDP &) {}, QString()};
}

std::unique_ptr<RemoteViewerFreeRDP> caseViewer(const FreeRdpCase &testCase, int dialect)
{
    std::unique_ptr<RemoteViewerFreeRDP> viewer;
    if (dialect == 3)
        viewer.reset(new RemoteViewerFreeRDP3);
    else
        viewer.reset(new RemoteViewerFreeRDP2);
    viewer->serverId = QStringLiteral("3f2a9c1e-0b7d-4c55-9e21-6a1d2b3c4d5e");
    viewer->serverUrl = QStringLiteral("https://broker.example:8443");
    SelvarineRestApi_4_0_0_connectionInfo &info = viewer->connectionInfo;
    info.transport = QStringLiteral("RDPTransport");
    info.host = QStringLiteral("10.0.0.5");
    info.port = QStringLiteral("3389");
    info.transportParams.username = QStringLiteral("alice");
    info.transportParams.domain = QStringLiteral("CORP");
    info.transportParams.password = CasePassword;
    testCase.fill(*viewer);
    return viewer;
}

namespace {

struct FreeRdpGolden
{
    QStringList arguments;
    QStringList logArguments;
    // why the file could not be read
    QString error;
};

FreeRdpGolden readFreeRdpGolden(const QString &name, int dialect)
{
    FreeRdpGolden golden;
    QFile file(goldenPath(name, dialect));
    if (!file.open(QIODevice::ReadOnly)) {
        golden.error =
            QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString());
        return golden;
    }
    QStringList *list = &golden.arguments;
    bool separated = false;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        if (line == QLatin1String("--- log")) {
            list = &golden.logArguments;
            separated = true;
            continue;
        }
        list->append(line);
    }
    if (!separated)
        golden.error = QStringLiteral("%1 has no \"--- log\" line").arg(file.fileName());
    return golden;
}

QString firstDifference(const QString &what, const QStringList &actual, const QStringList &expected)
{
    for (int i = 0; i < qMax(actual.size(), expected.size()); ++i) {
        const QString got = i < actual.size() ? actual.at(i) : QStringLiteral("<none>");
        const QString want = i < expected.size() ? expected.at(i) : QStringLiteral("<none>");
        if (got != want)
            return QStringLiteral("%1, item %2: got \"%3\", expected \"%4\"\nwhole list:\n%5")
                .arg(what)
                .arg(i)
                .arg(got, want, actual.join(QLatin1Char('\n')));
    }
    return QString();
}

QString compareWithGolden(const RemoteViewer &viewer, const FreeRdpGolden &golden)
{
    if (!golden.error.isEmpty())
        return golden.error;
    const QString arguments =
        firstDifference(QStringLiteral("arguments"), viewer.arguments, golden.arguments);
    return arguments.isEmpty() ? firstDifference(QStringLiteral("logArguments"),
                                                 viewer.logArguments, golden.logArguments)
                               : arguments;
}

QString checkInvariants(RemoteViewer &viewer)
{
    const QStringList arguments = viewer.arguments;
    const QStringList logArguments = viewer.logArguments;
    if (!viewer.prepare() || viewer.arguments != arguments || viewer.logArguments != logArguments)
        return QStringLiteral("a second prepare() changed the lists");
    if (arguments.size() != logArguments.size())
        return QStringLiteral("the log's list has %1 items, the real one %2")
            .arg(logArguments.size())
            .arg(arguments.size());
    static const QStringList secretOptions{QStringLiteral("/p:"),
                                           QStringLiteral("/smartcard-logon:pin:")};
    for (int i = 0; i < arguments.size(); ++i) {
        const auto secret =
            std::find_if(secretOptions.begin(), secretOptions.end(),
                         [&](const QString &option) { return arguments.at(i).startsWith(option); });
        const QString expected =
            secret == secretOptions.end() ? arguments.at(i) : *secret + QStringLiteral("*****");
        if (logArguments.at(i) != expected)
            return QStringLiteral("item %1 \"%2\" is logged as \"%3\", expected \"%4\"")
                .arg(i)
                .arg(arguments.at(i), logArguments.at(i), expected);
    }
    return QString();
}

} // namespace

QString checkAgainstGolden(const FreeRdpCase &testCase, int dialect)
{
    std::unique_ptr<RemoteViewerFreeRDP> viewer = caseViewer(testCase, dialect);
    if (!viewer->prepare() || !viewer->prepared)
        return QStringLiteral("prepare() failed");
    if (viewer->freeRdp3Syntax != (dialect == 3))
        return QStringLiteral("the dialect changed without a version");
    const QString difference =
        compareWithGolden(*viewer, readFreeRdpGolden(testCase.name, dialect));
    return difference.isEmpty() ? checkInvariants(*viewer) : difference;
}

QString checkWithRealFreeRdp(const FreeRdpCase &testCase)
{
    std::unique_ptr<RemoteViewerFreeRDP> viewer = caseViewer(testCase, 2);
    if (!viewer->prepare())
        return QStringLiteral("prepare() failed");
    const FreeRdpProbe::Result result = FreeRdpProbe().run(viewer->arguments);
    const QString report =
        QStringLiteral("xfreerdp %1\n%2")
            .arg(viewer->arguments.join(QLatin1Char(' ')), QString::fromUtf8(result.output));
    if (!result.started)
        return QStringLiteral("did not start: ") + report;
    if (result.refused)
        return QStringLiteral("refused the line: ") + report;
    if (!result.connected && testCase.stopsBeforeConnecting.isEmpty())
        return QStringLiteral("did not connect: ") + report;
    return QString();
}
