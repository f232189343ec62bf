/*
 * Translates the items of an RDP connection URL into arguments for xfreerdp, and the URL into a
 * masked text for the log. A static table gives a known key its rule, or the reason for ignoring
 * it. build() runs the rules in URL order into a scratch record, then settles what depends on
 * several items: USB, the password and the server address. The password goes to secret(), to be
 * fed to the process apart from the arguments. routeThrough() rewrites the finished list, so it
 * has an effect only after a successful build().
 */
#include "freerdpcommandline.h"

#include "freerdpusbfilter.h"
#include "logs_cli.h"
#include "maskfileforlog.h"
#include "passwordcodec.h"
#include "rdpconnectionurl.h"

#include <QUrl>

namespace {

using Item = RdpConnectionUrl::Item;

// What the items of one URL add up to while the table is walked.
struct Build
{
    // Options in the order of the URL's items; build() puts them behind the server and the user
    // name.
    QStringList arguments;
    // enciphered ("blowfish:...") or, from older clients, plain
    QString secret;
    // Raw values, combined only after the walk, so the two items may come in either order. A
    // repeated key leaves its last value.
    QString enableUsb;
    QString usbFilter;
};

using Rule = void (*)(const Item &, Build &);

// A row has either a rule or a reason. build() prints the reason through %s whenever the rule is
// null, so a new ignored key must bring one.
struct Entry
{
    const char *key;
    // nullptr: ignored on purpose, with `reason` in the debug log
    Rule rule;
    const char *reason;
};

// "/key", "/key:value", "+key"
void asSwitch(const Item &item, Build &build)
{
    // Only a Value item gets a colon: "/w" with the value 1024 gives "/w:1024". The other kinds
    // yield the key alone, without a trailing colon.
    build.arguments.append(item.kind == Item::Kind::Value ? item.key + QLatin1Char(':') + item.value
                                                          : item.key);
}

void renamed(const Item &item, Build &build, const char *option)
{
    // For keys that differ from the option's name: the URL's key is dropped, and the colon is
    // written even before an empty value.
    build.arguments.append(QLatin1String(option) + QLatin1Char(':') + item.value);
}

void secretValue(const Item &item, Build &build)
{
    // Not appended to the arguments, which other processes could read in the process list. build()
    // deciphers it after the walk.
    build.secret = item.value;
}

void smartcardLogonPin(const Item &item, Build &build)
{
    // The PIN takes the password's slot, so the later of "pwd" and this key wins. The bare
    // "/smartcard-logon" also lets build() accept a secret without a user name.
    build.arguments << QStringLiteral("/smartcard-logon") << QStringLiteral("+password-is-pin");
    build.secret = item.value;
}

void clipboardPolicy(const Item &item, Build &build)
{
    // Only "0", with or without blanks around it, switches the clipboard off; an empty or unknown
    // value switches it on.
    build.arguments.append(item.value.trimmed() == QLatin1String("0")
                               ? QStringLiteral("-clipboard")
                               : QStringLiteral("+clipboard"));
}

void gateway(const Item &item, Build &build)
{
    // Yields the same "/g:" form as a "/g" item with a value, the prefix by which routeThrough()
    // finds the gateway.
    renamed(item, build, "/g");
}

void remoteApp(const Item &item, Build &build)
{
    renamed(item, build, "/app");
}

void enableDrives(const Item &item, Build &build)
{
    // Shares the local folder /media under the name "media". A value other than 1 adds nothing,
    // but does not take back a drive that another item asks for.
    if (item.value == QLatin1String("1"))
        build.arguments.append(QStringLiteral("/drive:media,/media"));
}

void enablePrinter(const Item &item, Build &build)
{
    // 1 and 2 lead to the same switch; other values add nothing.
    if (item.value == QLatin1String("1") || item.value == QLatin1String("2"))
        build.arguments.append(QStringLiteral("/printer"));
}

void enableMultimon(const Item &item, Build &build)
{
    if (item.value == QLatin1String("1"))
        build.arguments.append(QStringLiteral("/multimon"));
}

void enableUsb(const Item &item, Build &build)
{
    build.enableUsb = item.value;
}

void usbFilter(const Item &item, Build &build)
{
    build.usbFilter = item.value;
}

void reconnectionAttempts(const Item &item, Build &build)
{
    // toInt() gives 0 for text that is no number or does not fit an int, so such a value adds
    // nothing, like 0 or a negative one. The value 5 gives "+auto-reconnect" and
    // "/auto-reconnect-max-retries:5".
    const int attempts = item.value.toInt();
    if (attempts > 0) {
        build.arguments << QStringLiteral("+auto-reconnect")
                        << QStringLiteral("/auto-reconnect-max-retries:%1").arg(attempts);
    }
}

const char *const OwnKey = "a key of the own viewer that FreeRDP has no option for";
const char *const NotInFreeRdp2 = "FreeRDP 2 has no such option";

// Every key the client writes into the URL, once.
const Entry Table[] = {
    {"server_id", nullptr, "the key of the enciphered values"},
    {"reconnectToken", nullptr, "the broker's reconnection is not FreeRDP's"},
    {"reconnectUrl", nullptr, "the broker's reconnection is not FreeRDP's"},
    {"/auth-pkg-list", nullptr, NotInFreeRdp2},
    {"+remoteGuard", nullptr, NotInFreeRdp2},
    {"pwd", secretValue, nullptr},
    {"/smartcard-logon", asSwitch, nullptr},
    {"+password-is-pin", asSwitch, nullptr},
    {"/smartcard-logon:pin", smartcardLogonPin, nullptr},
    {"/kerberos:pkcs11-module", nullptr, NotInFreeRdp2},
    {"/sec", asSwitch, nullptr},
    {"clipboard", clipboardPolicy, nullptr},
    {"/clipboard", asSwitch, nullptr},
    {"/t", asSwitch, nullptr},
    {"/cert-ignore", asSwitch, nullptr},
    {"/cert", asSwitch, nullptr},
    {"/smartcard", asSwitch, nullptr},
    {"/sound", asSwitch, nullptr},
    {"/microphone", asSwitch, nullptr},
    {"/drive", asSwitch, nullptr},
    {"/home-drive", asSwitch, nullptr},
    {"enable-drives", enableDrives, nullptr},
    {"+home-drive", asSwitch, nullptr},
    {"enable-printer", enablePrinter, nullptr},
    {"/printer", asSwitch, nullptr},
    {"+compression", asSwitch, nullptr},
    {"-compression", asSwitch, nullptr},
    {"/compression-level", asSwitch, nullptr},
    {"+themes", asSwitch, nullptr},
    {"-themes", asSwitch, nullptr},
    {"+wallpaper", asSwitch, nullptr},
    {"-wallpaper", asSwitch, nullptr},
    {"/multimon", asSwitch, nullptr},
    {"enable-multimon", enableMultimon, nullptr},
    {"/f", asSwitch, nullptr},
    {"/w", asSwitch, nullptr},
    {"/h", asSwitch, nullptr},
    {"monitors_profile", nullptr, OwnKey},
    {"/bpp", asSwitch, nullptr},
    {"/d", asSwitch, nullptr},
    {"/rfx", asSwitch, nullptr},
    {"/load-balance-info", asSwitch, nullptr},
    {"/g", asSwitch, nullptr},
    {"/gateway:g", gateway, nullptr},
    {"/app", asSwitch, nullptr},
    {"/app:program", remoteApp, nullptr},
    {"/dynamic-resolution", asSwitch, nullptr},
    {"+fonts", asSwitch, nullptr},
    {"-fonts", asSwitch, nullptr},
    {"+aero", asSwitch, nullptr},
    {"-aero", asSwitch, nullptr},
    {"clipboard-size-limit", nullptr, OwnKey},
    {"clipboard-filter-restrict", nullptr, OwnKey},
    {"clipboard-filter", nullptr, OwnKey},
    {"sessionOnLockPolicy", nullptr, OwnKey},
    {"gusid", nullptr, OwnKey},
    {"ursi", nullptr, OwnKey},
    {"serverUrl", nullptr, OwnKey},
    {"workplaceID", nullptr, OwnKey},
    {"workplaceName", nullptr, OwnKey},
    {"connectedUser", nullptr, OwnKey},
    {"transportID", nullptr, OwnKey},
    {"transportName", nullptr, OwnKey},
    {"/network", asSwitch, nullptr},
    {"/dvc", nullptr, "the touch-memory channel needs the vendor's plug-in"},
    {"enable-camera", nullptr, NotInFreeRdp2},
    {"camera-resolutions", nullptr, NotInFreeRdp2},
    {"enable-usb", enableUsb, nullptr},
    {"usb-filter", usbFilter, nullptr},
    {"supportUrl", nullptr, OwnKey},
    {"/server-name", nullptr, NotInFreeRdp2},
    {"sslVerify", nullptr, "FreeRDP checks no broker certificate"},
    {"proxyWS", nullptr, "the own viewer's tunnel carries the connection to this proxy"},
    {"directoryRedirectTechnology", nullptr, OwnKey},
    {"reconnectionAttempts", reconnectionAttempts, nullptr},
    // the agent's cookie for this session
    {"/correlation-id", nullptr, NotInFreeRdp2},
};

// Compares the whole key, case included, so "/smartcard-logon" does not match the row
// "/smartcard-logon:pin". The first match wins, which is why a key may stand in the table only
// once. The pointer leads into the static table and stays valid after the call.
const Entry *find(const QString &key)
{
    for (const Entry &entry : Table) {
        if (key == QLatin1String(entry.key))
            return &entry;
    }
    return nullptr;
}

const QString Masked = QStringLiteral("*****");

} // namespace

