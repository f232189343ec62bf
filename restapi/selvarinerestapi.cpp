/*
 * Turns a broker version into the REST paths, features and transports that go with it, and builds
 * the headers of a broker request. The constant tables hold the version knowledge: getAPI() starts
 * from a base catalogue and lays the rows of at most one tier over it, and addAPIPath() turns an
 * entry into a full URL. Feature queries test the version against the range in each feature row.
 * The checks on transport names first map the name to a Feature and then compare that. Version
 * comparisons all go through compareVersions(), so "5" and "5.0" behave alike in every table.
 */
#include "selvarinerestapi.h"

#include "versionnumber.h"

#include <QCoreApplication>
#include <QLocale>
#include <QNetworkReply>

namespace {

// Row order matters only for getInfo(), which answers with the first row of a flag.
const QList<SelvarineRestApi::FeatureInfo> featureTable = {
    {SelvarineRestApi::Version40Feature, QStringLiteral("4.0"), QString()},
    {SelvarineRestApi::Version41Feature, QStringLiteral("4.1"), QString()},
    {SelvarineRestApi::ConnectionInfoFeature, QStringLiteral("4.1"), QString()},
    {SelvarineRestApi::ConnectionPolicyFeature, QStringLiteral("4.3"), QString()},
    {SelvarineRestApi::SpiceConnectionInfoFeature, QStringLiteral("4.3"), QString()},
    {SelvarineRestApi::ClientSettingsFeature, QStringLiteral("4.3.1"), QString()},
    {SelvarineRestApi::ClientVersionFeature, QStringLiteral("3.3"), QStringLiteral("4.3")},
    {SelvarineRestApi::UserSessionFeature, QStringLiteral("5"), QString()},
    {SelvarineRestApi::SessionIdFeature, QStringLiteral("5"), QString()},
    {SelvarineRestApi::AgentSsoFeature, QStringLiteral("5"), QString()},
    {SelvarineRestApi::SLVNSPICETransport, QStringLiteral("3.3"), QString()},
    {SelvarineRestApi::SPICETransport, QStringLiteral("3.3"), QString()},
    {SelvarineRestApi::RDPTransport, QStringLiteral("4.1"), QString()},
    {SelvarineRestApi::RDSTransport, QStringLiteral("4.1"), QString()},
    {SelvarineRestApi::ZOLTTransport, QStringLiteral("4.1"), QString()},
    {SelvarineRestApi::WSTRDPTransport, QStringLiteral("4.1"), QString()},
    {SelvarineRestApi::RDSWSTRDPTransport, QStringLiteral("4.1"), QString()},
    {SelvarineRestApi::ZOLTWSTRDPTransport, QStringLiteral("4.1"), QString()},
    {SelvarineRestApi::VendrixDirectTransport, QStringLiteral("5"), QString()},
    {SelvarineRestApi::VOKATransport, QStringLiteral("5"), QString()},
    {SelvarineRestApi::TerminalTransport, QStringLiteral("5"), QString()},
    {SelvarineRestApi::TouchMemoryFeature, QStringLiteral("5"), QString()},
    {SelvarineRestApi::ComponentInfoFeature, QStringLiteral("6.1"), QString()},
    {SelvarineRestApi::FullDataFeature, QStringLiteral("6.1"), QString()},
    {SelvarineRestApi::ServerInfoFeature, QStringLiteral("7.0"), QString()},
    {SelvarineRestApi::EnableAsyncFeature, QStringLiteral("7.0"), QString()},
};

// A versioned call: its module and its path, where "%1" stands for the module's version.
struct ApiPath
{
    // The key under which getAPI() stores the row. Two rows with the same key compete for one
    // entry, as loginPath and legacyLoginPath do.
    SelvarineRestApi::API api;
    // Picks the version put into the path: "auth" takes the tier's authVersion, anything else its
    // clientVersion.
    const char *module;
    // Markers such as ___TICKET___ survive the version substitution and are filled in later by
    // addAPIPath().
    const char *path;
};

const ApiPath authSettingsPath{SelvarineRestApi::AuthSettings, "auth", "/api/auth/v%1/settings"};
const ApiPath authenticatorsPath{SelvarineRestApi::ServerAuths, "auth",
                                 "/api/auth/v%1/authenticators"};
const ApiPath legacyLoginPath{SelvarineRestApi::Login, "auth", "/api/auth/v%1/legacy/login"};
const ApiPath legacyLogoutPath{SelvarineRestApi::Logout, "auth", "/api/auth/v%1/legacy/logout"};
const ApiPath loginPath{SelvarineRestApi::Login, "auth", "/api/auth/v%1/login"};
const ApiPath logoutPath{SelvarineRestApi::Logout, "auth", "/api/auth/v%1/logout"};
const ApiPath login2FAPath{SelvarineRestApi::Login2FA, "auth", "/api/auth/v%1/login/2fa"};
const ApiPath enablePath{SelvarineRestApi::Enable, "client",
                         "/api/client/v%1/enable/___WORKPLACE_ID___/___TRANSPORT_ID___"};
const ApiPath preconnectionInfoPath{SelvarineRestApi::PreconnectionInfo, "client",
                                    "/api/client/v%1/preconnectionInfo/___TICKET___"};
const ApiPath connectionInfoPath{SelvarineRestApi::ConnectionInfo, "client",
                                 "/api/client/v%1/connectionInfo/___TICKET___"};
const ApiPath servicesListPath{SelvarineRestApi::Workplaces, "client",
                               "/api/client/v%1/servicesList"};
const ApiPath componentInfoPath{SelvarineRestApi::ComponentInfo, "client",
                                "/api/client/v%1/component_info/___TICKET___"};
const ApiPath reconnectPath{SelvarineRestApi::Reconnect, "client", "/api/client/v%1/reconnect"};
const ApiPath enableAsyncPath{SelvarineRestApi::EnableAsync, "client",
                              "/api/client/v%1/enable_async/___TASK_ID___"};
// The marker here is written "{uuid}", so a caller of addAPIPath() has to pass exactly that text
// as the key, braces included.
const ApiPath machineStatePath{SelvarineRestApi::MachineState, "client",
                               "/api/client/v%1/service/{uuid}/machine_state"};

// From 5.1 on the module version in a path is the broker's own version line.
const QVector<ApiPath> linePaths = {
    authSettingsPath,  authenticatorsPath,    legacyLoginPath,    legacyLogoutPath,
    enablePath,        preconnectionInfoPath, connectionInfoPath, servicesListPath,
    componentInfoPath, reconnectPath,         enableAsyncPath,
};
// Later rows win: from 7 on the login calls leave the legacy paths.
const QVector<ApiPath> line7Paths =
    linePaths + QVector<ApiPath>{loginPath, logoutPath, login2FAPath, machineStatePath};

// What a broker serves, newest first: the first tier whose version it reaches applies, over the
// paths every broker has.
struct ApiTier
{
    // Inclusive lower bound; the upper bound is implied by the tier listed before this one.
    const char *from;
    const char *authVersion;
    // Empty where the tier has only "auth" rows. A "client" row added to such a tier needs a
    // version here, or its path would come out with a bare "v".
    const char *clientVersion;
    // Holds copies of the path constants, taken while the file's globals are initialized in order
    // of definition. The single paths must therefore stay above linePaths, that above line7Paths,
    // and all of them above apiTiers.
    QVector<ApiPath> paths;
};

// The order from newest to oldest is essential, because getAPI() stops at the first match. Broker
// 6.2 falls short of 7.0, reaches 6.1 and so uses "v6.1" paths; broker 4.3.5 reaches 4.3.1 and
// uses auth 1.3 and client 1.2. Tiers do not add up: each lists every path it overrides, and a
// path left out falls back to the base catalogue, as Enable does below 5.
const QVector<ApiTier> apiTiers = {
    {"7.0", "7.0", "7.0", line7Paths},
    {"6.1", "6.1", "6.1", linePaths},
    {"6.0", "6.0", "6.0", linePaths},
    {"5.1", "5.1", "5.1", linePaths},
    {"5",
     "1.4",
     "1.3",
     {authSettingsPath, authenticatorsPath, legacyLoginPath, legacyLogoutPath, enablePath,
      preconnectionInfoPath, connectionInfoPath, servicesListPath}},
    {"4.3.1",
     "1.3",
     "1.2",
     {authSettingsPath, authenticatorsPath, legacyLoginPath, legacyLogoutPath,
      preconnectionInfoPath, connectionInfoPath, servicesListPath}},
    {"4.3",
     "1.2",
     "1.2",
     {authenticatorsPath, legacyLoginPath, legacyLogoutPath, servicesListPath,
      preconnectionInfoPath, connectionInfoPath}},
    {"4.2", "1.1", "", {authenticatorsPath}},
    {"4.1.2", "1", "", {authenticatorsPath}},
};

// Serves both directions of the name lookup, so names must stay unique. A transport without a row
// here maps to NoFeature, which makes the isType checks answer false for it.
const QHash<SelvarineRestApi::Feature, QString> transportNames = {
    {SelvarineRestApi::SLVNSPICETransport, QStringLiteral("SLVNSPICETransport")},
    {SelvarineRestApi::SPICETransport, QStringLiteral("SPICETransport")},
    {SelvarineRestApi::RDPTransport, QStringLiteral("RDPTransport")},
    {SelvarineRestApi::RDSTransport, QStringLiteral("RDSTransport")},
    {SelvarineRestApi::ZOLTTransport, QStringLiteral("ZOLTTransport")},
    {SelvarineRestApi::WSTRDPTransport, QStringLiteral("WSTRDPTransport")},
    {SelvarineRestApi::RDSWSTRDPTransport, QStringLiteral("RDSWSTRDPTransport")},
    {SelvarineRestApi::ZOLTWSTRDPTransport, QStringLiteral("ZOLTWSTRDPTransport")},
    {SelvarineRestApi::VendrixDirectTransport, QStringLiteral("VendrixDirectTransport")},
    {SelvarineRestApi::VOKATransport, QStringLiteral("VOKATransport")},
    {SelvarineRestApi::TerminalTransport, QStringLiteral("TerminalTransport")},
};

const char userAgentTemplate[] = "Mozilla/5.0 ({OS_INFO}) AppleWebKit/537.21 (KHTML, like Gecko) "
                                 "{APPLICATION_NAME}/{VERSION} (QtWebKitWidgets)";
// A fixed text, not read from the running system; the User-Agent and SelvarineRestApi_getOS()
// share it.
const char osInfo[] = "Mac os x";

// Makes provider types comparable with the lower-case literals used below: " RDS " becomes "rds".
QString normalizedProviderType(const QString &providerType)
{
    return providerType.trimmed().toLower();
}

} // namespace

