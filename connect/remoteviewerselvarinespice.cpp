/*
 * Builds the connection file for a SPICE or Voka desktop session and the command line that opens
 * it. prepare() does the work in one pass: it reads the connection's parameters, policies and the
 * viewer's version, and adds lines to a local SpiceFile, which keeps a masked twin for the log.
 * The text has two groups, "[virt-viewer]" and then "[selvarine]", and a key belongs to the group
 * it is written under. Only a finished, well-formed text is copied to the members, enciphered for
 * newer viewers, saved to a temporary file and passed as the first argument.
 */
#include "remoteviewerselvarinespice.h"

#include "logs_cli.h"
#include "maskfileforlog.h"
#include "networkrequest.h"
#include "paramscipher.h"
#include "selvarinerestapi.h"
#include "settings.h"
#include "translatabletext.h"
#include "versionnumber.h"
#include "workplace.h"

#include <QDir>
#include <QUrl>

namespace {

using Policy = SelvarineRestApi_4_3_0_policies;

// Stands in the log copy where the file has a secret. An empty connection password is logged as
// empty instead, so the log still shows that none was given.
const QString masked = QStringLiteral("*****");

// The file and its copy for the log, built line by line side by side. A value with a line
// break would add lines to the file: the first such line marks the file as not to be written.
struct SpiceFile
{
    QByteArray data;
    QByteArray logData;
    // Once false it stays false. Lines are still added after that, so prepare() has to look at it
    // before it uses either text.
    bool wellFormed = true;

    // a broker's value may hold a credential of its own, in a URL's user information say
    void appendLine(const QString &line) { appendMaskedLine(line, maskFileForLog(line)); }
    // The caller answers for `logLine`: it goes into the log copy as given, so a line with a
    // secret must arrive here already masked.
    void appendMaskedLine(const QString &line, const QString &logLine)
    {
        // a channel's line carries the channel's name inside its key
        const QString key = line.section(QLatin1Char('='), 0, 0).section(QLatin1Char('\\'), 0, 0);
        // The key passed on is the text before the first "=", cut again at the first backslash:
        // "voka_channels\main\voka_priority=3" gives "voka_channels". A line with neither, such as
        // "[selvarine]", is its own key.
        if (wellFormed && !RemoteViewer::isOneLine(key, line))
            wellFormed = false;
        data += line.toLocal8Bit() + '\n';
        logData += logLine.toLocal8Bit() + '\n';
    }
};

// remote-viewer reads "ca" as PEM whose lines are joined by the two characters "\n"; a
// certificate with its line breaks still in it is written that way.
QString pemForFile(const QString &pem)
{
    QString joined = pem;
    // The pair has to go first. If "\n" were replaced before it, "A\r\nB" would end up with two
    // joins between A and B instead of one. Text that is already joined holds no real line break
    // and passes through unchanged.
    joined.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
    joined.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    joined.replace(QLatin1Char('\r'), QLatin1String("\\n"));
    return joined;
}

} // namespace

RemoteViewerSelvarineSPICE::RemoteViewerSelvarineSPICE()
{
    executableName = QStringLiteral("Selvarine Viewer");
    queryVersion = true;
    versionArguments = QStringList{QStringLiteral("--version")};
}

RemoteViewerSelvarineSPICE::~RemoteViewerSelvarineSPICE() = default;

TranslatableText RemoteViewerSelvarineSPICE::getViewerName() const
{
    return TranslatableText("RemoteViewerSelvarineSPICE",
                            QT_TRANSLATE_NOOP("RemoteViewerSelvarineSPICE", "Selvarine Viewer"));
}