bool FreeRdpCommandLine::build(const RdpConnectionUrl &url)
{
    // Cleared before anything can fail: after a failed build no arguments or password of an
    // earlier URL remain, and routeThrough() does nothing.
    args.clear();
    serverHost.clear();
    password.clear();
    error.clear();

    Build build;
    for (const Item &item : url.items()) {
        const Entry *entry = find(item.key);
        if (!entry) {
            // A bare item consists of nothing but its key, so the key is masked; for the other
            // kinds the key is logged and the value left out.
            LOG_WARNING("Unknown item \"%s\" ignored\n",
                        qUtf8Printable(item.kind == Item::Kind::Bare ? Masked : item.key));
            continue;
        }
        if (!entry->rule) {
            LOG_DEBUG("Item \"%s\" ignored: %s\n", entry->key, entry->reason);
            continue;
        }
        entry->rule(item, build);
    }
    // A filter has no effect unless "enable-usb" is exactly 1. A missing filter counts as "1", and
    // an empty result of the conversion adds no option.
    if (build.enableUsb == QLatin1String("1")) {
        // the client writes the filter "let everything through" in the SPICE form
        const QString filter =
            build.usbFilter.isEmpty() || build.usbFilter == QLatin1String("-1,-1,-1,-1,1")
                ? QStringLiteral("1")
                : build.usbFilter;
        const QString usb = freeRdpUsbArgument(filter);
        if (!usb.isEmpty())
            build.arguments.append(usb);
    }

    // The password before the host is the fallback; a "pwd" item or a smartcard PIN that is not
    // empty replaces it.
    QString secret = url.authorityPassword();
    if (!build.secret.isEmpty()) {
        secret = build.secret;
        if (secret.startsWith(QLatin1String("blowfish:"), Qt::CaseInsensitive)) {
            // The key is looked up by name in the URL, so "server_id" may stand before or after
            // the password. An empty result counts as failure and ends the build, instead of a
            // start without the password.
            const QString serverId = url.value(QStringLiteral("server_id"));
            secret = PasswordCodec::decrypt(secret, PasswordCodec::keyOf(serverId));
            if (secret.isEmpty()) {
                error = QStringLiteral("the password of the connection URL does not decipher");
                return false;
            }
        }
    }

    serverHost = url.host();
    QString server = url.host();
    // An IPv6 address needs brackets, or its colons would run into the port's: "::1" with port
    // 3389 becomes "[::1]:3389". A negative port means that the URL names none.
    if (server.contains(QLatin1Char(':')))
        server = QLatin1Char('[') + server + QLatin1Char(']');
    if (url.port() >= 0)
        server += QLatin1Char(':') + QString::number(url.port());
    // The server must stay the first argument, since routeThrough() overwrites args[0].
    args << QStringLiteral("/v:") + server;
    if (!url.userName().isEmpty())
        args << QStringLiteral("/u:") + url.userName();
    args << build.arguments;
    if (!secret.isEmpty()) {
        // Searches for the exact argument, so a "/smartcard-logon:" with a value behind it does
        // not count. The build still succeeds here, with an empty secret().
        if (url.userName().isEmpty() && !args.contains(QStringLiteral("/smartcard-logon"))) {
            // xfreerdp would read the first line as the user name
            LOG_WARNING("The connection URL has a password but no user name; the password is not "
                        "used\n");
        } else {
            // Set together with "/from-stdin", so xfreerdp is told to read its standard input
            // exactly when secret() has something to write there.
            password = secret;
            args << QStringLiteral("/from-stdin");
        }
    }
    return true;
}

