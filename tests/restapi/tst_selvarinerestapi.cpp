#include "selvarinerestapi.h"

#include <QtTest>

using Api = SelvarineRestApi;

namespace {

QString entry(const char *module, const QString &version, const QString &path)
{
    return Api::APIInfo{QString::fromLatin1(module), version, path}.dump();
}

// One expected catalogue: the dump of every API from 0 to 14, empty where there is no entry.
using Catalogue = QStringList;
using Replacements = QMap<QString, QString>;

Catalogue baseCatalogue()
{
    Catalogue c;
    for (int i = 0; i <= Api::EnableAsync; ++i)
        c << QString();
    c[Api::ApiDiscover] = entry("", "", "/api/discover");
    c[Api::ServerAuths] = entry("auth", "draft", "/api/auth/draft/authenticators");
    c[Api::Login] = entry("auth", "1", "/api/auth/v1/legacy/login");
    c[Api::Logout] = entry("auth", "1", "/api/auth/v1/legacy/logout");
    c[Api::Workplaces] = entry("", "", "/rest/connection");
    c[Api::Enable] = entry("", "", "/rest/selvarine/enable/___WORKPLACE_ID___/___TRANSPORT_ID___");
    c[Api::PreconnectionInfo] =
        entry("client", "1.1", "/api/client/v1.1/preconnectionInfo/___TICKET___");
    c[Api::ConnectionInfo] = entry("client", "1.1", "/api/client/v1.1/connectionInfo/___TICKET___");
    c[Api::DiscoverInfo] = entry("", "", "/api/discover/info");
    return c;
}

Catalogue lineCatalogue(const QString &v)
{
    Catalogue c = baseCatalogue();
    auto p = [&](const char *path) { return QString::fromLatin1(path).arg(v); };
    c[Api::AuthSettings] = entry("auth", v, p("/api/auth/v%1/settings"));
    c[Api::ServerAuths] = entry("auth", v, p("/api/auth/v%1/authenticators"));
    c[Api::Login] = entry("auth", v, p("/api/auth/v%1/legacy/login"));
    c[Api::Logout] = entry("auth", v, p("/api/auth/v%1/legacy/logout"));
    c[Api::Enable] =
        entry("client", v, p("/api/client/v%1/enable/___WORKPLACE_ID___/___TRANSPORT_ID___"));
    c[Api::PreconnectionInfo] =
        entry("client", v, p("/api/client/v%1/preconnectionInfo/___TICKET___"));
    c[Api::ConnectionInfo] = entry("client", v, p("/api/client/v%1/connectionInfo/___TICKET___"));
    c[Api::Workplaces] = entry("client", v, p("/api/client/v%1/servicesList"));
    c[Api::ComponentInfo] = entry("client", v, p("/api/client/v%1/component_info/___TICKET___"));
    c[Api::Reconnect] = entry("client", v, p("/api/client/v%1/reconnect"));
    c[Api::EnableAsync] = entry("client", v, p("/api/client/v%1/enable_async/___TASK_ID___"));
    return c;
}

Catalogue sevenCatalogue()
{
    Catalogue c = lineCatalogue(QStringLiteral("7.0"));
    c[Api::Login] = entry("auth", "7.0", "/api/auth/v7.0/login");
    c[Api::Logout] = entry("auth", "7.0", "/api/auth/v7.0/logout");
    c[Api::Login2FA] = entry("auth", "7.0", "/api/auth/v7.0/login/2fa");
    c[Api::MachineState] = entry("client", "7.0", "/api/client/v7.0/service/{uuid}/machine_state");
    return c;
}

Catalogue v43Catalogue()
{
    Catalogue c = baseCatalogue();
    c[Api::ServerAuths] = entry("auth", "1.2", "/api/auth/v1.2/authenticators");
    c[Api::Login] = entry("auth", "1.2", "/api/auth/v1.2/legacy/login");
    c[Api::Logout] = entry("auth", "1.2", "/api/auth/v1.2/legacy/logout");
    c[Api::Workplaces] = entry("client", "1.2", "/api/client/v1.2/servicesList");
    c[Api::PreconnectionInfo] =
        entry("client", "1.2", "/api/client/v1.2/preconnectionInfo/___TICKET___");
    c[Api::ConnectionInfo] = entry("client", "1.2", "/api/client/v1.2/connectionInfo/___TICKET___");
    return c;
}

Catalogue v431Catalogue()
{
    Catalogue c = v43Catalogue();
    c[Api::AuthSettings] = entry("auth", "1.3", "/api/auth/v1.3/settings");
    c[Api::ServerAuths] = entry("auth", "1.3", "/api/auth/v1.3/authenticators");
    c[Api::Login] = entry("auth", "1.3", "/api/auth/v1.3/legacy/login");
    c[Api::Logout] = entry("auth", "1.3", "/api/auth/v1.3/legacy/logout");
    return c;
}

Catalogue v5Catalogue()
{
    Catalogue c = baseCatalogue();
    c[Api::AuthSettings] = entry("auth", "1.4", "/api/auth/v1.4/settings");
    c[Api::ServerAuths] = entry("auth", "1.4", "/api/auth/v1.4/authenticators");
    c[Api::Login] = entry("auth", "1.4", "/api/auth/v1.4/legacy/login");
    c[Api::Logout] = entry("auth", "1.4", "/api/auth/v1.4/legacy/logout");
    c[Api::Enable] =
        entry("client", "1.3", "/api/client/v1.3/enable/___WORKPLACE_ID___/___TRANSPORT_ID___");
    c[Api::PreconnectionInfo] =
        entry("client", "1.3", "/api/client/v1.3/preconnectionInfo/___TICKET___");
    c[Api::ConnectionInfo] = entry("client", "1.3", "/api/client/v1.3/connectionInfo/___TICKET___");
    c[Api::Workplaces] = entry("client", "1.3", "/api/client/v1.3/servicesList");
    return c;
}

Catalogue withAuths(const char *moduleVersion, const char *path)
{
    Catalogue c = baseCatalogue();
    c[Api::ServerAuths] =
        entry("auth", QString::fromLatin1(moduleVersion), QString::fromLatin1(path));
    return c;
}

} // namespace

