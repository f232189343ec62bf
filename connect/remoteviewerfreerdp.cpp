/*
 * Turns a viewer's connection data into the command line of xfreerdp.
 * RemoteViewerFreeRDP::prepare() settles the dialect from the program's version, lets a
 * FreeRdpCommandLine append one group of options after another, and takes over its two lists: the
 * real arguments and the masked ones for the log. Where a policy governs a group, policy() is
 * asked first and the transport parameters count only when it returns nothing. Two decisions
 * travel between groups in members, so smartcardRedirection() must run before credentials(), and
 * security() before rdsAndZoltExtras().
 */
#include "remoteviewerfreerdp.h"

#include "logs_cli.h"
#include "passtypewrapper.h"
#include "remoteviewerselvarinerdp.h"
#include "selvarinerestapi_4_3_0_policies.h"
#include "translatabletext.h"
#include "versionnumber.h"

#include <QRegularExpression>

#include <optional>

namespace {

using Policy = SelvarineRestApi_4_3_0_policies;

// The same text whatever the secret is, so the log does not show its length either.
const QString MaskedSecret = QStringLiteral("*****");

bool atLeast(const VersionNumber &version, const VersionNumber &threshold)
{
    // Both sides are normalised here, so callers can pass versions just as they were read.
    return VersionNumber::compare(version.normalized(), threshold.normalized()) >= 0;
}

// The command line of one preparation, written group by group in a fixed order; a later group
// may depend on what an earlier one decided (smart-card logon, the security policy). The masked
// copy for the log grows beside it, so no later pass has to find the secrets again.
class FreeRdpCommandLine
{
public:
    explicit FreeRdpCommandLine(const RemoteViewerFreeRDP &viewer);

    void kerberos();
    void clipboard();
    void title();
    void certificate();
    void smartcardRedirection();
    void sound();
    void drives();
    void serialPorts();
    void printers();
    void compression();
    void wallpaper();
    void monitors();
    void fullScreen();
    void size();
    void colourDepth();
    void user();
    void credentials();
    void security();
    void domain();
    void server();
    void rdsAndZoltExtras();
    void rdsExtras();
    void resolution();
    void touchMemoryChannel();
    void fonts();
    void desktopComposition();
    void network();
    void usb();
    void serverName();

    QStringList arguments;
    QStringList logArguments;

private:
    // The policy's value when it applies, lower-cased and trimmed (the clipboard's trimmed
    // only); nothing when the transport parameters decide instead.
    std::optional<QString> policy(Policy::Type type) const;
    void append(const QString &argument);
    void appendSecret(const QString &argument, const QString &masked);
    // "+name" for "enabled", "-name" for "disabled"; other values give nothing.
    void appendSwitch(const QString &value, const QStringList &names);
    // The four lower-case hex digits of a USB identifier, or a null text after its warning.
    static QString usbIdentifier(const QString &field, const QString &rule);

