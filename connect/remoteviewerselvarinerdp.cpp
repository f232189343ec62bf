/*
 * Builds the connection URL for the own viewer program, with its options as query items, and a
 * masked copy for the log. RemoteViewerSelvarineRDP::prepare() drives an RdpUrlBuilder: the add
 * methods collect items, compose() writes the URL into the viewer's argument lists, encipher()
 * wraps it for newer programs, handOverInFile() may move it into a file, and addOwnViewerOptions()
 * appends plain options. The middle steps take the last list element to be the URL, so their order
 * is fixed. The program's version decides which items it gets, and the policies go before the
 * transport parameters.
 */
#include "remoteviewerselvarinerdp.h"

#include "logs_cli.h"
#include "maskfileforlog.h"
#include "networkrequest.h"
#include "paramscipher.h"
#include "passtypewrapper.h"
#include "selvarinerestapi.h"
#include "settings.h"
#include "translatabletext.h"
#include "versionnumber.h"
#include "workplace.h"

#include <QDir>
#include <QGuiApplication>
#include <QScopedPointer>
#include <QSettings>
#include <QUrl>
#include <QUrlQuery>

namespace {

using Policy = SelvarineRestApi_4_3_0_policies;

const QString Masked = QStringLiteral("*****");

// The word with which the own viewer program announces, among the words after the version in its
// version output, that it reads its URL from the file that its argument names.
const char ParameterFileFeature[] = "parameter-file";

// Qt 5's QUrlQuery reads a "%" followed by two hex digits in an item as an escape, so a
// workplace named "Lab %41" would reach the viewer as "Lab A". Every "%" is written as its own
// escape first; then each item decodes back to exactly the text it was given. A null text stays
// null: it makes a bare item.
QString queryText(const QString &text)
{
    if (text.isNull())
        return text;
    QString escaped = text;
    return escaped.replace(QLatin1Char('%'), QLatin1String("%25"));
}

// The query of the connection URL and its copy for the log, built side by side.
class Queries
{
public:
    void add(const QString &key, const QString &value) { add(key, value, value); }
    // The log copy shows the item with its value masked.
    void addMasked(const QString &key, const QString &value) { add(key, value, Masked); }
    // "key=" in the URL.
    void addFlag(const QString &key) { add(key, QLatin1String("")); }
    // "key" alone in the URL.
    void addBare(const QString &key)
    {
        // A null value makes QUrlQuery write the key without "=", which is how a FreeRDP switch
        // without a value is passed on.
        real.addQueryItem(queryText(key), QString());
        log.addQueryItem(queryText(key), QString());
    }

    // The log copy shows `logValue` in place of the value.
    void add(const QString &key, const QString &value, const QString &logValue)
    {
        // only addBare() makes an item without "="
        const auto nonNull = [](const QString &text) {
            // Callers may hand over a null text, such as a field that was not set; it is turned
            // into an empty one and gives "key=".
            return text.isNull() ? QString(QLatin1String("")) : queryText(text);
        };
        // Both queries get the same keys in the same order, so the logged URL differs from the
        // real one only in its masked values.
        real.addQueryItem(queryText(key), nonNull(value));
        log.addQueryItem(queryText(key), nonNull(logValue));
    }

    QUrlQuery real;
    QUrlQuery log;
};

bool isAtLeast(const VersionNumber &version, const char *threshold)
{
    // Only the threshold is normalised here. The version must come in normalised, as the builder's
    // members version and api are.
    return VersionNumber::compare(version,
                                  VersionNumber::fromString(QLatin1String(threshold)).normalized())
           >= 0;
}

// Builds the own viewer's connection URL in the order of its items: every method adds the items
// of one option, and prepare() calls them in the URL's order.
class RdpUrlBuilder
{
public:
    explicit RdpUrlBuilder(RemoteViewerSelvarineRDP *viewer)
        : v(viewer)
        , info(viewer->connectionInfo)
        , params(viewer->connectionInfo.transportParams)
        , version(viewer->getViewerVersionNumber().normalized())
        , api(VersionNumber::fromString(viewer->apiVersion).normalized())
        , oldViewer(!isAtLeast(version, "1.9"))
    {
        url.setScheme(QStringLiteral("rdp"));
    }