bool RemoteViewerSelvarineSPICE::prepare()
{
    // A repeated call keeps the file and arguments of the first success. The flag is set only at
    // the very end, so a call that failed is run again from the start.
    if (prepared)
        return true;

    const VersionNumber viewer = getViewerVersionNumber().normalized();
    // Gates the keys that depend on the viewer's version. Both sides are normalized, so they are
    // compared in the same form.
    const auto viewerAtLeast = [&viewer](int major, int minor) {
        return VersionNumber::compare(viewer, VersionNumber(major, minor).normalized()) >= 0;
    };
    const SelvarineRestApi_4_0_0_transportParams &params = connectionInfo.transportParams;
    // One reading decides both "proxy=" lines.
    const QString proxy = connectionInfo.proxy;
    // its query may carry a ticket
    const QString logProxyLine =
        QStringLiteral("proxy=") + maskFileValueForLog(QStringLiteral("proxy"), proxy);
    // Both conditions count: a Voka transport on an API below 5.1 is written as "type=spice" and
    // gets neither the user's credentials nor the time zone line below.
    const bool vokaSession =
        SelvarineRestApi::transportToFeature(connectionInfo.transport)
            == SelvarineRestApi::VOKATransport
        && SelvarineRestApi::compareVersions(apiVersion, QStringLiteral("5.1")) >= 0;
    // Gives the value trimmed but with its case kept. Values that are compared as words go through
    // `lowered` further down.
    const auto policy = [this](Policy::Type type) {
        return Policy::find(connectionInfo.policies, type, apiVersion).trimmed();
    };
    const auto trueOrFalse = [](bool value) {
        return value ? QStringLiteral("1") : QStringLiteral("0");
    };

    SpiceFile file;
    file.appendLine(QStringLiteral("[virt-viewer]"));
    file.appendLine(vokaSession ? QStringLiteral("type=voka") : QStringLiteral("type=spice"));
    file.appendLine(QStringLiteral("host=") + connectionInfo.host);
    file.appendLine(QStringLiteral("port=") + connectionInfo.port);
    // The connection password is the SPICE ticket: the viewer needs it as it is.
    file.appendMaskedLine(QStringLiteral("password=") + params.connectionPassword,
                          QStringLiteral("password=")
                              + (params.connectionPassword.isEmpty() ? QString() : masked));
    file.appendLine(QStringLiteral("tls-port=") + QString::number(params.tlsPort));
    file.appendLine(QStringLiteral("fullscreen=") + policy(Policy::FullScreenPolicy));
    file.appendLine(QStringLiteral("title=Virtual Desktop:%d - Press SHIFT+F12 to Release Cursor"));
    file.appendLine(QStringLiteral("enable-smartcard=0"));
    file.appendLine(QStringLiteral("enable-usb-autoshare=1"));
    file.appendLine(QStringLiteral("delete-this-file=1"));
    file.appendLine(QStringLiteral("usb-filter=-1,-1,-1,-1,1"));
    file.appendLine(QStringLiteral("tls-ciphers=DEFAULT"));
    file.appendLine(QStringLiteral("host-subject=") + params.hostSubject);
    file.appendLine(QStringLiteral("ca=") + pemForFile(params.serverCertificate));
    file.appendLine(QStringLiteral("toggle-fullscreen=shift+f11"));
    file.appendLine(QStringLiteral("release-cursor=shift+f12"));
    file.appendLine(QStringLiteral("secure-attention=ctrl+alt+end"));
    // Left out when empty, unlike "host-subject=" and "ca=" above, which are written even without
    // a value.
    if (!params.secureChannels.isEmpty())
        file.appendLine(QStringLiteral("secure-channels=") + params.secureChannels);
    if (!proxy.isEmpty())
        file.appendMaskedLine(QStringLiteral("proxy=") + proxy, logProxyLine);
    file.appendLine(QString());

    file.appendLine(QStringLiteral("[selvarine]"));
    if (viewerAtLeast(1, 10)) {
        // The id keys every secret enciphered below, so it must exist before the first of them.
        ensureServerIdExists();
        file.appendLine(QStringLiteral("server-id=") + serverId);
    }
    // The key is derived from `serverId`, so all secrets of this group share it.
    const auto encipher = [this](const QString &secret) {
        return Settings::encryptPassword(secret, Settings::getKey(serverId));
    };
    // Only a login by name and password is handed on; a Kerberos or smart card session gets no
    // user lines here. This "password=" is the user's own, enciphered, while the one in
    // "[virt-viewer]" is the connection's ticket in clear.
    if (vokaSession && !connectedUser.isEmpty() && !kerberosAuth && smartcardName.isEmpty()) {
        file.appendLine(QStringLiteral("username=%1").arg(connectedUser));
        if (!password.isEmpty())
            file.appendMaskedLine(QStringLiteral("password=") + encipher(password),
                                  QStringLiteral("password=") + masked);
        // The same login is written a second time under the "credentials-" keys, and only when the
        // API knows the single sign-on policy and its value is exactly "1".
        if (isPolicySupported(Policy::SSOEnabledPolicy)
            && policy(Policy::SSOEnabledPolicy) == QLatin1String("1")) {
            file.appendLine(QStringLiteral("credentials-username=%1").arg(connectedUser));
            if (!password.isEmpty())
                file.appendMaskedLine(QStringLiteral("credentials-password=") + encipher(password),
                                      QStringLiteral("credentials-password=") + masked);
            if (!params.domain.isEmpty())
                file.appendLine(QStringLiteral("credentials-domain=%1").arg(params.domain));
        }
    }
    // The token and the address to use it at are written together or not at all.
    if (!connectionInfo.reconnectToken.isEmpty() && viewerAtLeast(6, 1)) {
        file.appendMaskedLine(QStringLiteral("reconnectToken=")
                                  + encipher(connectionInfo.reconnectToken),
                              QStringLiteral("reconnectToken=") + masked);
        const QUrl reconnectUrl =
            SelvarineRestApi(apiVersion)
                .addAPIPath(QUrl(serverUrl), SelvarineRestApi::Reconnect, QMap<QString, QString>());
        file.appendLine(QStringLiteral("reconnectUrl=") + reconnectUrl.toString());
    }
    if (!proxy.isEmpty())
        file.appendMaskedLine(QStringLiteral("proxy=") + proxy, logProxyLine);
    // The setting is the reverse of the key: ignoring SSL errors globally gives "ssl-verify=0".
    file.appendLine(QStringLiteral("ssl-verify=")
                    + trueOrFalse(!NetworkRequest::isGlobalIgnoreSslErrors()));
    file.appendLine(QStringLiteral("enable-clipboard=") + policy(Policy::ClipboardEnabledPolicy));
    file.appendLine(QStringLiteral("enable-filecopy=")
                    + policy(Policy::ClientFileCopyEnabledPolicy));
    file.appendLine(QStringLiteral("enable-camera=")
                    + policy(Policy::ClientCameraRedirectEnabledPolicy));
    file.appendLine(QStringLiteral("camera-resolutions=")
                    + policy(Policy::ClientCameraAllowedResolutionsPolicy));
    const QString smartcardRedirect = policy(Policy::ClientSmartCardRedirectEnabledPolicy);
    file.appendLine(QStringLiteral("enable-pcsc=") + smartcardRedirect);
    // The name filter makes sense only with redirection on, so it needs the exact value "1" as
    // well as a card name.
    if (smartcardRedirect == QLatin1String("1") && !smartcardName.isEmpty())
        file.appendLine(QStringLiteral("pcsc-auto-connect-filter=name:") + smartcardName);

    const auto lowered = [&policy](Policy::Type type) { return policy(type).toLower(); };
    // A policy the API lacks gives 2, the same as "user_select". A policy that is there but holds
    // neither "all" nor "user_select" gives 0.
    if (!isPolicySupported(Policy::PrinterRedirectPolicy)) {
        file.appendLine(QStringLiteral("enable-printer=2"));
    } else {
        const QString printers = lowered(Policy::PrinterRedirectPolicy);
        file.appendLine(QStringLiteral("enable-printer=")
                        + (printers == QLatin1String("all")           ? QStringLiteral("1")
                           : printers == QLatin1String("user_select") ? QStringLiteral("2")
                                                                      : QStringLiteral("0")));
    }
    if (isPolicySupported(Policy::DirectoryRedirectPolicy)) {
        // Only the two known words write a line; with another value "enable-drives" is absent. The
        // home directory is considered only when drives are enabled.
        const QString drives = lowered(Policy::DirectoryRedirectPolicy);
        if (drives == QLatin1String("enabled")) {
            file.appendLine(QStringLiteral("enable-drives=1"));
            if (isPolicySupported(Policy::UserHomeDirectoryRedirectPolicy)
                && lowered(Policy::UserHomeDirectoryRedirectPolicy) == QLatin1String("enabled"))
                file.appendLine(QStringLiteral("share-home-drive=1"));
        } else if (drives == QLatin1String("disabled")) {
            file.appendLine(QStringLiteral("enable-drives=0"));
        }
    }
    if (viewerAtLeast(1, 10)) {
        if (isPolicySupported(Policy::MultipleMonitorsPolicy)) {
            const QString multimon = lowered(Policy::MultipleMonitorsPolicy);
            // Another value, an empty one included, writes no line.
            if (multimon == QLatin1String("1") || multimon == QLatin1String("0"))
                file.appendLine(QStringLiteral("enable-multimon=") + multimon);
        }
        if (isPolicySupported(Policy::LimitSizeInformationClipboardPolicy))
            file.appendLine(QStringLiteral("clipboard-size-limit=")
                            + lowered(Policy::LimitSizeInformationClipboardPolicy));
        if (isPolicySupported(Policy::LimitAllowedFormatsClipboardPolicy))
            file.appendLine(QStringLiteral("clipboard-filter-restrict=")
                            + lowered(Policy::LimitAllowedFormatsClipboardPolicy));
        if (isPolicySupported(Policy::AllowedFormatsClipboardPolicy))
            file.appendLine(QStringLiteral("clipboard-filter=")
                            + lowered(Policy::AllowedFormatsClipboardPolicy));
        if (isPolicySupported(Policy::USBRedirectionFilterPolicy)) {
            // The policy is either a switch or a filter. "0" and "1" become a fixed rule differing
            // in its last field, and other text is taken as the filter itself, in lower case.
            const QString usb = lowered(Policy::USBRedirectionFilterPolicy);
            if (usb == QLatin1String("0")) {
                file.appendLine(QStringLiteral("enable-usb=0"));
                file.appendLine(QStringLiteral("usb-filter=-1,-1,-1,-1,0"));
            } else {
                file.appendLine(QStringLiteral("enable-usb=1"));
                file.appendLine(
                    QStringLiteral("usb-filter=")
                    + (usb == QLatin1String("1") ? QStringLiteral("-1,-1,-1,-1,1") : usb));
            }
        }
    }
    // A value of "0" writes no line, while "1500" for the display gives "display-bandwidth=1500".
    // Key and value are filled in by one arg() call, so a "%1" inside the value is not replaced in
    // turn.
    const auto bandwidth = [&](Policy::Type type, const char *key) {
        if (!isPolicySupported(type))
            return;
        const QString value = lowered(type);
        if (value == QLatin1String("0"))
            return;
        file.appendLine(QStringLiteral("%1=%2").arg(QLatin1String(key), value));
        LOG_INFO("Set %s = %s\n", key, qUtf8Printable(value));
    };
    bandwidth(Policy::FileTransferBandwithLimitPolicy, "filecopy-bandwidth");
    bandwidth(Policy::VideoBandwithLimitPolicy, "display-bandwidth");
    if (vokaSession && isPolicySupported(Policy::TimeZoneRedirectionPolicy))
        file.appendLine(
            QStringLiteral("timeZoneRedirection=")
            + trueOrFalse(policy(Policy::TimeZoneRedirectionPolicy) == QLatin1String("1")));
    if (isPolicySupported(Policy::SessionOnLockPolicy))
        file.appendLine(QStringLiteral("sessionOnLockPolicy=")
                        + trueOrFalse(policy(Policy::SessionOnLockPolicy) == QLatin1String("1")));
    // A negative port means no line; 0 is still written.
    if (params.udp_port >= 0)
        file.appendLine(QStringLiteral("udp_port=") + QString::number(params.udp_port));
    // `key` brings its own "=". An empty value drops the whole line rather than leaving a bare
    // key.
    const auto appendIfSet = [&file](const QString &key, const QString &value) {
        if (!value.isEmpty())
            file.appendLine(key + value);
    };
    appendIfSet(QStringLiteral("cli="), params.cli);
    appendIfSet(QStringLiteral("GUSID="), gusid);
    appendIfSet(QStringLiteral("URSI="), ursi);
    // Base64 over UTF-8 keeps the name plain ASCII, so it survives the local encoding used for the
    // file: "Büro" becomes "QsO8cm8=". The plain "workplaceName=" line below has no such
    // protection.
    if (viewerAtLeast(1, 11) && !workplaceName.isEmpty())
        file.appendLine(QStringLiteral("monitors-profile=b64:")
                        + QString::fromLatin1(workplaceName.toUtf8().toBase64()));
    appendIfSet(QStringLiteral("serverUrl="), serverUrl);
    appendIfSet(QStringLiteral("workplaceID="), workplaceId);
    appendIfSet(QStringLiteral("workplaceName="), workplaceName);
    appendIfSet(QStringLiteral("connectedUser="), connectedUser);
    appendIfSet(QStringLiteral("transportID="), transportId);
    appendIfSet(QStringLiteral("transportName="), transportName);
    appendIfSet(QStringLiteral("window_title="), workplaceName);
    // The check only decides whether the line is written; the text is `supportUrl` as it stands.
    if (!Workplace::getValidHelpUrl(supportUrl).isEmpty())
        file.appendLine(QStringLiteral("supportUrl=") + supportUrl);
    if (viewerAtLeast(6, 1))
        file.appendLine(QStringLiteral("reconnectionAttempts=")
                        + QString::number(reconnectionAttempts));
    file.appendLine(QStringLiteral("kerberosAuth=") + trueOrFalse(kerberosAuth));
    for (const SelvarineRestApi_voka_channel &channel : params.voka_channels) {
        // the name sits between the key's own "\" marks and before its "="
        if (channel.channel_name.contains(QLatin1Char('\\'))
            || channel.channel_name.contains(QLatin1Char('='))) {
            LOG_ERROR("A channel name of \"voka_channels\" holds \"\\\" or \"=\"; no connection "
                      "file is written\n");
            // No member has been changed by these lines so far except the server id, and
            // `prepared` is still false.
            return false;
        }
        file.appendLine(QStringLiteral("voka_channels\\") + channel.channel_name
                        + QStringLiteral("\\voka_priority=")
                        + QString::number(channel.voka_priority));
    }
    // Tested before the members are assigned, so a text with a broken line reaches neither them
    // nor the disk.
    if (!file.wellFormed)
        return false;

    QString ending = QStringLiteral(".vv");
    fileData = file.data;
    logFileData = file.logData;
    // Holds text only when the file itself is enciphered; otherwise `logFileData` is already
    // readable.
    unencryptedLogFileData.clear();
    // From viewer 7.0 the whole text becomes the value of a single line, and the ending changes
    // with it. Secrets enciphered above are thereby enciphered twice. The masked text moves to
    // `unencryptedLogFileData`, and `logFileData` shows the line as written to disk.
    if (viewerAtLeast(7, 0)) {
        fileData = "slvn_viewer_data=" + ParamsCipher::encrypt(file.data) + '\n';
        unencryptedLogFileData = file.logData;
        logFileData = fileData;
        ending = QStringLiteral(".qvd");
    }

    // An empty path means the file could not be created. The texts are already set by then, but
    // `prepared` is not, so the next call builds them anew.
    tmpFilePath = createTmpFile(tmpFileTemplate(ending), fileData);
    if (tmpFilePath.isEmpty())
        return false;

    // The file's path comes before the options. The ticket and passwords written above travel
    // inside the file, so the log gets the same arguments.
    arguments = QStringList{QDir::toNativeSeparators(tmpFilePath)} + ownViewerOptions(viewer);
    logArguments = arguments;
    prepared = true;
    return true;
}