    // These references point into the viewer being prepared, so the object must not outlive that
    // prepare() call.
    const RemoteViewerFreeRDP &viewer;
    const SelvarineRestApi_4_0_0_connectionInfo &info;
    const SelvarineRestApi_4_0_0_transportParams &params;
    // Copied at construction: prepare() has to settle the viewer's freeRdp3Syntax before it
    // creates this object.
    const bool freeRdp3;
    // Decided by smartcardRedirection() and read by credentials(); as long as it is false, a
    // smart-card logon is refused.
    bool smartcardLogonAllowed = false;
    // Set by security() whenever the policy applies, even if its value adds no option;
    // rdsAndZoltExtras() then leaves the transport's protocol out.
    bool securityPolicyApplied = false;
};

FreeRdpCommandLine::FreeRdpCommandLine(const RemoteViewerFreeRDP &viewer)
    : viewer(viewer)
    , info(viewer.connectionInfo)
    , params(viewer.connectionInfo.transportParams)
    , freeRdp3(viewer.freeRdp3Syntax)
{
}

std::optional<QString> FreeRdpCommandLine::policy(Policy::Type type) const
{
    // An empty optional means that the policy has no say. That differs from a policy with an empty
    // or unknown value, which still keeps the callers from falling back to the transport
    // parameters.
    if (!viewer.isPolicySupported(type))
        return std::nullopt;
    const QString value = viewer.findPolicy(type).trimmed();
    return type == Policy::ClipboardEnabledPolicy ? value : value.toLower();
}

void FreeRdpCommandLine::append(const QString &argument)
{
    arguments.append(argument);
    logArguments.append(argument);
}

void FreeRdpCommandLine::appendSecret(const QString &argument, const QString &masked)
{
    // Here as in append(), both lists grow by one element, so an argument and its log copy keep
    // the same index.
    arguments.append(argument);
    logArguments.append(masked);
}

void FreeRdpCommandLine::appendSwitch(const QString &value, const QStringList &names)
{
    // The value "enabled" with the names "themes" and "wallpaper" gives +themes and +wallpaper.
    // With an empty sign nothing is written and the program's own default stands.
    const QString sign = value == QLatin1String("enabled")    ? QStringLiteral("+")
                         : value == QLatin1String("disabled") ? QStringLiteral("-")
                                                              : QString();
    if (sign.isEmpty())
        return;
    for (const QString &name : names)
        append(sign + name);
}

void FreeRdpCommandLine::kerberos()
{
    if (!viewer.kerberosAuth)
        return;
    // FreeRDP 2 gets no Kerberos option, yet kerberosAuth stays set and still steers security()
    // towards nla.
    if (!freeRdp3) {
        LOG_WARNING("Kerberos authentication isn't supported in freerdp version 2\n");
        return;
    }
    append(QStringLiteral("/auth-pkg-list:kerberos"));
    // Version 3.9 gets both options; 3.8 gets the package list alone, and the warning.
    if (atLeast(viewer.getViewerVersionNumber(), VersionNumber(3, 9)))
        append(QStringLiteral("+remoteGuard"));
    else
        LOG_WARNING("+remoteGuard needed but not supported\n");
}

void FreeRdpCommandLine::clipboard()
{
    const std::optional<QString> value = policy(Policy::ClipboardEnabledPolicy);
    // Only the exact value "0" turns the clipboard off. A policy that doesn't apply, or any other
    // value, leaves it on.
    append(value && *value == QLatin1String("0") ? QStringLiteral("-clipboard")
                                                 : QStringLiteral("/clipboard"));
}

void FreeRdpCommandLine::title()
{
    append(QStringLiteral("/t:")
           + (viewer.workplaceName.isEmpty() ? QStringLiteral("VDI-Connection")
                                             : viewer.workplaceName));
}

void FreeRdpCommandLine::certificate()
{
    append(freeRdp3 ? QStringLiteral("/cert:ignore") : QStringLiteral("/cert-ignore"));
}

void FreeRdpCommandLine::smartcardRedirection()
{
    const std::optional<QString> value = policy(Policy::ClientSmartCardRedirectEnabledPolicy);
    // The policy counts from API 5.1 on; with an older API the transport parameters decide even if
    // the policy has a value.
    if (value && atLeast(VersionNumber::fromString(viewer.apiVersion), VersionNumber(5, 1))) {
        // Any value but "1" rules out both the redirection and the smart-card logon in
        // credentials().
        smartcardLogonAllowed = *value == QLatin1String("1");
        if (smartcardLogonAllowed)
            append(QStringLiteral("/smartcard"));
        return;
    }
    // Both the flag and a non-empty smartcardString are needed; one without the other also rules
    // out the logon in credentials().
    smartcardLogonAllowed = params.redirectSmartcards && !params.smartcardString.isEmpty();
    if (smartcardLogonAllowed)
        append(QStringLiteral("/smartcard:") + params.smartcardString);
}

void FreeRdpCommandLine::sound()
{
    const std::optional<QString> value = policy(Policy::SoundRedirectionPolicy);
    if (!(value ? *value == QLatin1String("1") : params.redirectAudio))
        return;
    // The first argument is what comes back when the settings have no entry. A setting can thus
    // replace sys:alsa for /sound, while /microphone follows params.alsa alone.
    const QString option = rdpSoundFromSettings(
        params.alsa ? QStringLiteral("sys:alsa") : QString(), info.isTypeZOLT());
    append(option.isEmpty() ? QStringLiteral("/sound") : QStringLiteral("/sound:") + option);
    append(params.alsa ? QStringLiteral("/microphone:sys:alsa") : QStringLiteral("/microphone"));
}

void FreeRdpCommandLine::drives()
{
    const std::optional<QString> value = policy(Policy::DirectoryRedirectPolicy);
    if (!value) {
        // Without the policy, one transport flag switches the media drive and the home drive
        // together.
        if (params.redirectDrives) {
            append(QStringLiteral("/drive:media,/media"));
            append(QStringLiteral("/home-drive"));
        }
        return;
    }
    if (*value != QLatin1String("enabled"))
        return;
    append(QStringLiteral("/drive:media,/media"));
    // The home directory has a policy of its own, asked only once drives are enabled. If it
    // doesn't apply, /home-drive is written; "enabled" gives +home-drive; any other value leaves
    // the home directory out while /media stays shared.
    const std::optional<QString> home = policy(Policy::UserHomeDirectoryRedirectPolicy);
    if (!home)
        append(QStringLiteral("/home-drive"));
    else if (*home == QLatin1String("enabled"))
        append(QStringLiteral("+home-drive"));
}

void FreeRdpCommandLine::serialPorts()
{
    if (params.redirectSerials)
        LOG_ERROR("!!! NOT IMPLEMENTED !!! : redirectSerials == true\n");
}

void FreeRdpCommandLine::printers()
{
    const std::optional<QString> value = policy(Policy::PrinterRedirectPolicy);
    if (value) {
        // Under the policy "user_select" has the same effect as "all", any other value means no
        // printer, and printerString is not consulted.
        if (*value == QLatin1String("all") || *value == QLatin1String("user_select"))
            append(QStringLiteral("/printer"));
        return;
    }
    if (!params.redirectPrinters)
        return;
    // Without the policy the connection type decides the form: RDP passes on the printer text,
    // while RDS and ZOLT have an option only for sharing all printers.
    if (info.isTypeRDP() && !params.printerString.isEmpty())
        append(QStringLiteral("/printer:") + params.printerString);
    if (info.isTypeRDS() || info.isTypeZOLT()) {
        if (params.redirectAllPrinters)
            append(QStringLiteral("/printer"));
        else
            LOG_ERROR("!!! NOT IMPLEMENTED !!! : redirectAllPrinters == false\n");
    }
}

void FreeRdpCommandLine::compression()
{
    const std::optional<QString> value = policy(Policy::CompressionPolicy);
    if (!value) {
        if (params.compression)
            append(QStringLiteral("/compression-level:1"));
        return;
    }
    if (*value == QLatin1String("disabled")) {
        append(QStringLiteral("-compression"));
        return;
    }
    // A value that is neither "enabled" nor "disabled" writes nothing and ends here, so the level
    // is not looked at either.
    if (*value != QLatin1String("enabled"))
        return;
    append(QStringLiteral("+compression"));
    const std::optional<QString> level = policy(Policy::CompressionLevelPolicy);
    // The level "2" gives /compression-level:2; "3" or an empty level leaves +compression standing
    // alone.
    if (level && QStringList{"0", "1", "2"}.contains(*level))
        append(QStringLiteral("/compression-level:") + *level);
}

void FreeRdpCommandLine::wallpaper()
{
    const QStringList names{QStringLiteral("themes"), QStringLiteral("wallpaper")};
    // Once the newer policy applies it settles the matter, even with an unknown value that writes
    // nothing; the older policy and the transport flag are not asked then.
    if (const std::optional<QString> show = policy(Policy::WallpaperShowPolicy)) {
        appendSwitch(*show, names);
        return;
    }
    if (const std::optional<QString> deny = policy(Policy::DenyWallpaperShowPolicy)) {
        // The older policy forbids: "enabled" hides the wallpaper.
        if (*deny == QLatin1String("enabled"))
            appendSwitch(QStringLiteral("disabled"), names);
        else if (*deny == QLatin1String("disabled"))
            appendSwitch(QStringLiteral("enabled"), names);
        return;
    }
    if (params.showWallpaper)
        appendSwitch(QStringLiteral("enabled"), names);
}

void FreeRdpCommandLine::monitors()
{
    const std::optional<QString> value = policy(Policy::MultipleMonitorsPolicy);
    if (value ? *value == QLatin1String("1") : params.multimon)
        append(QStringLiteral("/multimon"));
}

void FreeRdpCommandLine::fullScreen()
{
    if (params.fullScreen)
        append(QStringLiteral("/f"));
}

void FreeRdpCommandLine::size()
{
    if (!params.width.isEmpty())
        append(QStringLiteral("/w:") + params.width);
    if (!params.height.isEmpty())
        append(QStringLiteral("/h:") + params.height);
}

void FreeRdpCommandLine::colourDepth()
{
    const std::optional<QString> value = policy(Policy::ColorDepthPolicy);
    if (!value) {
        if (!params.bpp.isEmpty())
            append(QStringLiteral("/bpp:") + params.bpp);
        return;
    }
    static const QRegularExpression depth(QStringLiteral("^(15|16|24|32)bit$"));
    // The pattern must match the whole text: "24bit" gives /bpp:24, while "24" or "8bit" adds no
    // option.
    const QRegularExpressionMatch match = depth.match(*value);
    if (match.hasMatch())
        append(QStringLiteral("/bpp:") + match.captured(1));
}

void FreeRdpCommandLine::user()
{
    if (!params.username.isEmpty())
        append(QStringLiteral("/u:") + params.username);
}

void FreeRdpCommandLine::credentials()
{
    // A chosen smart card takes precedence over the password. If the logon isn't allowed, no
    // credential is written at all, not even params.password.
    if (!viewer.smartcardName.isEmpty()) {
        if (!smartcardLogonAllowed) {
            LOG_WARNING(
                "Smartcard redirection disabled by policy, RDP smartcard logon unavailable\n");
            return;
        }
        // FreeRDP 3 takes the PIN inside the smart-card option. FreeRDP 2 takes it as the
        // password, and +password-is-pin tells it so.
        if (freeRdp3) {
            const QString option = QStringLiteral("/smartcard-logon:pin:");
            appendSecret(option + viewer.pin, option + MaskedSecret);
        } else {
            append(QStringLiteral("/smartcard-logon"));
            append(QStringLiteral("+password-is-pin"));
            appendSecret(QStringLiteral("/p:") + viewer.pin, QStringLiteral("/p:") + MaskedSecret);
        }
        return;
    }
    if (!params.password.isEmpty())
        appendSecret(QStringLiteral("/p:") + params.password, QStringLiteral("/p:") + MaskedSecret);
}

void FreeRdpCommandLine::security()
{
    const std::optional<QString> value = policy(Policy::RDPNetSecurityPolicy);
    securityPolicyApplied = value.has_value();
    if (!value)
        return;
    // An explicit tls or rdp wins over Kerberos, which then only causes a warning.
    if (*value == QLatin1String("tls") || *value == QLatin1String("rdp")) {
        const QString option = QStringLiteral("/sec:") + *value;
        append(option);
        if (viewer.kerberosAuth)
            LOG_WARNING("Kerberos authentication isn't supported for %s\n", qPrintable(option));
    } else if (*value == QLatin1String("nla") || viewer.kerberosAuth) {
        // Reached by "nla" itself, and with Kerberos by every value other than tls and rdp: an
        // empty value with Kerberos gives /sec:nla.
        append(QStringLiteral("/sec:nla"));
    } else if (info.isTypeZOLT()) {
        // Without Kerberos an unknown value still gives ZOLT connections tls; the other types get
        // no option and the program chooses.
        append(QStringLiteral("/sec:tls"));
    }
}

void FreeRdpCommandLine::domain()
{
    if (!params.domain.isEmpty())
        append(QStringLiteral("/d:") + params.domain);
}

void FreeRdpCommandLine::server()
{
    if (info.host.isEmpty())
        return;
    // Host "desk1" with port "3390" gives /v:desk1:3390, and with an empty port /v:desk1. Without
    // a host the port is dropped too.
    append(QStringLiteral("/v:") + info.host
           + (info.port.isEmpty() ? QString() : QStringLiteral(":") + info.port));
}

void FreeRdpCommandLine::rdsAndZoltExtras()
{
    if (!info.isTypeRDS() && !info.isTypeZOLT())
        return;
    if (params.remotefx_mode)
        append(QStringLiteral("/rfx"));
    // Without the check of securityPolicyApplied, the policy's /sec option could be followed by a
    // second one from the transport parameters.
    if (!params.security_protocol.isEmpty() && !securityPolicyApplied)
        append(QStringLiteral("/sec:") + params.security_protocol);
}

void FreeRdpCommandLine::rdsExtras()
{
    if (!info.isTypeRDS())
        return;
    if (!params.loadbalanceinfo.isEmpty())
        append(QStringLiteral("/load-balance-info:") + params.loadbalanceinfo);
    if (!params.rds_gateway.isEmpty())
        append((freeRdp3 ? QStringLiteral("/gateway:g:") : QStringLiteral("/g:"))
               + params.rds_gateway);
    // Two bars before the alias are RDP's way of naming a published program: "calc" gives
    // /app:program:||calc in FreeRDP 3 and /app:||calc in FreeRDP 2.
    if (!params.remote_app_alias.isEmpty())
        append((freeRdp3 ? QStringLiteral("/app:program:||") : QStringLiteral("/app:||"))
               + params.remote_app_alias);
}

void FreeRdpCommandLine::resolution()
{
    if (params.dynamic_resolution)
        append(QStringLiteral("/dynamic-resolution"));
}

void FreeRdpCommandLine::touchMemoryChannel()
{
    // FreeRDP loads the WinNet channel itself; the own viewer's Vitamin check is another matter.
    if (PassTypeWrapper::instance()->isWinnetLoaded())
        append(QStringLiteral("/dvc:VTMChan"));
}

void FreeRdpCommandLine::fonts()
{
    // Font smoothing has no transport parameter to fall back on, so without the policy no option
    // is written.
    if (const std::optional<QString> value = policy(Policy::AllowFontSmoothPolicy))
        appendSwitch(*value, {QStringLiteral("fonts")});
}

void FreeRdpCommandLine::desktopComposition()
{
    if (const std::optional<QString> value = policy(Policy::DesktopCompositionAllowPolicy))
        appendSwitch(*value, {QStringLiteral("aero")});
}

void FreeRdpCommandLine::network()
{
    const std::optional<QString> value = policy(Policy::NetworkTypePolicy);
    if (!value)
        return;
    static const QStringList plain{"modem", "broadband-low", "broadband", "broadband-high", "auto"};
    // policy() has lower-cased the value, so wan and lan are put back into upper case: "lan" gives
    // /network:LAN. Unknown types add nothing.
    if (plain.contains(*value))
        append(QStringLiteral("/network:") + *value);
    else if (*value == QLatin1String("wan") || *value == QLatin1String("lan"))
        append(QStringLiteral("/network:") + value->toUpper());
}

QString FreeRdpCommandLine::usbIdentifier(const QString &field, const QString &rule)
{
    const QString lowered = field.toLower();
    bool ok = false;
    // Hexadecimal needs the 0x prefix and all else is read as decimal: "0x46D" and "1133" both end
    // as 046d. The wide type lets a value just above 0xffff be reported as out of limit instead of
    // wrapping round.
    const qlonglong value = lowered.startsWith(QLatin1String("0x"))
                                ? lowered.mid(2).toLongLong(&ok, 16)
                                : lowered.toLongLong(&ok, 10);
    if (!ok)
        LOG_WARNING("FreeRDP USB policy. Wrong value [%s] in [%s]\n", qPrintable(field),
                    qPrintable(rule));
    else if (value == -1)
        LOG_WARNING("FreeRDP USB policy. Skipped [%s] in [%s]\n", qPrintable(field),
                    qPrintable(rule));
    else if (value < 0 || value > 0xffff)
        LOG_WARNING("FreeRDP USB policy. Out of limit value [%s] in [%s]\n", qPrintable(field),
                    qPrintable(rule));
    else
        return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
    // A null text marks a rejected identifier, and usb() tests for exactly that.
    return QString();
}

void FreeRdpCommandLine::usb()
{
    const std::optional<QString> value = policy(Policy::USBRedirectionFilterPolicy);
    // "0" writes no option, "1" leaves the choice of devices to FreeRDP, and anything else is read
    // as a list of rules.
    if (!value || *value == QLatin1String("0"))
        return;
    if (*value == QLatin1String("1")) {
        append(QStringLiteral("/usb:auto"));
        return;
    }
    QStringList devices;
    // Rules are parted by "|" and fields by ",". The value
    // "-1,0x46d,0x825,-1,1|-1,0x1234,0x1,-1,0" gives /usb:id:046d:0825, because the second rule
    // ends in 0. The fields at index 0 and 3 are not used.
    for (const QString &rule : value->split(QLatin1Char('|'))) {
        const QStringList fields = rule.split(QLatin1Char(','));
        // A bad rule is dropped alone and the others still count. The empty piece after a trailing
        // "|" has one field and is reported here as well.
        if (fields.size() != 5) {
            LOG_WARNING("FreeRDP USB policy. Wrong rule size [%s]\n", qPrintable(rule));
            continue;
        }
        const QString allowed = fields.at(4).trimmed();
        if (allowed != QLatin1String("1") && allowed != QLatin1String("-1")) {
            LOG_WARNING("FreeRDP USB policy. Rule is not allowed [%s]\n", qPrintable(rule));
            continue;
        }
        const QString vendor = usbIdentifier(fields.at(1), rule);
        const QString product = usbIdentifier(fields.at(2), rule);
        // Both identifiers are needed, so a rule with -1 for the vendor or the product names no
        // device and is left out.
        if (!vendor.isNull() && !product.isNull())
            devices.append(vendor + QLatin1Char(':') + product);
    }
    // When no rule survives, the option is omitted, not written with an empty list.
    if (!devices.isEmpty())
        append(QStringLiteral("/usb:id:") + devices.join(QLatin1Char('#')));
}

void FreeRdpCommandLine::serverName()
{
    if (freeRdp3 && !viewer.serverName.isEmpty())
        append(QStringLiteral("/server-name:") + viewer.serverName);
}

} // namespace