class TestSelvarineRestApi : public QObject
{
    Q_OBJECT

private slots:
    void catalogue_data();
    void catalogue();
    void cataloguePathGetter();
    void addAPIPath_data();
    void addAPIPath();
    void missedAPI();
    void supportedAPI();
    void featureVersionRule_data();
    void featureVersionRule();
    void featureTable_data();
    void featureTable();
    void featureInfo();
    void transportNames();
    void transportKinds_data();
    void transportKinds();
    void ssoProhibited();
    void webAuth_data();
    void webAuth();
};

void TestSelvarineRestApi::catalogue_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<Catalogue>("expected");

    QTest::newRow("empty") << QString() << baseCatalogue();
    QTest::newRow("4.1.1 below every band") << "4.1.1" << baseCatalogue();
    QTest::newRow("4.1.2") << "4.1.2" << withAuths("1", "/api/auth/v1/authenticators");
    QTest::newRow("4.2") << "4.2" << withAuths("1.1", "/api/auth/v1.1/authenticators");
    QTest::newRow("4.2.9") << "4.2.9" << withAuths("1.1", "/api/auth/v1.1/authenticators");
    QTest::newRow("4.3") << "4.3" << v43Catalogue();
    QTest::newRow("4.3.0 equals 4.3") << "4.3.0" << v43Catalogue();
    QTest::newRow("4.3.0.7") << "4.3.0.7" << v43Catalogue();
    QTest::newRow("4.3.1") << "4.3.1" << v431Catalogue();
    QTest::newRow("4.3.1.0") << "4.3.1.0" << v431Catalogue();
    QTest::newRow("5") << "5" << v5Catalogue();
    QTest::newRow("5.0") << "5.0" << v5Catalogue();
    QTest::newRow("5.0.12") << "5.0.12" << v5Catalogue();
    QTest::newRow("5.1") << "5.1" << lineCatalogue("5.1");
    QTest::newRow("6") << "6" << lineCatalogue("6.0");
    QTest::newRow("6.0") << "6.0" << lineCatalogue("6.0");
    QTest::newRow("6.1") << "6.1" << lineCatalogue("6.1");
    QTest::newRow("6.1.5") << "6.1.5" << lineCatalogue("6.1");
    QTest::newRow("6.2.4") << "6.2.4" << lineCatalogue("6.1");
    QTest::newRow("7") << "7" << sevenCatalogue();
    QTest::newRow("7.0.0") << "7.0.0" << sevenCatalogue();
    QTest::newRow("8.0") << "8.0" << sevenCatalogue();
}