const char *const SelvarineRestApi::Header::Last_Aggregator = "Last-Aggregator";

QString SelvarineRestApi::APIInfo::dump() const
{
    return QStringLiteral("['%1' (%2)(%3)]").arg(module).arg(version).arg(path);
}

SelvarineRestApi::SelvarineRestApi(const QString &version)
    : version(version)
{
}

SelvarineRestApi::~SelvarineRestApi() = default;

QString SelvarineRestApi::getVersion() const
{
    return version;
}

void SelvarineRestApi::setVersion(const QString &version)
{
    if (this->version != version)
        this->version = version;
}

// Negative, zero or positive as a is older than, equal to or newer than b. Without the
// normalization a broker reporting "5" would count as older than "5.0" and could miss a tier or
// feature.
int SelvarineRestApi::compareVersions(const QString &a, const QString &b)
{
    return VersionNumber::compare(VersionNumber::fromString(a).normalized(),
                                  VersionNumber::fromString(b).normalized());
}

// The result holds only calls that have a path for this version. AuthSettings, ComponentInfo,
// Reconnect, Login2FA, MachineState and EnableAsync have no base entry, so they are absent until a
// tier brings them in; AuthSettings, for one, first appears with 4.3.1.
QMap<SelvarineRestApi::API, SelvarineRestApi::APIInfo> SelvarineRestApi::getAPI() const
{
    QMap<API, APIInfo> api;
    api[ApiDiscover] = {QString(), QString(), QStringLiteral("/api/discover")};
    api[DiscoverInfo] = {QString(), QString(), QStringLiteral("/api/discover/info")};
    // Brokers below 4.1.2 reach no tier and keep this "draft" path; 4.1.2 itself gets
    // "/api/auth/v1/authenticators".
    api[ServerAuths] = {QStringLiteral("auth"), QStringLiteral("draft"),
                        QStringLiteral("/api/auth/draft/authenticators")};
    api[Login] = {QStringLiteral("auth"), QStringLiteral("1"),
                  QStringLiteral("/api/auth/v1/legacy/login")};
    api[Logout] = {QStringLiteral("auth"), QStringLiteral("1"),
                   QStringLiteral("/api/auth/v1/legacy/logout")};
    api[Workplaces] = {QString(), QString(), QStringLiteral("/rest/connection")};
    api[Enable] = {QString(), QString(),
                   QStringLiteral("/rest/selvarine/enable/___WORKPLACE_ID___/___TRANSPORT_ID___")};
    api[PreconnectionInfo] = {QStringLiteral("client"), QStringLiteral("1.1"),
                              QStringLiteral("/api/client/v1.1/preconnectionInfo/___TICKET___")};
    api[ConnectionInfo] = {QStringLiteral("client"), QStringLiteral("1.1"),
                           QStringLiteral("/api/client/v1.1/connectionInfo/___TICKET___")};

    // With no version known, only the base catalogue can be offered, which includes the discovery
    // calls needed to learn the version.
    if (version.isEmpty())
        return api;

    // The first tier the broker reaches holds all of its versioned paths.
    for (const ApiTier &tier : apiTiers) {
        if (compareVersions(version, QLatin1String(tier.from)) < 0)
            continue;
        for (const ApiPath &row : tier.paths) {
            const QString module = QLatin1String(row.module);
            const QString moduleVersion = QLatin1String(
                module == QLatin1String("auth") ? tier.authVersion : tier.clientVersion);
            // Assignment replaces a base entry or an earlier row with the same key. For broker
            // 7.0, Login goes from the base path to "/api/auth/v7.0/legacy/login" and ends as
            // "/api/auth/v7.0/login".
            api[row.api] = {module, moduleVersion,
                            QString::fromLatin1(row.path).arg(moduleVersion)};
        }
        // Going on would let older tiers overwrite the newer paths just stored.
        break;
    }
    return api;
}