RemoteViewerFreeRDP::RemoteViewerFreeRDP()
    : RemoteViewerFreeRDP(true)
{
}

RemoteViewerFreeRDP::RemoteViewerFreeRDP(bool freeRdp3)
    : freeRdp3Syntax(freeRdp3)
{
    executableName = QStringLiteral("xfreerdp");
    // The dialect depends on the program's version, so the program is to be asked for it with
    // --version.
    queryVersion = true;
    versionArguments = QStringList{QStringLiteral("--version")};
}

RemoteViewerFreeRDP::~RemoteViewerFreeRDP() = default;

VersionNumber RemoteViewerFreeRDP::getViewerVersionNumber() const
{
    // "This is FreeRDP version 3.5.1 (…)"
    static const QRegularExpression versionLine(QStringLiteral("version (?<version>.+)"));
    // The dot stops at a line break, so only the rest of that line is captured. Without a match
    // the capture is empty and the whole text is tried as a version.
    const QString version = versionLine.match(versionText).captured(QStringLiteral("version"));
    return VersionNumber::fromString(version.isEmpty() ? versionText : version);
}

TranslatableText RemoteViewerFreeRDP::getViewerName() const
{
    // QT_TRANSLATE_NOOP only marks the text for extraction; the context and the source text travel
    // on together so that it can be translated later.
    return TranslatableText("RemoteViewerFreeRDP",
                            QT_TRANSLATE_NOOP("RemoteViewerFreeRDP", "FreeRDP"));
}