    void addServerId();
    void addReconnection();
    void addKerberos();
    void setUserName();
    void addCredentials();
    void addSecurityLayer();
    // False when the broker's host or port makes no valid URL.
    bool setHostAndPort();
    void addClipboard();
    void addTitle();
    void addCertificate();
    void addSmartcardRedirection();
    void addSound();
    void addDrives();
    void logSerialPorts();
    void addPrinters();
    void addCompression();
    void addWallpaper();
    void addMonitors();
    void addFullScreen();
    void addSize();
    void addMonitorProfile();
    void addColourDepth();
    void addDomain();
    void addRemoteFxAndSecurityProtocol();
    void addRdsOptions();
    void addDynamicResolution();
    void addFontSmoothing();
    void addDesktopComposition();
    void addClipboardLimits();
    void addSessionLock();
    void addSessionIdentifiers();
    void addIdentity();
    void addNetworkType();
    void addTouchMemoryChannel();
    void addCamera();
    void addUsb();
    void addHelpLink();
    void addServerName();
    void addSslAndProxy();
    void addDirectoryRedirectTechnology();
    void addReconnectionAttempts();
    void addCorrelationId();
    // False when the URL is not valid: the viewer would get an empty argument.
    bool compose();
    void encipher();
    // False when the parameter file cannot be written.
    bool handOverInFile();
    // "--lang" and "--debug"
    void addOwnViewerOptions();

private:
    bool atLeast(const char *threshold) const { return isAtLeast(version, threshold); }
    bool applies(Policy::Type type) const { return v->isPolicySupported(type); }
    QString value(Policy::Type type) const
    {
        // Gives the broker's value or the type's default and does not tell which; callers for whom
        // the difference matters ask applies() first.
        return Policy::find(info.policies, type, v->apiVersion);
    }
    QString lowered(Policy::Type type) const { return value(type).toLower().trimmed(); }
    QString enciphered(const QString &text) const
    {
        // The key comes from the server id, which the URL carries as server_id. The id therefore
        // has to be settled before the first secret is enciphered.
        return Settings::encryptPassword(text, Settings::getKey(v->serverId));
    }
    // The smart-card policy decides from API 5.1 on; before, the transport parameters do.
    bool smartcardPolicyDecides() const
    {
        return applies(Policy::ClientSmartCardRedirectEnabledPolicy) && isAtLeast(api, "5.1");
    }
    void addSmartcardLogon();
    // "+name" for a policy value "enabled", "-name" for "disabled", nothing otherwise.
    void addSwitch(Policy::Type type, const QString &name);
    void appendArgument(const QString &argument);