// Empty when the broker's version has no such call, for example Login2FA on 6.1. Callers have to
// treat that as "not available".
QString SelvarineRestApi::getAPI(API api) const
{
    return getAPI().value(api).path;
}

// Appends the call's path to the path that url already has, so a base of "/broker" gives
// "/broker/api/discover". A call unknown to this version adds nothing and returns url unchanged.
// Markers without a replacement stay in the path as they are.
QUrl SelvarineRestApi::addAPIPath(const QUrl &url, API api,
                                  const QMap<QString, QString> &replacements) const
{
    QUrl result(url);
    QString path = getAPI(api);
    // QMap iterates in key order, and each replacement works on the result of the one before, not
    // on the original path.
    for (auto it = replacements.cbegin(); it != replacements.cend(); ++it) {
        // An empty key would match between every character and scatter the value over the path.
        if (!it.key().isEmpty())
            path.replace(it.key(), it.value(), Qt::CaseSensitive);
    }
    // Both sides use the decoded form, so a percent sign in a replacement value is taken literally
    // and encoded by QUrl instead of being read as an escape.
    result.setPath(result.path(QUrl::FullyDecoded) + path, QUrl::DecodedMode);
    return result;
}

// The outer key of modules is a module name, the inner key a version; the inner values are not
// looked at. Versions are matched as exact text here, so "7" does not satisfy "7.0". If a module
// lacks the version, each call that uses it is listed.
QList<SelvarineRestApi::APIInfo>
SelvarineRestApi::getMissedAPI(const QMap<QString, QMap<QString, QString>> &modules) const
{
    QList<APIInfo> missed;
    const QMap<API, APIInfo> api = getAPI();
    for (const APIInfo &info : api) {
        // Entries without module or version, such as the discovery and "/rest" calls, have nothing
        // to compare with.
        if (info.module.isEmpty() || info.version.isEmpty())
            continue;
        const auto module = modules.constFind(info.module);
        if (module == modules.cend() || !module->contains(info.version))
            missed.append(info);
    }
    return missed;
}