bool RemoteViewerFreeRDP::prepare()
{
    if (prepared)
        return true;
    // Must come before the command line object is built. Version 3.5.1 has the major number 3 and
    // selects FreeRDP 3's dialect, 2.11 selects FreeRDP 2's, and 0 keeps the constructor's choice.
    const int major = getViewerVersionNumber().majorVersion();
    if (major > 0)
        freeRdp3Syntax = major > 2;

    FreeRdpCommandLine line(*this);
    line.kerberos();
    line.clipboard();
    line.title();
    line.certificate();
    line.smartcardRedirection();
    line.sound();
    line.drives();
    line.serialPorts();
    line.printers();
    line.compression();
    line.wallpaper();
    line.monitors();
    line.fullScreen();
    line.size();
    line.colourDepth();
    line.user();
    line.credentials();
    line.security();
    line.domain();
    line.server();
    line.rdsAndZoltExtras();
    line.rdsExtras();
    line.resolution();
    line.touchMemoryChannel();
    line.fonts();
    line.desktopComposition();
    line.network();
    line.usb();
    line.serverName();

    // Assigned, not appended, so the lists hold exactly the options of this preparation; the
    // prepared flag then keeps a second call from rebuilding them.
    arguments = line.arguments;
    logArguments = line.logArguments;
    prepared = true;
    return true;
}

RemoteViewerFreeRDP2::RemoteViewerFreeRDP2()
    : RemoteViewerFreeRDP(false)
{
}

RemoteViewerFreeRDP2::~RemoteViewerFreeRDP2() = default;

RemoteViewerFreeRDP3::RemoteViewerFreeRDP3()
    : RemoteViewerFreeRDP(true)
{
}

RemoteViewerFreeRDP3::~RemoteViewerFreeRDP3() = default;