    // The builder writes its results straight into this viewer and keeps references to its
    // connection data, so it must not outlive the prepare() call that made it.
    RemoteViewerSelvarineRDP *const v;
    const SelvarineRestApi_4_0_0_connectionInfo &info;
    const SelvarineRestApi_4_0_0_transportParams &params;
    const VersionNumber version;
    const VersionNumber api;
    // True below version 1.9, where the items take FreeRDP 2's spelling. It is initialised from
    // version, so it must stay declared after it.
    const bool oldViewer;
    QUrl url;
    Queries query;
    // Set by addSecurityLayer() and read by addRemoteFxAndSecurityProtocol(), which therefore has
    // to run later.
    bool securityPolicyApplied = false;
};

void RdpUrlBuilder::addServerId()
{
    if (!atLeast("1.8"))
        return;
    // May change the viewer's serverId, from which enciphered() takes its key. Done after
    // addReconnection() or addCredentials(), it could leave secrets in the URL that don't fit the
    // server_id beside them.
    v->ensureServerIdExists();
    query.add(QStringLiteral("server_id"), v->serverId);
}

void RdpUrlBuilder::addReconnection()
{
    if (info.reconnectToken.isEmpty() || !atLeast("6.1"))
        return;
    query.addMasked(QStringLiteral("reconnectToken"), enciphered(info.reconnectToken));
    // The address for the reconnect call is built from the server's URL with the path that belongs
    // to the broker's API version, so the viewer need not know the API's layout.
    const QUrl reconnect =
        SelvarineRestApi(v->apiVersion)
            .addAPIPath(QUrl(v->serverUrl), SelvarineRestApi::Reconnect, QMap<QString, QString>());
    query.add(QStringLiteral("reconnectUrl"), reconnect.toString());
}

void RdpUrlBuilder::addKerberos()
{
    if (!v->kerberosAuth)
        return;
    if (oldViewer) {
        LOG_WARNING("Kerberos authentication isn't supported in freerdp version 2\n");
        return;
    }
    // FreeRDP's options become query items under their own names: /auth-pkg-list:kerberos on a
    // command line is the key "/auth-pkg-list" with the value "kerberos" here.
    query.add(QStringLiteral("/auth-pkg-list"), QStringLiteral("kerberos"));
    if (atLeast("6.1"))
        query.addFlag(QStringLiteral("+remoteGuard"));
    else
        LOG_WARNING("+remoteGuard needed but not supported\n");
}

void RdpUrlBuilder::setUserName()
{
    if (!params.username.isEmpty())
        url.setUserName(params.username, QUrl::DecodedMode);
}

void RdpUrlBuilder::addCredentials()
{
    QString secret;
    bool smartcardLogon = false;
    // The order of precedence is the transport token, then a chosen smart card, then the password.
    // With a token present no smart-card logon is attempted, even if a card is named.
    if (!info.ssa.transport_token.isEmpty())
        secret = info.ssa.transport_token;
    else if (!v->smartcardName.isEmpty())
        smartcardLogon = true;
    else
        secret = params.password;

    // With Kerberos and a program from 6.1 on, no secret is sent; that is the version from which
    // addKerberos() adds +remoteGuard. An older program still gets the secret beside its Kerberos
    // item.
    if (!secret.isEmpty() && (!v->kerberosAuth || !atLeast("6.1"))) {
        // From 1.8 on the secret is a query item, the same version that gets server_id to open it.
        // Older programs find it in the URL's user information, which compose() masks for the log.
        if (atLeast("1.8"))
            query.addMasked(QStringLiteral("pwd"), enciphered(secret));
        else
            url.setPassword(secret, QUrl::DecodedMode);
    }
    if (smartcardLogon)
        addSmartcardLogon();
}

void RdpUrlBuilder::addSmartcardLogon()
{
    // The same condition as in addSmartcardRedirection(), tested again because the credentials
    // come earlier in the URL. The two must stay alike, or a logon could be asked for with a card
    // that isn't redirected.
    const bool allowed =
        smartcardPolicyDecides()
            ? lowered(Policy::ClientSmartCardRedirectEnabledPolicy) == QLatin1String("1")
            : params.redirectSmartcards && !params.smartcardString.isEmpty();
    if (!allowed) {
        LOG_WARNING("Smartcard redirection disabled by policy, RDP smartcard logon unavailable\n");
        return;
    }
    if (oldViewer) {
        query.addBare(QStringLiteral("/smartcard-logon"));
        query.addBare(QStringLiteral("+password-is-pin"));
        query.addMasked(QStringLiteral("pwd"), enciphered(v->pin));
    } else {
        query.addMasked(QStringLiteral("/smartcard-logon:pin"),
                        atLeast("6.1") ? enciphered(v->pin) : v->pin);
    }
    // Reached only when the logon is allowed; without a driver path the item is left out and the
    // viewer finds its module by itself.
    if (!v->smartcardDriverPath.isEmpty())
        query.add(QStringLiteral("/kerberos:pkcs11-module"), v->smartcardDriverPath);
}

void RdpUrlBuilder::addSecurityLayer()
{
    // Stays true even when the value matches no branch below, so an unknown policy value still
    // keeps the transport's security_protocol out of the URL.
    securityPolicyApplied = applies(Policy::RDPNetSecurityPolicy);
    if (!securityPolicyApplied)
        return;
    const QString layer = lowered(Policy::RDPNetSecurityPolicy);
    const QString key = QStringLiteral("/sec");
    if (layer == QLatin1String("tls")) {
        query.add(key, layer);
        if (v->kerberosAuth)
            LOG_WARNING("Kerberos authentication isn't supported for /sec:tls\n");
    } else if (layer == QLatin1String("rdp")) {
        query.add(key, layer);
        if (v->kerberosAuth)
            LOG_WARNING("Kerberos authentication isn't supported for /sec:rdp\n");
    } else if (layer == QLatin1String("nla")) {
        query.add(key, layer);
    } else if (v->kerberosAuth) {
        // For a value other than tls, rdp and nla, Kerberos asks for nla, whatever the connection
        // type is.
        query.add(key, QStringLiteral("nla"));
    } else if (info.isTypeZOLT()) {
        // The last resort is for ZOLT only; the remaining types get no /sec item and the viewer
        // chooses.
        query.add(key, QStringLiteral("tls"));
    }
}

bool RdpUrlBuilder::setHostAndPort()
{
    // A missing host is no error here: the URL goes on without one, and the port is not looked at.
    if (info.host.isEmpty())
        return true;
    // QUrl's own error text quotes the whole URL, user information included: not for the log
    url.setHost(info.host, QUrl::DecodedMode);
    // QUrl drops a host that it can't parse, so the empty host is tested besides the validity of
    // the whole URL.
    if (!url.isValid() || url.host().isEmpty()) {
        LOG_ERROR("The viewer's URL can't be built: the broker's host is no valid host name\n");
        return false;
    }
    if (info.port.isEmpty())
        return true;
    bool isNumber = false;
    // toInt() gives 0 for text that is no number, hence the separate flag, which tells "abc" from
    // a port.
    const int port = info.port.toInt(&isNumber);
    // Text or a number beyond int would be read as 0, and port 0 starts the viewer towards
    // nowhere just the same.
    if (!isNumber || port == 0) {
        LOG_ERROR("The viewer's URL can't be built: the broker's port is no valid number\n");
        return false;
    }
    // -1 is QUrl's "no port"
    if (port < -1 || port > 65535) {
        LOG_ERROR("The viewer's URL can't be built: the broker's port %d is out of range\n", port);
        return false;
    }
    // Values from 1 to 65535 arrive here, and -1, which leaves the URL without a port; 70000 has
    // been refused above.
    url.setPort(port);
    return true;
}

void RdpUrlBuilder::addClipboard()
{
    // The policy's value goes to the viewer as it is, only trimmed, so the viewer interprets it.
    // Without the policy the clipboard is simply switched on.
    if (applies(Policy::ClipboardEnabledPolicy))
        query.add(QStringLiteral("clipboard"), value(Policy::ClipboardEnabledPolicy).trimmed());
    else
        query.addFlag(QStringLiteral("/clipboard"));
}

void RdpUrlBuilder::addTitle()
{
    query.add(QStringLiteral("/t"),
              v->workplaceName.isEmpty() ? QStringLiteral("VDI-Connection") : v->workplaceName);
}

void RdpUrlBuilder::addCertificate()
{
    if (oldViewer)
        query.addFlag(QStringLiteral("/cert-ignore"));
    else
        query.add(QStringLiteral("/cert"), QStringLiteral("ignore"));
}

void RdpUrlBuilder::addSmartcardRedirection()
{
    if (smartcardPolicyDecides()) {
        // When the policy decides, the item carries no value and smartcardString is not used; any
        // value but "1" means no redirection.
        if (lowered(Policy::ClientSmartCardRedirectEnabledPolicy) == QLatin1String("1"))
            query.addFlag(QStringLiteral("/smartcard"));
    } else if (params.redirectSmartcards && !params.smartcardString.isEmpty()) {
        query.add(QStringLiteral("/smartcard"), params.smartcardString);
    }
}

void RdpUrlBuilder::addSound()
{
    // Once the policy applies, params.redirectAudio no longer counts, so a value such as "0" turns
    // off sound that the transport asks for.
    const bool sound = applies(Policy::SoundRedirectionPolicy)
                           ? lowered(Policy::SoundRedirectionPolicy) == QLatin1String("1")
                           : params.redirectAudio;
    if (!sound)
        return;
    const QString alsa = QStringLiteral("sys:alsa");
    if (params.alsa) {
        // A sound setting of the user can replace the ALSA device for /sound, but /microphone
        // keeps it.
        query.add(QStringLiteral("/sound"), rdpSoundFromSettings(alsa, info.isTypeZOLT()));
        query.add(QStringLiteral("/microphone"), alsa);
    } else {
        // An empty result still adds the item, as "/sound=", so sound stays on with the viewer's
        // own choice of device.
        query.add(QStringLiteral("/sound"),
                  rdpSoundFromSettings(QLatin1String(""), info.isTypeZOLT()));
        query.addFlag(QStringLiteral("/microphone"));
    }
}

void RdpUrlBuilder::addDrives()
{
    const auto mediaAndHome = [this] {
        query.add(QStringLiteral("/drive"), QStringLiteral("media,/media"));
        query.addFlag(QStringLiteral("/home-drive"));
    };
    if (!applies(Policy::DirectoryRedirectPolicy)) {
        if (params.redirectDrives)
            mediaAndHome();
        return;
    }
    const QString drives = lowered(Policy::DirectoryRedirectPolicy);
    // Before 1.10 the program gets the plain FreeRDP drive options, which share the home directory
    // as well, without asking its separate policy.
    if (drives == QLatin1String("enabled") && !atLeast("1.10")) {
        mediaAndHome();
    } else if (drives == QLatin1String("enabled")) {
        query.add(QStringLiteral("enable-drives"), QStringLiteral("1"));
        // From 1.10 on, the home directory is shared only if its own policy applies and says
        // "enabled"; a policy that doesn't apply adds nothing.
        if (applies(Policy::UserHomeDirectoryRedirectPolicy)
            && lowered(Policy::UserHomeDirectoryRedirectPolicy) == QLatin1String("enabled"))
            query.addFlag(QStringLiteral("+home-drive"));
    } else if (drives == QLatin1String("disabled")) {
        query.add(QStringLiteral("enable-drives"), QStringLiteral("0"));
    }
}

void RdpUrlBuilder::logSerialPorts()
{
    // Adds nothing to the URL; the flag only leaves a trace in the log.
    if (params.redirectSerials)
        LOG_ERROR("!!! NOT IMPLEMENTED !!! : redirectSerials == true\n");
}

void RdpUrlBuilder::addPrinters()
{
    if (applies(Policy::PrinterRedirectPolicy)) {
        const QString printers = lowered(Policy::PrinterRedirectPolicy);
        const QString key = QStringLiteral("enable-printer");
        // A program from 1.9 on learns the difference between the values: "all" gives 1,
        // "user_select" gives 2 and anything else 0. An older one gets the same /printer item for
        // the first two and no item otherwise.
        if (printers == QLatin1String("all") || printers == QLatin1String("user_select")) {
            if (oldViewer)
                query.addFlag(QStringLiteral("/printer"));
            else
                query.add(key, printers == QLatin1String("all") ? QStringLiteral("1")
                                                                : QStringLiteral("2"));
        } else if (!oldViewer) {
            query.add(key, QStringLiteral("0"));
        }
        return;
    }
    if (!params.redirectPrinters)
        return;
    // Without the policy, RDP connections pass on the printer text, while RDS and ZOLT can only
    // share all printers.
    if (info.isTypeRDP() && !params.printerString.isEmpty())
        query.add(QStringLiteral("/printer"), params.printerString);
    if (info.isTypeRDS() || info.isTypeZOLT()) {
        if (params.redirectAllPrinters)
            query.addFlag(QStringLiteral("/printer"));
        else
            LOG_ERROR("!!! NOT IMPLEMENTED !!! : redirectAllPrinters == false\n");
    }
}

void RdpUrlBuilder::addCompression()
{
    if (!applies(Policy::CompressionPolicy)) {
        if (params.compression)
            query.add(QStringLiteral("/compression-level"), QStringLiteral("1"));
        return;
    }
    const QString compression = lowered(Policy::CompressionPolicy);
    if (compression == QLatin1String("enabled")) {
        query.addFlag(QStringLiteral("+compression"));
        const QString level = lowered(Policy::CompressionLevelPolicy);
        // The level is added only beside +compression and only as 0, 1 or 2; with "3" the viewer
        // keeps its own level.
        if (applies(Policy::CompressionLevelPolicy)
            && (level == QLatin1String("0") || level == QLatin1String("1")
                || level == QLatin1String("2")))
            query.add(QStringLiteral("/compression-level"), level);
    } else if (compression == QLatin1String("disabled")) {
        query.addFlag(QStringLiteral("-compression"));
    }
}

void RdpUrlBuilder::addWallpaper()
{
    const auto themes = [this](bool on) {
        const QString sign = on ? QStringLiteral("+") : QStringLiteral("-");
        query.addFlag(sign + QStringLiteral("themes"));
        query.addFlag(sign + QStringLiteral("wallpaper"));
    };
    // the older policy said the opposite: "enabled" denies the wallpaper
    const bool show = applies(Policy::WallpaperShowPolicy);
    // The older policy is read only when the newer one doesn't apply, so at most one of the two
    // flags is true.
    const bool deny = !show && applies(Policy::DenyWallpaperShowPolicy);
    if (show || deny) {
        const QString wallpaper =
            lowered(show ? Policy::WallpaperShowPolicy : Policy::DenyWallpaperShowPolicy);
        // Here show tells which policy is read. If it is the older one, show is false, so
        // "enabled" gives -themes and -wallpaper, and "disabled" gives the two with "+".
        if (wallpaper == QLatin1String("enabled"))
            themes(show);
        else if (wallpaper == QLatin1String("disabled"))
            themes(!show);
    } else if (params.showWallpaper) {
        themes(true);
    }
}

void RdpUrlBuilder::addMonitors()
{
    // The count is that of the screens on this machine at the time of preparation; with a single
    // one, several monitors are never asked for.
    const int screens = QGuiApplication::screens().size();
    if (!applies(Policy::MultipleMonitorsPolicy)) {
        if (!params.multimon)
            return;
        if (screens > 1)
            query.addFlag(QStringLiteral("/multimon"));
        else
            LOG_INFO("Disable /multimon\n");
        return;
    }
    QString monitors = lowered(Policy::MultipleMonitorsPolicy);
    if (screens <= 1 && monitors == QLatin1String("1")) {
        LOG_INFO("Disable MultipleMonitorsPolicy\n");
        // Rewriting the value instead of returning lets a program from 1.10 on get an explicit
        // enable-multimon=0; an older one gets no item.
        monitors = QStringLiteral("0");
    }
    if (monitors == QLatin1String("1")) {
        if (atLeast("1.10"))
            query.add(QStringLiteral("enable-multimon"), QStringLiteral("1"));
        else
            query.addFlag(QStringLiteral("/multimon"));
    } else if (monitors == QLatin1String("0") && atLeast("1.10")) {
        query.add(QStringLiteral("enable-multimon"), QStringLiteral("0"));
    }
}

void RdpUrlBuilder::addFullScreen()
{
    if (params.fullScreen)
        query.addFlag(QStringLiteral("/f"));
}

void RdpUrlBuilder::addSize()
{
    // The text "-1" counts as no size, like an empty one. toInt() gives 0 for text that is no
    // number, so such text is passed on unchanged.
    if (!params.width.isEmpty() && params.width.toInt() != -1)
        query.add(QStringLiteral("/w"), params.width);
    if (!params.height.isEmpty() && params.height.toInt() != -1)
        query.add(QStringLiteral("/h"), params.height);
}

void RdpUrlBuilder::addMonitorProfile()
{
    // The name is sent as the Base64 form of its UTF-8 bytes behind "b64:", so "Lab" becomes
    // "b64:TGFi" and the item stays plain ASCII for names in any script.
    if (atLeast("1.11") && !v->workplaceName.isEmpty())
        query.add(QStringLiteral("monitors_profile"),
                  QStringLiteral("b64:")
                      + QString::fromLatin1(v->workplaceName.toUtf8().toBase64()));
}

void RdpUrlBuilder::addColourDepth()
{
    if (!applies(Policy::ColorDepthPolicy)) {
        if (!params.bpp.isEmpty())
            query.add(QStringLiteral("/bpp"), params.bpp);
        return;
    }
    const QString depth = lowered(Policy::ColorDepthPolicy);
    for (const char *bits : {"15", "16", "24", "32"}) {
        // The whole text must match, so one item is added at the most: "24bit" gives 24, while
        // "24" or "8bit" gives none.
        if (depth == QLatin1String(bits) + QLatin1String("bit"))
            query.add(QStringLiteral("/bpp"), QLatin1String(bits));
    }
}

void RdpUrlBuilder::addDomain()
{
    if (!params.domain.isEmpty())
        query.add(QStringLiteral("/d"), params.domain);
}

void RdpUrlBuilder::addRemoteFxAndSecurityProtocol()
{
    if (!info.isTypeRDS() && !info.isTypeZOLT())
        return;
    if (params.remotefx_mode)
        query.addFlag(QStringLiteral("/rfx"));
    // If addSecurityLayer() found its policy in force, this item is left out; otherwise the URL
    // could hold two "/sec" items with different values.
    if (!securityPolicyApplied && !params.security_protocol.isEmpty())
        query.add(QStringLiteral("/sec"), params.security_protocol);
}

void RdpUrlBuilder::addRdsOptions()
{
    if (!info.isTypeRDS())
        return;
    if (!params.loadbalanceinfo.isEmpty())
        query.add(QStringLiteral("/load-balance-info"), params.loadbalanceinfo);
    // The key changes with the dialect and the value doesn't: a program from 1.9 on reads
    // /gateway:g, an older one /g.
    if (!params.rds_gateway.isEmpty())
        query.add(oldViewer ? QStringLiteral("/g") : QStringLiteral("/gateway:g"),
                  params.rds_gateway);
    // The bars mark the text as the alias of a published program: "calc" is sent as "||calc" under
    // either key.
    if (!params.remote_app_alias.isEmpty())
        query.add(oldViewer ? QStringLiteral("/app") : QStringLiteral("/app:program"),
                  QStringLiteral("||") + params.remote_app_alias);
}

void RdpUrlBuilder::addDynamicResolution()
{
    if (params.dynamic_resolution)
        query.addFlag(QStringLiteral("/dynamic-resolution"));
}

void RdpUrlBuilder::addFontSmoothing()
{
    addSwitch(Policy::AllowFontSmoothPolicy, QStringLiteral("fonts"));
}

void RdpUrlBuilder::addDesktopComposition()
{
    addSwitch(Policy::DesktopCompositionAllowPolicy, QStringLiteral("aero"));
}

void RdpUrlBuilder::addSwitch(Policy::Type type, const QString &name)
{
    if (!applies(type))
        return;
    // Values other than "enabled" and "disabled" add nothing, so the viewer's default stands, just
    // as without the policy.
    const QString value = lowered(type);
    if (value == QLatin1String("enabled"))
        query.addFlag(QLatin1Char('+') + name);
    else if (value == QLatin1String("disabled"))
        query.addFlag(QLatin1Char('-') + name);
}

void RdpUrlBuilder::addClipboardLimits()
{
    if (!atLeast("1.10"))
        return;
    const QList<QPair<QString, Policy::Type>> limits{
        {QStringLiteral("clipboard-size-limit"), Policy::LimitSizeInformationClipboardPolicy},
        {QStringLiteral("clipboard-filter-restrict"), Policy::LimitAllowedFormatsClipboardPolicy},
        {QStringLiteral("clipboard-filter"), Policy::AllowedFormatsClipboardPolicy},
    };
    for (const auto &limit : limits) {
        // Each limit is tested by itself, so a broker that knows only some of these policies sends
        // just those.
        if (applies(limit.second))
            query.add(limit.first, lowered(limit.second));
    }
}

void RdpUrlBuilder::addSessionLock()
{
    // Whenever the policy applies the viewer gets a clear 0 or 1: an empty or unknown value counts
    // as 0. Without the policy there is no item.
    if (applies(Policy::SessionOnLockPolicy))
        query.add(QStringLiteral("sessionOnLockPolicy"),
                  value(Policy::SessionOnLockPolicy).trimmed() == QLatin1String("1")
                      ? QStringLiteral("1")
                      : QStringLiteral("0"));
}

void RdpUrlBuilder::addSessionIdentifiers()
{
    if (!atLeast("1.9"))
        return;
    if (!v->gusid.isEmpty())
        query.add(QStringLiteral("gusid"), v->gusid);
    if (!v->ursi.isEmpty())
        query.add(QStringLiteral("ursi"), v->ursi);
}

void RdpUrlBuilder::addIdentity()
{
    if (!atLeast("1.10"))
        return;
    const QList<QPair<QString, QString>> identity{
        {QStringLiteral("serverUrl"), v->serverUrl},
        {QStringLiteral("workplaceID"), v->workplaceId},
        {QStringLiteral("workplaceName"), v->workplaceName},
        {QStringLiteral("connectedUser"), v->connectedUser},
        {QStringLiteral("transportID"), v->transportId},
        {QStringLiteral("transportName"), v->transportName},
    };
    for (const auto &item : identity) {
        // An empty field is omitted, not sent as "key=", so the viewer can tell that nothing is
        // known.
        if (!item.second.isEmpty())
            query.add(item.first, item.second);
    }
}

void RdpUrlBuilder::addNetworkType()
{
    if (!applies(Policy::NetworkTypePolicy))
        return;
    const QString network = lowered(Policy::NetworkTypePolicy);
    // The value was lower-cased for the comparison, so these two are put back into upper case:
    // "lan" is sent as "LAN".
    if (network == QLatin1String("wan") || network == QLatin1String("lan")) {
        query.add(QStringLiteral("/network"), network.toUpper());
        return;
    }
    for (const char *type : {"modem", "broadband-low", "broadband", "broadband-high", "auto"}) {
        // Whole words are compared, so "broadband" doesn't match "broadband-low", and an unknown
        // type adds no item.
        if (network == QLatin1String(type))
            query.add(QStringLiteral("/network"), network);
    }
}

void RdpUrlBuilder::addTouchMemoryChannel()
{
    if (!PassTypeWrapper::instance()->isVitaminFound())
        return;
    LOG_INFO("Create Dynamic Channel for Winnet\n");
    query.add(QStringLiteral("/dvc"), QStringLiteral("VTMChan"));
}

void RdpUrlBuilder::addCamera()
{
    // sent whether the broker knows the policies or not: the viewer then takes the defaults
    if (!atLeast("1.10"))
        return;
    query.add(QStringLiteral("enable-camera"),
              value(Policy::ClientCameraRedirectEnabledPolicy).trimmed());
    query.add(QStringLiteral("camera-resolutions"),
              value(Policy::ClientCameraAllowedResolutionsPolicy).trimmed());
}

void RdpUrlBuilder::addUsb()
{
    if (!applies(Policy::USBRedirectionFilterPolicy) || !atLeast("1.10"))
        return;
    const QString usb = lowered(Policy::USBRedirectionFilterPolicy);
    const bool off = usb == QLatin1String("0");
    // Every value but "0" enables USB, including a list of rules; whether a device passes is then
    // up to the filter.
    query.add(QStringLiteral("enable-usb"), off ? QStringLiteral("0") : QStringLiteral("1"));
    // A plain "0" or "1" is written as one rule of five fields that ends in that value: "1" gives
    // "-1,-1,-1,-1,1". A list of rules is passed on without being parsed.
    if (off || usb == QLatin1String("1"))
        query.add(QStringLiteral("usb-filter"), QStringLiteral("-1,-1,-1,-1,") + usb);
    else
        query.add(QStringLiteral("usb-filter"), usb);
}

void RdpUrlBuilder::addHelpLink()
{
    // The link is sent only if Workplace accepts it; a text without a valid help address is left
    // out.
    if (atLeast("1.11") && !Workplace::getValidHelpUrl(v->supportUrl).isEmpty())
        query.add(QStringLiteral("supportUrl"), v->supportUrl);
}

void RdpUrlBuilder::addServerName()
{
    if (!oldViewer && !v->serverName.isEmpty())
        query.add(QStringLiteral("/server-name"), v->serverName);
}

void RdpUrlBuilder::addSslAndProxy()
{
    if (!atLeast("6.1"))
        return;
    // The viewer opens connections of its own, so the client's global choice about certificate
    // errors has to travel with the URL.
    query.add(QStringLiteral("sslVerify"), NetworkRequest::isGlobalIgnoreSslErrors()
                                               ? QStringLiteral("0")
                                               : QStringLiteral("1"));
    // the proxy's query may carry a ticket
    if (!info.proxy.isEmpty())
        query.add(QStringLiteral("proxyWS"), info.proxy,
                  maskFileValueForLog(QStringLiteral("proxyWS"), info.proxy));
}

void RdpUrlBuilder::addDirectoryRedirectTechnology()
{
    if (!applies(Policy::DirectoryRedirectTechnologyPolicy) || !atLeast("6.1"))
        return;
    // The value is trimmed but keeps its case, and an empty one adds no item.
    const QString technology = value(Policy::DirectoryRedirectTechnologyPolicy).trimmed();
    if (!technology.isEmpty())
        query.add(QStringLiteral("directoryRedirectTechnology"), technology);
}

void RdpUrlBuilder::addReconnectionAttempts()
{
    if (atLeast("6.1"))
        query.add(QStringLiteral("reconnectionAttempts"), QString::number(v->reconnectionAttempts));
}

void RdpUrlBuilder::addCorrelationId()
{
    // the agent's cookie opens the desktop session: a secret like the password
    if (!v->ssaCookie.isEmpty() && atLeast("7.0"))
        query.addMasked(QStringLiteral("/correlation-id"), v->ssaCookie);
}

bool RdpUrlBuilder::compose()
{
    // Up to here only the user, the host and the port stand in the URL; the collected items join
    // it in one step, and nothing was written to the viewer's lists before this check.
    url.setQuery(query.real);
    if (!url.isValid()) {
        LOG_ERROR("The viewer's URL can't be built\n");
        return false;
    }
    v->arguments.append(url.toString(QUrl::FullyEncoded));
    // The same URL object now turns into the log copy. The real text has to be taken first,
    // because the masks below overwrite its query and its password.
    url.setQuery(query.log);
    // Only a program before 1.8 gets a password here. The test keeps the log from showing one
    // where the real URL has none.
    if (!url.password(QUrl::FullyDecoded).isEmpty())
        url.setPassword(Masked);
    v->logArguments.append(url.toString(QUrl::FullyEncoded));
    return true;
}

void RdpUrlBuilder::encipher()
{
    if (!atLeast("7.0"))
        return;
    // Takes the URL that compose() has just appended, so no other argument may be added between
    // the two calls.
    const QString plain = v->arguments.takeLast();
    QUrlQuery data;
    data.addQueryItem(QStringLiteral("data"),
                      queryText(QString::fromUtf8(ParamsCipher::encrypt(plain.toUtf8()))));
    QUrl container;
    container.setScheme(QStringLiteral("slvn"));
    container.setHost(QStringLiteral("viewer"), QUrl::DecodedMode);
    container.setQuery(data);
    v->arguments.append(container.toString(QUrl::FullyEncoded));
    // The readable, masked copy is saved before logArguments is overwritten with the enciphered
    // form. A non-empty unencryptedLogArguments is also how the later steps recognise that
    // enciphering took place.
    v->unencryptedLogArguments = v->logArguments;
    v->logArguments = v->arguments;
}

// Any other user of the machine reads a command line, and the URL's secrets open with the key
// that the URL itself holds; a file of the user's alone, which the program deletes once read,
// does not show them. A program that does not announce that it reads one still gets the URL.
bool RdpUrlBuilder::handOverInFile()
{
    // Without the announcement the URL stays in the argument lists, and the result is still true
    // because the viewer can start with it.
    if (!v->versionAnnouncements.contains(QLatin1String(ParameterFileFeature))) {
        LOG_WARNING("%s does not announce that it reads its connection URL from a file: the URL "
                    "goes on its command line, where other users of this machine can read it\n",
                    qUtf8Printable(v->executableName));
        return true;
    }
    // Every list ends with its form of the URL at this point, and the file gets it as a single
    // line.
    const auto line = [](const QStringList &urls) { return urls.last().toUtf8() + '\n'; };
    // The viewer keeps the real content and its log copies side by side, matching the argument
    // lists that they are taken from.
    v->fileData = line(v->arguments);
    v->logFileData = line(v->logArguments);
    if (!v->unencryptedLogArguments.isEmpty())
        v->unencryptedLogFileData = line(v->unencryptedLogArguments);
    v->tmpFilePath =
        RemoteViewer::createTmpFile(v->tmpFileTemplate(QStringLiteral(".slvn")), v->fileData);
    if (v->tmpFilePath.isEmpty()) {
        LOG_ERROR("The viewer's parameter file can't be written\n");
        // nothing of the URL is left for a start or a second prepare()
        for (QStringList *list : {&v->arguments, &v->logArguments, &v->unencryptedLogArguments})
            list->clear();
        for (QByteArray *data : {&v->fileData, &v->logFileData, &v->unencryptedLogFileData})
            data->clear();
        return false;
    }
    const QString path = QDir::toNativeSeparators(v->tmpFilePath);
    // The path takes the URL's place in every list in use, so the lists keep their length and the
    // command line no longer holds the URL.
    v->arguments.last() = path;
    v->logArguments.last() = path;
    if (!v->unencryptedLogArguments.isEmpty())
        v->unencryptedLogArguments.last() = path;
    return true;
}

void RdpUrlBuilder::addOwnViewerOptions()
{
    // Called after the hand-over, because these options would otherwise be the last elements,
    // which encipher() and handOverInFile() take for the URL.
    for (const QString &option : RemoteViewer::ownViewerOptions(version))
        appendArgument(option);
}

void RdpUrlBuilder::appendArgument(const QString &argument)
{
    v->arguments.append(argument);
    v->logArguments.append(argument);
    // An empty list means that nothing was enciphered. Appending to it anyway would create a log
    // copy made of options without a URL.
    if (!v->unencryptedLogArguments.isEmpty())
        v->unencryptedLogArguments.append(argument);
}

} // namespace