// Independent of the instance's version and of apiTiers, whose rows reach further down, to 4.1.2.
// A new version line has to be entered in both.
QStringList SelvarineRestApi::getSupportedAPI()
{
    return {QStringLiteral("7.0"), QStringLiteral("6.1"), QStringLiteral("6.0"),
            QStringLiteral("5.1"), QStringLiteral("5.0")};
}

// The range includes from and excludes to: ClientVersionFeature, 3.3 to 4.3, holds for 4.2 but not
// for 4.3. An empty bound is open on that side.
bool SelvarineRestApi::isSupported(const FeatureInfo &info, const QString &version)
{
    if (version.isEmpty())
        return false;
    if (!info.from.isEmpty() && compareVersions(version, info.from) < 0)
        return false;
    // With both bounds empty the answer is false, so the blank record that getInfo() returns for
    // an unlisted feature never counts as supported.
    if (info.to.isEmpty())
        return !info.from.isEmpty();
    return compareVersions(version, info.to) < 0;
}

// Looks for one exact flag; a combination of several flags equals no key and yields false, as does
// NoFeature.
bool SelvarineRestApi::isSupported(Feature feature) const
{
    return getSupportedFeatures().contains(QFlags<Feature>(feature));
}

// Tests each row on its own, so a feature listed with several ranges is supported when any of them
// holds.
QHash<QFlags<SelvarineRestApi::Feature>, SelvarineRestApi::FeatureInfo>
SelvarineRestApi::getSupportedFeatures() const
{
    QHash<QFlags<Feature>, FeatureInfo> supported;
    for (const FeatureInfo &info : featureTable) {
        if (isSupported(info, version))
            supported.insert(QFlags<Feature>(info.feature), info);
    }
    return supported;
}

