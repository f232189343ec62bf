#include "tst_remoteviewerfreerdp_cases.h"

#include "freerdpprobe.h"
#include "selvarinerestapi_4_3_0_policies.h"
#include "viewerfixtures.h"
#include "viewergolden.h"

#include <algorithm>

const QString CasePin = QStringLiteral("canary-pin-81c2");

namespace {

using Policy = SelvarineRestApi_4_3_0_policies;
using ViewerFixtures::policy;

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
        // each policy with a value other than its default
        {QStringLiteral("all-policies"),
         [](RemoteViewerFreeRDP &v) {
             v.apiVersion = QStringLiteral("7.0.1");
             v.connectionInfo.policies = ViewerFixtures::allPolicies();
         },
         QString()},
        // the same in upper case between blanks; only the clipboard's value is not lowered
        {QStringLiteral("mixed-case-policies"),
         [](RemoteViewerFreeRDP &v) {
             v.apiVersion = QStringLiteral("7.0.1");
             v.connectionInfo.policies = ViewerFixtures::mixedCasePolicies();
         },
         QString()},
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
    viewer->serverId = ViewerFixtures::serverId();
    viewer->serverUrl = ViewerFixtures::serverUrl();
    viewer->connectionInfo = ViewerFixtures::connectionInfo();
    testCase.fill(*viewer);
    return viewer;
}

namespace {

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
    const ViewerGolden golden(QStringLiteral("freerdp"),
                              QStringLiteral("%1-freerdp%2").arg(testCase.name).arg(dialect));
    if (!golden.error().isEmpty())
        return golden.error();
    QString difference = ViewerGolden::compare(viewer->arguments, golden.arguments);
    if (difference.isEmpty())
        difference = ViewerGolden::compare(viewer->logArguments, golden.logArguments);
    if (difference.isEmpty() && !viewer->unencryptedLogArguments.isEmpty())
        difference = QStringLiteral("a FreeRDP line is never enciphered");
    return difference.isEmpty() ? checkInvariants(*viewer)
                                : QStringLiteral("%1: %2").arg(testCase.name, difference);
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