void FreeRdpCommandLine::routeThrough(const QString &host, quint16 port)
{
    // The list is empty before build() and after a failed one; args[0] below needs an element.
    if (args.isEmpty())
        return;
    QString tunnel = host;
    if (tunnel.contains(QLatin1Char(':')))
        tunnel = QLatin1Char('[') + tunnel + QLatin1Char(']');
    tunnel += QLatin1Char(':') + QString::number(port);

    // The broker's proxy leads to the gateway, and only the gateway reaches the workplace: "/v:"
    // keeps the workplace's host for the gateway to resolve, and its certificate its own name.
    // FreeRDP 2 checks the gateway's certificate against the tunnel's address and has no option
    // to name it otherwise ("/cert-name:" is the workplace's alone).
    const QString gateway = QStringLiteral("/g:");
    // The argument is replaced whole: with a tunnel on localhost, port 5000, "/g:gw:443" becomes
    // "/g:localhost:5000". The early return leaves "/v:" as build() wrote it.
    for (QString &argument : args) {
        if (argument.startsWith(gateway)) {
            argument = gateway + tunnel;
            return;
        }
    }
    // Without a gateway the tunnel takes the server's place. "/cert-name:" then names the host
    // from the URL, without brackets or port, so that the certificate is not compared with the
    // tunnel's address.
    args[0] = QStringLiteral("/v:") + tunnel;
    if (!serverHost.isEmpty())
        args.insert(1, QStringLiteral("/cert-name:") + serverHost);
}