SelvarineRestApi::FeatureInfo SelvarineRestApi::getInfo(Feature feature)
{
    for (const FeatureInfo &info : featureTable) {
        if (info.feature == feature)
            return info;
    }
    return FeatureInfo();
}

// The comparison is case-sensitive and does not trim. Unknown names give NoFeature, which callers
// can compare safely against real transports.
SelvarineRestApi::Feature SelvarineRestApi::transportToFeature(const QString &name)
{
    for (auto it = transportNames.cbegin(); it != transportNames.cend(); ++it) {
        if (it.value() == name)
            return it.key();
    }
    return NoFeature;
}

// A null string for features that are not transports.
QString SelvarineRestApi::featureToTransport(Feature feature)
{
    return transportNames.value(feature);
}

bool SelvarineRestApi::isTypeRDP(const QString &transport)
{
    const Feature feature = transportToFeature(transport);
    return feature == RDPTransport || feature == WSTRDPTransport;
}

// The transport name alone decides for the dedicated RDS transports; providerType counts only for
// TerminalTransport, which can carry either kind.
bool SelvarineRestApi::isTypeRDS(const QString &transport, const QString &providerType)
{
    const Feature feature = transportToFeature(transport);
    if (feature == RDSTransport || feature == RDSWSTRDPTransport)
        return true;
    return feature == TerminalTransport
           && normalizedProviderType(providerType) == QLatin1String("rds");
}

bool SelvarineRestApi::isTypeZOLT(const QString &transport, const QString &providerType)
{
    const Feature feature = transportToFeature(transport);
    if (feature == ZOLTTransport || feature == ZOLTWSTRDPTransport)
        return true;
    return feature == TerminalTransport
           && normalizedProviderType(providerType) == QLatin1String("zolt");
}

// Unlike isTypeRDS() and isTypeZOLT(), needs no provider type: TerminalTransport counts even when
// its provider is unknown. The plain RDP transports do not.
bool SelvarineRestApi::isTypeTerminal(const QString &transport)
{
    switch (transportToFeature(transport)) {
    case RDSTransport:
    case ZOLTTransport:
    case RDSWSTRDPTransport:
    case ZOLTWSTRDPTransport:
    case TerminalTransport:
        return true;
    default:
        return false;
    }
}

// Restricts TerminalTransport to the two provider types that isTypeRDS() and isTypeZOLT()
// recognize, so an empty type is refused there. Other transports, unknown names included, pass
// whatever the provider type.
bool SelvarineRestApi::isProviderTypeAllowed(const QString &transport, const QString &providerType)
{
    if (transportToFeature(transport) != TerminalTransport)
        return true;
    const QString type = normalizedProviderType(providerType);
    return type == QLatin1String("rds") || type == QLatin1String("zolt");
}