void TestSelvarineRestApi::catalogue()
{
    QFETCH(QString, version);
    QFETCH(Catalogue, expected);

    const QMap<Api::API, Api::APIInfo> api = Api(version).getAPI();
    Catalogue actual;
    for (int i = 0; i <= Api::EnableAsync; ++i)
        actual << (api.contains(Api::API(i)) ? api.value(Api::API(i)).dump() : QString());
    for (int i = 0; i <= Api::EnableAsync; ++i)
        QVERIFY2(actual.at(i) == expected.at(i),
                 qPrintable(QStringLiteral("API %1: %2, expected %3")
                                .arg(i)
                                .arg(actual.at(i), expected.at(i))));
    QCOMPARE(api.size(), expected.size() - expected.count(QString()));
}

void TestSelvarineRestApi::cataloguePathGetter()
{
    QCOMPARE(Api(QString()).getAPI(Api::ApiDiscover), QStringLiteral("/api/discover"));
    QCOMPARE(Api(QString()).getAPI(Api::AuthSettings), QString());
    QCOMPARE(Api("6.1").getAPI(Api::Reconnect), QStringLiteral("/api/client/v6.1/reconnect"));

    Api api("4.2");
    api.setVersion("7");
    QCOMPARE(api.getVersion(), QStringLiteral("7"));
    QCOMPARE(api.getAPI(Api::Login2FA), QStringLiteral("/api/auth/v7.0/login/2fa"));

    const Api::APIInfo reconnect{"client", "6.1", "/api/client/v6.1/reconnect"};
    QCOMPARE(reconnect.dump(), QStringLiteral("['client' (6.1)(/api/client/v6.1/reconnect)]"));
    // Each field is substituted on the previous result, so a "%2" inside the module is filled
    // by the version together with the template's own "%2".
    const Api::APIInfo odd{"%2", "x", "/p"};
    QCOMPARE(odd.dump(), QStringLiteral("['x' (x)(/p)]"));
}