QStringList FreeRdpCommandLine::arguments() const
{
    return args;
}

QString FreeRdpCommandLine::secret() const
{
    return password;
}

QString FreeRdpCommandLine::errorString() const
{
    return error;
}

// Puts the text together from the parsed items instead of editing the URL, and needs no build()
// before it. Items that build() ignores appear too.
QString FreeRdpCommandLine::maskedForLog(const RdpConnectionUrl &url)
{
    QStringList parts;
    for (const Item &item : url.items()) {
        const Entry *entry = find(item.key);
        switch (item.kind) {
        case Item::Kind::Bare:
            // an item that is no switch of ours may be a ticket on its own
            parts << (entry ? item.key : Masked);
            break;
        case Item::Kind::Flag:
            parts << item.key + QLatin1Char('=');
            break;
        case Item::Kind::Value:
            // an unknown key may be a secret too; a known one is masked by its name
            parts << item.key + QLatin1Char('=')
                         + (entry ? maskFileValueForLog(item.key, item.value) : Masked);
            break;
        }
    }
    // User name and host stay readable. A password of whatever length becomes the same five
    // asterisks, so its length does not show either.
    QString authority = url.userName();
    if (!url.authorityPassword().isEmpty())
        authority += QLatin1Char(':') + Masked;
    if (!authority.isEmpty())
        authority += QLatin1Char('@');
    authority += url.host();
    if (url.port() >= 0)
        authority += QLatin1Char(':') + QString::number(url.port());
    return QStringLiteral("rdp://") + authority + QStringLiteral("?")
           + parts.join(QLatin1Char('&'));
}

// Lists the ignored keys as well as the mapped ones, in table order.
QStringList FreeRdpCommandLine::knownKeys()
{
    QStringList keys;
    for (const Entry &entry : Table)
        keys << QLatin1String(entry.key);
    return keys;
}

// False both for an unknown key and for one ignored on purpose; only knownKeys() tells these
// apart.
bool FreeRdpCommandLine::isMapped(const QString &key)
{
    const Entry *entry = find(key);
    return entry && entry->rule;
}
