/*
 * Supplies the fixed values from which viewer tests build their input. connectionInfo() and
 * fillSession() both draw on password(), so the connection and the session carry the same secret,
 * and allPolicies() builds its entries through policy(). The calls share no state and return new
 * objects, so a test may change what it gets without affecting another. The texts also appear in
 * golden files, which have to follow when a value changes here.
 */
#include "viewerfixtures.h"

#include "remoteviewer.h"

using Policy = SelvarineRestApi_4_3_0_policies;

namespace ViewerFixtures {

QString serverId()
{
    return QStringLiteral("3f2a9c1e-0b7d-4c55-9e21-6a1d2b3c4d5e");
}

QString serverUrl()
{
    return QStringLiteral("https://broker.example:8443");
}

QString password()
{
    return QStringLiteral("pw-9f3e");
}

QString reconnectToken()
{
    return QStringLiteral("rt-51c7");
}

QString pin()
{
    return QStringLiteral("1234");
}

QString transportToken()
{
    return QStringLiteral("tt-6d0a");
}

// Just the transport's name varies; host, port and credentials are the same for each transport.
// The policies are left alone, so a test that wants some assigns them to the result.
SelvarineRestApi_4_0_0_connectionInfo connectionInfo(const QString &transport)
{
    SelvarineRestApi_4_0_0_connectionInfo info;
    info.transport = transport;
    info.host = QStringLiteral("10.0.0.5");
    info.port = QStringLiteral("3389");
    info.reconnectToken = reconnectToken();
    info.transportParams.username = QStringLiteral("alice");
    info.transportParams.password = password();
    info.transportParams.domain = QStringLiteral("CORP");
    return info;
}

// The type is stored as its name, not as the enum value, so getTypeName() decides which text a
// reader of the policy has to recognise.
Policy policy(Policy::Type type, const QString &value)
{
    Policy result;
    result.type = Policy::getTypeName(type);
    result.value = value;
    return result;
}

// Builds a new list on each call, which lets mixedCasePolicies() rewrite its copy. A new policy
// type needs an entry here to be covered by both lists.
QList<Policy> allPolicies()
{
    return {
        policy(Policy::ClipboardEnabledPolicy, QStringLiteral("0")),
        policy(Policy::ClientFileCopyEnabledPolicy, QStringLiteral("0")),
        policy(Policy::ClientSmartCardRedirectEnabledPolicy, QStringLiteral("0")),
        policy(Policy::ClientCameraRedirectEnabledPolicy, QStringLiteral("0")),
        policy(Policy::ClientCameraAllowedResolutionsPolicy, QStringLiteral("640-1920x480-1080")),
        policy(Policy::FullScreenPolicy, QStringLiteral("0")),
        policy(Policy::PrinterRedirectPolicy, QStringLiteral("all")),
        policy(Policy::SSOEnabledPolicy, QStringLiteral("1")),
        policy(Policy::AllowFontSmoothPolicy, QStringLiteral("disabled")),
        policy(Policy::DesktopCompositionAllowPolicy, QStringLiteral("enabled")),
        policy(Policy::DenyWallpaperShowPolicy, QStringLiteral("enabled")),
        policy(Policy::CompressionPolicy, QStringLiteral("disabled")),
        policy(Policy::NetworkTypePolicy, QStringLiteral("lan")),
        policy(Policy::CompressionLevelPolicy, QStringLiteral("2")),
        policy(Policy::ColorDepthPolicy, QStringLiteral("24bit")),
        policy(Policy::RDPNetSecurityPolicy, QStringLiteral("tls")),
        policy(Policy::SoundRedirectionPolicy, QStringLiteral("1")),
        policy(Policy::DirectoryRedirectPolicy, QStringLiteral("enabled")),
        policy(Policy::MultipleMonitorsPolicy, QStringLiteral("1")),
        policy(Policy::LimitSizeInformationClipboardPolicy, QStringLiteral("1024")),
        policy(Policy::LimitAllowedFormatsClipboardPolicy, QStringLiteral("1")),
        policy(Policy::AllowedFormatsClipboardPolicy, QStringLiteral("text,html")),
        policy(Policy::USBRedirectionFilterPolicy, QStringLiteral("-1,0x0781,-1,-1,1")),
        policy(Policy::WallpaperShowPolicy, QStringLiteral("disabled")),
        policy(Policy::UserHomeDirectoryRedirectPolicy, QStringLiteral("enabled")),
        policy(Policy::FileTransferBandwithLimitPolicy, QStringLiteral("100")),
        policy(Policy::VideoBandwithLimitPolicy, QStringLiteral("200")),
        policy(Policy::TimeZoneRedirectionPolicy, QStringLiteral("1")),
        policy(Policy::DirectoryRedirectTechnologyPolicy, QStringLiteral("fuse")),
        policy(Policy::SessionOnLockPolicy, QStringLiteral("1")),
    };
}

QList<Policy> mixedCasePolicies()
{
    QList<Policy> policies = allPolicies();
    // Only the values change; the type names keep their spelling. "text,html" becomes " TEXT,HTML
    // ", and a number such as "0" just gains the blanks, so a reader has to trim as well as ignore
    // case.
    for (Policy &entry : policies)
        entry.value = QStringLiteral(" %1 ").arg(entry.value.toUpper());
    return policies;
}

// Writes straight into the viewer, which must not be null, and does not touch its connectionInfo.
// User, password and serverName repeat the user, password and host of connectionInfo(). The
// transport stays "tr-1" named "RDP" even when connectionInfo() was asked for another one.
void fillSession(RemoteViewer *viewer)
{
    viewer->gusid = QStringLiteral("gusid-1");
    viewer->ursi = QStringLiteral("ursi-1");
    viewer->serverId = serverId();
    viewer->serverUrl = serverUrl();
    viewer->workplaceId = QStringLiteral("w1");
    viewer->workplaceName = QStringLiteral("Desk 1");
    viewer->connectedUser = QStringLiteral("alice");
    viewer->password = password();
    viewer->transportId = QStringLiteral("tr-1");
    viewer->transportName = QStringLiteral("RDP");
    viewer->supportUrl = QStringLiteral("https://help.example/desk");
    viewer->serverName = QStringLiteral("10.0.0.5");
}

} // namespace ViewerFixtures