void TestSelvarineRestApi::addAPIPath_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QUrl>("base");
    QTest::addColumn<int>("api");
    QTest::addColumn<Replacements>("replacements");
    QTest::addColumn<QUrl>("expected");

    QTest::newRow("base path kept")
        << QString() << QUrl("https://broker.example:8443/vdi?x=1") << int(Api::ApiDiscover)
        << Replacements() << QUrl("https://broker.example:8443/vdi/api/discover?x=1");
    QTest::newRow("trailing slash kept")
        << QString() << QUrl("http://127.0.0.1/vdi/") << int(Api::ApiDiscover) << Replacements()
        << QUrl("http://127.0.0.1/vdi//api/discover");
    QTest::newRow("no base path") << "7" << QUrl("http://127.0.0.1:8080") << int(Api::Login)
                                  << Replacements()
                                  << QUrl("http://127.0.0.1:8080/api/auth/v7.0/login");
    QTest::newRow("placeholders replaced")
        << "6.1" << QUrl("http://h/base") << int(Api::Enable)
        << Replacements{{"___WORKPLACE_ID___", "w1"}, {"___TRANSPORT_ID___", "t2"}}
        << QUrl("http://h/base/api/client/v6.1/enable/w1/t2");
    QTest::newRow("missing replacement stays")
        << "6.1" << QUrl("http://h") << int(Api::Enable)
        << Replacements{{"___WORKPLACE_ID___", "w1"}}
        << QUrl("http://h/api/client/v6.1/enable/w1/___TRANSPORT_ID___");
    QTest::newRow("unused replacement ignored")
        << "7" << QUrl("http://h") << int(Api::ConnectionInfo)
        << Replacements{{"___TICKET___", "tk"}, {"___SCRAMBLER___", "s"}}
        << QUrl("http://h/api/client/v7.0/connectionInfo/tk");
    QTest::newRow("replacements in key order")
        << "7" << QUrl("http://h") << int(Api::MachineState)
        << Replacements{{"{uuid}", "A"}, {"A", "B"}}
        << QUrl("http://h/api/client/v7.0/service/A/machine_state");
    QTest::newRow("empty key ignored")
        << "7" << QUrl("http://h") << int(Api::Reconnect) << Replacements{{"", "x"}}
        << QUrl("http://h/api/client/v7.0/reconnect");
    QTest::newRow("no entry keeps base") << "4.3" << QUrl("http://h/vdi") << int(Api::AuthSettings)
                                         << Replacements() << QUrl("http://h/vdi");
    QTest::newRow("decoded base path")
        << QString() << QUrl("http://h/a%20b") << int(Api::DiscoverInfo) << Replacements()
        << QUrl("http://h/a%20b/api/discover/info");
}

void TestSelvarineRestApi::addAPIPath()
{
    QFETCH(QString, version);
    QFETCH(QUrl, base);
    QFETCH(int, api);
    QFETCH(Replacements, replacements);
    QFETCH(QUrl, expected);

    const QUrl actual = Api(version).addAPIPath(base, Api::API(api), replacements);
    QCOMPARE(actual.toString(), expected.toString());
}

void TestSelvarineRestApi::missedAPI()
{
    using Modules = QMap<QString, QMap<QString, QString>>;
    auto dumps = [](const QList<Api::APIInfo> &list) {
        QStringList out;
        for (const Api::APIInfo &info : list)
            out << info.path;
        return out;
    };
    const QStringList clientCalls = {
        "/api/client/v7.0/servicesList",
        "/api/client/v7.0/enable/___WORKPLACE_ID___/___TRANSPORT_ID___",
        "/api/client/v7.0/preconnectionInfo/___TICKET___",
        "/api/client/v7.0/connectionInfo/___TICKET___",
        "/api/client/v7.0/component_info/___TICKET___",
        "/api/client/v7.0/reconnect",
        "/api/client/v7.0/service/{uuid}/machine_state",
        "/api/client/v7.0/enable_async/___TASK_ID___",
    };

    Modules modules{{"auth", {{"7.0", "https://b/api/auth/v7.0"}}}};
    QCOMPARE(dumps(Api("7.0").getMissedAPI(modules)), clientCalls);

    modules.insert("client", {{"6.1", "https://b/api/client/v6.1"}});
    QCOMPARE(dumps(Api("7.0").getMissedAPI(modules)), clientCalls);

    modules["client"].insert("7.0", "https://b/api/client/v7.0");
    QVERIFY(Api("7.0").getMissedAPI(modules).isEmpty());

    // Module keys are compared exactly: "7" is not "7.0".
    const Modules loose{{"auth", {{"7", ""}}}, {"client", {{"7.0", ""}}}};
    QCOMPARE(Api("7").getMissedAPI(loose).size(), 5);

    // Calls without a module are never reported, even against an empty map.
    const QList<Api::APIInfo> oldBroker = Api(QString()).getMissedAPI(Modules());
    QCOMPARE(dumps(oldBroker),
             QStringList({"/api/auth/draft/authenticators", "/api/auth/v1/legacy/login",
                          "/api/auth/v1/legacy/logout",
                          "/api/client/v1.1/preconnectionInfo/___TICKET___",
                          "/api/client/v1.1/connectionInfo/___TICKET___"}));
}