RemoteViewerSelvarineRDP::RemoteViewerSelvarineRDP()
{
    executableName = QStringLiteral("Selvarine Viewer");
    // The items of the URL depend on the program's version, so the program is to be asked for it
    // with --version.
    queryVersion = true;
    versionArguments = QStringList{QStringLiteral("--version")};
}

RemoteViewerSelvarineRDP::~RemoteViewerSelvarineRDP() = default;

TranslatableText RemoteViewerSelvarineRDP::getViewerName() const
{
    return TranslatableText("RemoteViewerSelvarineRDP",
                            QT_TRANSLATE_NOOP("RemoteViewerSelvarineRDP", "Selvarine Viewer"));
}

bool RemoteViewerSelvarineRDP::prepare()
{
    if (prepared)
        return true;

    // The constructor reads the program's and the API's versions once, so both must be known
    // before prepare() is called.
    RdpUrlBuilder url(this);
    url.addServerId();
    url.addReconnection();
    url.addKerberos();
    url.setUserName();
    url.addCredentials();
    url.addSecurityLayer();
    // A failure here leaves the argument lists untouched and prepared false, so a later call
    // builds the URL anew.
    if (!url.setHostAndPort())
        return false;
    url.addClipboard();
    url.addTitle();
    url.addCertificate();
    url.addSmartcardRedirection();
    url.addSound();
    url.addDrives();
    url.logSerialPorts();
    url.addPrinters();
    url.addCompression();
    url.addWallpaper();
    url.addMonitors();
    url.addFullScreen();
    url.addSize();
    url.addMonitorProfile();
    url.addColourDepth();
    url.addDomain();
    url.addRemoteFxAndSecurityProtocol();
    url.addRdsOptions();
    url.addDynamicResolution();
    url.addFontSmoothing();
    url.addDesktopComposition();
    url.addClipboardLimits();
    url.addSessionLock();
    url.addSessionIdentifiers();
    url.addIdentity();
    url.addNetworkType();
    url.addTouchMemoryChannel();
    url.addCamera();
    url.addUsb();
    url.addHelpLink();
    url.addServerName();
    url.addSslAndProxy();
    url.addDirectoryRedirectTechnology();
    url.addReconnectionAttempts();
    url.addCorrelationId();
    // From here on the steps work on the viewer's lists and no longer on the query, so a new item
    // has to be added above this line.
    if (!url.compose())
        return false;
    url.encipher();
    if (!url.handOverInFile())
        return false;
    url.addOwnViewerOptions();

    prepared = true;
    return true;
}

QString rdpSoundFromSettings(const QString &defaultValue, bool zolt)
{
    // ZOLT connections have a key of their own, so the two kinds of connection can use different
    // sound devices.
    const QString key = Settings::globalGroup() + QLatin1Char('/')
                        + (zolt ? Settings::RDPSoundZOLT() : Settings::RDPSound());
    QScopedPointer<QSettings> settings;
    Settings::init(settings);
    // Only a missing entry gives the default. An entry that is present but empty is returned as
    // empty and so cancels a default such as sys:alsa.
    if (!settings->contains(key))
        return defaultValue;
    const QString value = settings->value(key).toString().trimmed();
    const char *kind = zolt ? " ZOLT" : "";
    LOG_INFO("RDP%s sound from settings [%s]\n", kind, value.toUtf8().constData());
    // The warning is for a real change only: Qt compares a null and an empty text as equal, so an
    // empty entry over an empty default stays silent.
    if (value != defaultValue)
        LOG_WARNING("RDP%s sound changed from [%s] to [%s]\n", kind,
                    defaultValue.toUtf8().constData(), value.toUtf8().constData());
    return value;
}