// A new RDP-based transport has to be added here by hand, since the default allows single sign-on.
bool SelvarineRestApi::isSSOProhibited(Feature feature)
{
    switch (feature) {
    case RDPTransport:
    case RDSTransport:
    case ZOLTTransport:
    case WSTRDPTransport:
    case RDSWSTRDPTransport:
    case ZOLTWSTRDPTransport:
    case TerminalTransport:
        return true;
    default:
        return false;
    }
}

// Ignores case on both sides but does not trim the type.
bool SelvarineRestApi::isWebAuth(const QString &type)
{
    static const QStringList webAuthTypes = {QStringLiteral("SAMLAuthenticator").toLower(),
                                             QStringLiteral("OIDCAuth").toLower()};
    return webAuthTypes.contains(type.toLower());
}

// An empty value leaves the map untouched, including an entry set earlier; otherwise such an entry
// is replaced. The result tells whether the header was written.
bool SelvarineRestApi::Header::setLastAggregator(QMap<QByteArray, QByteArray> &rawHeaders,
                                                 const QString &lastAggregator)
{
    if (lastAggregator.isEmpty())
        return false;
    rawHeaders.insert(QByteArray(Last_Aggregator), lastAggregator.toUtf8());
    return true;
}

QString SelvarineRestApi::Header::getLastAggregator(const QNetworkReply *reply, bool *found)
{
    // Cleared first so that both early returns report false. The flag lets a caller tell a header
    // that is present but empty from one that is missing.
    if (found)
        *found = false;
    if (!reply)
        return QString();
    const QByteArray name(Last_Aggregator);
    if (!reply->hasRawHeader(name))
        return QString();
    if (found)
        *found = true;
    return QString::fromUtf8(reply->rawHeader(name));
}

void SelvarineRestApi_setup(NetworkRequest::Operation operation, NetworkRequest::Params &params)
{
    const QByteArray json("application/json");
    const QString jsonUtf8 = QStringLiteral("application/json; charset=utf-8");

    params.operation = operation;
    // Operations not listed get neither Accept nor Content-Type, while the User-Agent and language
    // headers below go to all of them.
    switch (operation) {
    case NetworkRequest::GET:
        params.rawHeaders.insert("Accept", json);
        break;
    case NetworkRequest::PUT:
    case NetworkRequest::POST:
        params.headers.insert(QNetworkRequest::ContentTypeHeader, jsonUtf8);
        break;
    case NetworkRequest::PATCH:
        params.rawHeaders.insert("Accept", json);
        params.headers.insert(QNetworkRequest::ContentTypeHeader, jsonUtf8);
        break;
    default:
        break;
    }

    params.headers.insert(QNetworkRequest::UserAgentHeader, SelvarineRestApi_getUserAgent());

    // Qt names locales like "de_DE", the header wants "de-DE". That locale yields "de-DE,de,en,*",
    // and "en_US" yields "en-US,en,*".
    const QString name = QLocale().name().replace(QLatin1Char('_'), QLatin1Char('-'));
    QStringList languages;
    // "C" is no language tag, so it contributes nothing and the list is just "en,*".
    if (name != QLatin1String("C")) {
        languages << name;
        // The bare language is skipped for English because "en" is appended in any case and would
        // appear twice.
        if (!name.startsWith(QLatin1String("en-"))) {
            const QStringList parts = name.split(QLatin1Char('-'), Qt::KeepEmptyParts);
            // A name without a territory is already the bare language and must not be repeated.
            if (parts.size() > 1)
                languages << parts.first();
        }
    }
    languages << QStringLiteral("en") << QStringLiteral("*");
    params.rawHeaders.insert("Accept-Language", languages.join(QLatin1Char(',')).toLatin1());
}

// Name and version are read from QCoreApplication on each call, so they have to be set before the
// first request for that request to carry them.
QString SelvarineRestApi_getUserAgent()
{
    QString agent = QString::fromLatin1(userAgentTemplate);
    agent.replace(QLatin1String("{OS_INFO}"), QString::fromLatin1(osInfo));
    agent.replace(QLatin1String("{APPLICATION_NAME}"), QCoreApplication::applicationName());
    agent.replace(QLatin1String("{VERSION}"), QCoreApplication::applicationVersion());
    return agent;
}

QString SelvarineRestApi_getOS()
{
    return QString::fromLatin1(osInfo);
}