void TestSelvarineRestApi::supportedAPI()
{
    QCOMPARE(Api::getSupportedAPI(), QStringList({"7.0", "6.1", "6.0", "5.1", "5.0"}));
}

void TestSelvarineRestApi::featureVersionRule_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("expected");

    QTest::newRow("from only, at from") << "5"
                                        << ""
                                        << "5.0.0" << true;
    QTest::newRow("from only, below") << "5"
                                      << ""
                                      << "4.9.9" << false;
    QTest::newRow("both, last inside") << "3.3"
                                       << "4.3"
                                       << "4.2.99" << true;
    QTest::newRow("both, at to") << "3.3"
                                 << "4.3"
                                 << "4.3.0" << false;
    QTest::newRow("to only, below") << ""
                                    << "4.3"
                                    << "1" << true;
    QTest::newRow("to only, at to") << ""
                                    << "4.3"
                                    << "4.3" << false;
    QTest::newRow("neither") << ""
                             << ""
                             << "7" << false;
    QTest::newRow("empty version") << ""
                                   << "4.3"
                                   << "" << false;
}

void TestSelvarineRestApi::featureVersionRule()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, version);
    QFETCH(bool, expected);

    const Api::FeatureInfo info{Api::ClientVersionFeature, from, to};
    QCOMPARE(Api::isSupported(info, version), expected);
}

void TestSelvarineRestApi::featureTable_data()
{
    QTest::addColumn<int>("feature");
    QTest::addColumn<QString>("below");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("stillIn");
    QTest::addColumn<QString>("to");

    // "below" lies just under the first version, "stillIn" just under the end (or far above it).
    auto row = [](const char *name, Api::Feature f, const char *below, const char *from,
                  const char *stillIn, const char *to) {
        QTest::newRow(name) << int(f) << below << from << stillIn << to;
    };
    row("Version40", Api::Version40Feature, "3.9.9", "4", "99", "");
    row("Version41", Api::Version41Feature, "4.0.9", "4.1", "99", "");
    row("ConnectionInfo", Api::ConnectionInfoFeature, "4.0.9", "4.1.0", "99", "");
    row("ConnectionPolicy", Api::ConnectionPolicyFeature, "4.2.9", "4.3", "99", "");
    row("SpiceConnectionInfo", Api::SpiceConnectionInfoFeature, "4.2.9", "4.3", "99", "");
    row("ClientSettings", Api::ClientSettingsFeature, "4.3", "4.3.1", "99", "");
    row("ClientVersion", Api::ClientVersionFeature, "3.2.9", "3.3", "4.2.9", "4.3");
    row("UserSession", Api::UserSessionFeature, "4.9", "5", "99", "");
    row("SessionId", Api::SessionIdFeature, "4.9", "5.0", "99", "");
    row("AgentSso", Api::AgentSsoFeature, "4.9", "5", "99", "");
    row("TouchMemory", Api::TouchMemoryFeature, "4.9", "5", "99", "");
    row("ComponentInfo", Api::ComponentInfoFeature, "6.0.9", "6.1", "99", "");
    row("FullData", Api::FullDataFeature, "6.0.9", "6.1", "99", "");
    row("ServerInfo", Api::ServerInfoFeature, "6.9", "7", "99", "");
    row("EnableAsync", Api::EnableAsyncFeature, "6.9", "7.0.1", "99", "");
    row("SLVNSPICE", Api::SLVNSPICETransport, "3.2", "3.3", "99", "");
    row("SPICE", Api::SPICETransport, "3.2", "3.3", "99", "");
    row("RDP", Api::RDPTransport, "4.0", "4.1", "99", "");
    row("RDS", Api::RDSTransport, "4.0", "4.1", "99", "");
    row("ZOLT", Api::ZOLTTransport, "4.0", "4.1", "99", "");
    row("WSTRDP", Api::WSTRDPTransport, "4.0", "4.1", "99", "");
    row("RDSWSTRDP", Api::RDSWSTRDPTransport, "4.0", "4.1", "99", "");
    row("ZOLTWSTRDP", Api::ZOLTWSTRDPTransport, "4.0", "4.1", "99", "");
    row("VendrixDirect", Api::VendrixDirectTransport, "4.9", "5", "99", "");
    row("VOKA", Api::VOKATransport, "4.9", "5", "99", "");
    row("Terminal", Api::TerminalTransport, "4.9", "5", "99", "");
}

void TestSelvarineRestApi::featureTable()
{
    QFETCH(int, feature);
    QFETCH(QString, below);
    QFETCH(QString, from);
    QFETCH(QString, stillIn);
    QFETCH(QString, to);

    const Api::Feature f = Api::Feature(feature);
    QVERIFY(!Api(below).isSupported(f));
    QVERIFY(Api(from).isSupported(f));
    QVERIFY(Api(stillIn).isSupported(f));
    if (!to.isEmpty())
        QVERIFY(!Api(to).isSupported(f));
    QVERIFY(!Api(QString()).isSupported(f));
    QCOMPARE(Api(from).getSupportedFeatures().value(Api::Features(f)).feature, f);
}

void TestSelvarineRestApi::featureInfo()
{
    const Api::FeatureInfo voka = Api::getInfo(Api::VOKATransport);
    QCOMPARE(int(voka.feature), 0x1000000);
    QCOMPARE(voka.from, QStringLiteral("5"));
    QVERIFY(voka.to.isEmpty());

    const Api::FeatureInfo clientVersion = Api::getInfo(Api::ClientVersionFeature);
    QCOMPARE(clientVersion.from, QStringLiteral("3.3"));
    QCOMPARE(clientVersion.to, QStringLiteral("4.3"));

    const Api::FeatureInfo twoBits = Api::getInfo(Api::Feature(0x3));
    QCOMPARE(int(twoBits.feature), 0);
    QVERIFY(twoBits.from.isEmpty() && twoBits.to.isEmpty());
    QVERIFY(!Api::isSupported(twoBits, "7"));

    QCOMPARE(Api(QString()).getSupportedFeatures().size(), 0);
    QCOMPARE(Api("4.3").getSupportedFeatures().size(), 13); // ClientVersion ends at 4.3
    QCOMPARE(Api("7").getSupportedFeatures().size(), 25);
    QVERIFY(!Api("7").isSupported(Api::ClientVersionFeature));
}

void TestSelvarineRestApi::transportNames()
{
    const QStringList names = {
        "SLVNSPICETransport",     "SPICETransport",  "RDPTransport",       "RDSTransport",
        "ZOLTTransport",          "WSTRDPTransport", "RDSWSTRDPTransport", "ZOLTWSTRDPTransport",
        "VendrixDirectTransport", "VOKATransport",   "TerminalTransport"};
    int flag = Api::SLVNSPICETransport;
    for (const QString &name : names) {
        QCOMPARE(int(Api::transportToFeature(name)), flag);
        QCOMPARE(Api::featureToTransport(Api::Feature(flag)), name);
        flag <<= 1;
    }
    QCOMPARE(int(Api::transportToFeature("RDPTransport")), 0x20000);
    QCOMPARE(int(Api::transportToFeature("rdptransport")), 0);
    QCOMPARE(int(Api::transportToFeature(" RDPTransport")), 0);
    QCOMPARE(int(Api::transportToFeature(QString())), 0);
    QCOMPARE(Api::featureToTransport(Api::ServerInfoFeature), QString());
}

void TestSelvarineRestApi::transportKinds_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<bool>("rdp");
    QTest::addColumn<bool>("rds");
    QTest::addColumn<bool>("zolt");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("RDP") << "RDPTransport"
                         << "" << true << false << false << false << true;
    QTest::newRow("WSTRDP") << "WSTRDPTransport"
                            << "" << true << false << false << false << true;
    QTest::newRow("RDS") << "RDSTransport"
                         << "" << false << true << false << true << true;
    QTest::newRow("RDSWSTRDP") << "RDSWSTRDPTransport"
                               << "zolt" << false << true << false << true << true;
    QTest::newRow("ZOLT") << "ZOLTTransport"
                          << "rds" << false << false << true << true << true;
    QTest::newRow("ZOLTWSTRDP") << "ZOLTWSTRDPTransport"
                                << "" << false << false << true << true << true;
    QTest::newRow("terminal rds") << "TerminalTransport"
                                  << " RDS " << false << true << false << true << true;
    QTest::newRow("terminal zolt") << "TerminalTransport"
                                   << "Zolt\n"
                                   << false << false << true << true << true;
    QTest::newRow("terminal no provider") << "TerminalTransport"
                                          << "" << false << false << false << true << false;
    QTest::newRow("terminal other") << "TerminalTransport"
                                    << "citrix" << false << false << false << true << false;
    QTest::newRow("SPICE") << "SPICETransport"
                           << "rds" << false << false << false << false << true;
    QTest::newRow("unknown") << "rdptransport"
                             << "rds" << false << false << false << false << true;
}

void TestSelvarineRestApi::transportKinds()
{
    QFETCH(QString, transport);
    QFETCH(QString, provider);
    QFETCH(bool, rdp);
    QFETCH(bool, rds);
    QFETCH(bool, zolt);
    QFETCH(bool, terminal);
    QFETCH(bool, allowed);

    QCOMPARE(Api::isTypeRDP(transport), rdp);
    QCOMPARE(Api::isTypeRDS(transport, provider), rds);
    QCOMPARE(Api::isTypeZOLT(transport, provider), zolt);
    QCOMPARE(Api::isTypeTerminal(transport), terminal);
    QCOMPARE(Api::isProviderTypeAllowed(transport, provider), allowed);
}

void TestSelvarineRestApi::ssoProhibited()
{
    const QList<Api::Feature> prohibited = {Api::RDPTransport,       Api::RDSTransport,
                                            Api::ZOLTTransport,      Api::WSTRDPTransport,
                                            Api::RDSWSTRDPTransport, Api::ZOLTWSTRDPTransport,
                                            Api::TerminalTransport};
    for (int bit = 0; bit <= 25; ++bit) {
        const Api::Feature f = Api::Feature(1 << bit);
        QCOMPARE(Api::isSSOProhibited(f), prohibited.contains(f));
    }
    QVERIFY(!Api::isSSOProhibited(Api::NoFeature));
}

void TestSelvarineRestApi::webAuth_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("expected");
    QTest::newRow("OIDCAuth") << "OIDCAuth" << true;
    QTest::newRow("oidcauth") << "oidcauth" << true;
    QTest::newRow("SAML upper") << "SAMLAUTHENTICATOR" << true;
    QTest::newRow("OIDC") << "OIDC" << false;
    QTest::newRow("padded") << " OIDCAuth" << false;
    QTest::newRow("empty") << "" << false;
}

void TestSelvarineRestApi::webAuth()
{
    QFETCH(QString, type);
    QFETCH(bool, expected);
    QCOMPARE(Api::isWebAuth(type), expected);
}

QTEST_GUILESS_MAIN(TestSelvarineRestApi)
#include "tst_selvarinerestapi.moc"
