/*
 * Turns a received connection file into the plain one for remote-viewer, and both into masked
 * copies for the log. read() comes first: it deciphers the content where needed and splits it into
 * `sections`, the state that lookups, rewriting and output share. proxy() and tunnelOptions() have
 * to be asked before routeThrough(), which drops the proxy line and writes the tunnel's end into
 * those same sections. remoteViewerFile() then merges the two sections through the table and
 * writes the result as text.
 */
#include "spiceconnectionfile.h"

#include "initext.h"
#include "logs_cli.h"
#include "maskfileforlog.h"
#include "paramscipher.h"
#include "secretname.h"

#include <QUrl>

namespace {

using Line = SpiceConnectionFile::Line;

// The equals sign belongs to the prefix, so that cutting off its length leaves the enciphered
// value alone.
const char *const EncipheredKey = "slvn_viewer_data=";
const char *const VirtViewer = "virt-viewer";
const char *const Selvarine = "selvarine";
// Of fixed length, so that the log does not give away how long a secret is.
const QString Masked = QStringLiteral("*****");

// How a "[selvarine]" key reaches remote-viewer: under another "[virt-viewer]" key, or not at all.
struct Entry
{
    // Compared exactly, case included; for a channel line, only the part before the first
    // backslash.
    const char *key;
    // nullptr: ignored on purpose, with `reason` in the debug log
    const char *remoteViewerKey;
    // Read only for an ignored key, so a mapped one has nullptr here.
    const char *reason;
};

const char *const OwnKey = "a key of the own viewer that remote-viewer has no equivalent for";

// A key missing here is warned about, left out of remote-viewer's file and masked in the log. A
// new key of the "[selvarine]" section therefore needs a line here, with either a remote-viewer
// key or a reason.
const Entry Table[] = {
    {"server-id", nullptr, "the key of the enciphered values"},
    {"username", nullptr, "remote-viewer signs in to no session"},
    {"password", nullptr, "remote-viewer signs in to no session"},
    {"credentials-username", nullptr, "remote-viewer signs in to no session"},
    {"credentials-password", nullptr, "remote-viewer signs in to no session"},
    {"credentials-domain", nullptr, "remote-viewer signs in to no session"},
    {"reconnectToken", nullptr, "the broker's reconnection is not remote-viewer's"},
    {"reconnectUrl", nullptr, "the broker's reconnection is not remote-viewer's"},
    {"proxy", nullptr, "the \"[virt-viewer]\" section names the proxy"},
    {"ssl-verify", nullptr, OwnKey},
    {"enable-clipboard", nullptr, OwnKey},
    {"enable-filecopy", nullptr, OwnKey},
    {"enable-camera", nullptr, OwnKey},
    {"camera-resolutions", nullptr, OwnKey},
    {"enable-pcsc", nullptr, "remote-viewer redirects no PC/SC reader"},
    {"pcsc-auto-connect-filter", nullptr, "remote-viewer redirects no PC/SC reader"},
    {"enable-printer", nullptr, OwnKey},
    {"enable-drives", nullptr, OwnKey},
    {"share-home-drive", nullptr, OwnKey},
    {"enable-multimon", nullptr, OwnKey},
    {"clipboard-size-limit", nullptr, OwnKey},
    {"clipboard-filter-restrict", nullptr, OwnKey},
    {"clipboard-filter", nullptr, OwnKey},
    {"enable-usb", "enable-usbredir", nullptr},
    {"usb-filter", "usb-filter", nullptr},
    {"filecopy-bandwidth", nullptr, OwnKey},
    {"display-bandwidth", nullptr, OwnKey},
    {"timeZoneRedirection", nullptr, OwnKey},
    {"sessionOnLockPolicy", nullptr, OwnKey},
    {"udp_port", nullptr, OwnKey},
    {"cli", nullptr, OwnKey},
    {"GUSID", nullptr, OwnKey},
    {"URSI", nullptr, OwnKey},
    {"monitors-profile", nullptr, OwnKey},
    {"serverUrl", nullptr, OwnKey},
    {"workplaceID", nullptr, OwnKey},
    {"workplaceName", nullptr, OwnKey},
    {"connectedUser", nullptr, OwnKey},
    {"transportID", nullptr, OwnKey},
    {"transportName", nullptr, OwnKey},
    {"window_title", nullptr, "the \"[virt-viewer]\" section names the title"},
    {"supportUrl", nullptr, OwnKey},
    {"reconnectionAttempts", nullptr, OwnKey},
    {"kerberosAuth", nullptr, OwnKey},
    // one line per channel: "voka_channels\<name>\voka_priority=<number>"
    {"voka_channels", nullptr, OwnKey},
};

// The table entry for a key, or nullptr for an unknown one. "voka_channels\main\voka_priority" is
// looked up as "voka_channels"; a key without a backslash is looked up whole.
const Entry *find(const QString &key)
{
    // the channel lines carry the channel's name inside their key
    const QString name = key.section(QLatin1Char('\\'), 0, 0);
    for (const Entry &entry : Table) {
        if (name == QLatin1String(entry.key))
            return &entry;
    }
    return nullptr;
}

// remote-viewer's own keys carry the password, and a broker's file may add oVirt's
// "sso-token" and "jsessionid" and the like
bool isSecretVirtViewerKey(const QString &key)
{
    return isSecretName(key);
}

// The file as written, or with `isSecret` given, its copy for the log.
QString joined(const QList<QPair<QString, QList<Line>>> &sections,
               bool (*isSecret)(const QString &section, const QString &key) = nullptr)
{
    QString text;
    for (const auto &section : sections) {
        text += QLatin1Char('[') + section.first + QStringLiteral("]\n");
        for (const Line &line : section.second) {
            QString value = line.second;
            // An empty value stays visible as empty, since it hides nothing and its absence may
            // explain a failure. Values not masked whole still go through maskFileValueForLog().
            if (isSecret) {
                const bool mask = !line.second.isEmpty() && isSecret(section.first, line.first);
                value = mask ? Masked : maskFileValueForLog(line.first, line.second);
            }
            text += line.first + QLatin1Char('=') + value + QLatin1Char('\n');
        }
    }
    return text;
}

bool isSecretLine(const QString &section, const QString &key)
{
    // The table describes the own viewer's keys only, so keys of this section are judged by their
    // name alone; otherwise ordinary ones such as "host" would count as unknown and be masked.
    if (section == QLatin1String(VirtViewer))
        return isSecretVirtViewerKey(key);
    const Entry *entry = find(key);
    // an unknown key may be a secret too
    return !entry || isSecretName(key);
}

// The section is not looked at: the file written for remote-viewer has only the one.
bool isSecretRemoteViewerLine(const QString &, const QString &key)
{
    return isSecretVirtViewerKey(key);
}

} // namespace

// Starts from a fresh object, so nothing of an earlier file survives a second call. On failure
// `sections` is empty and errorString() says why.
bool SpiceConnectionFile::read(const QByteArray &content)
{
    *this = SpiceConnectionFile();
    QByteArray plain = content;
    // White space around the content is ignored for this test and cut from the container; plain
    // content goes to the parser as it came.
    if (plain.trimmed().startsWith(EncipheredKey)) {
        const QByteArray container = plain.trimmed().mid(int(qstrlen(EncipheredKey)));
        const QPair<QByteArray, QString> opened = ParamsCipher::decrypt(container);
        // The second of the pair is the error text; empty means that the first holds the
        // deciphered content.
        if (!opened.second.isEmpty()) {
            error = QStringLiteral("the connection data does not decode: %1").arg(opened.second);
            return false;
        }
        plain = opened.first;
        enciphered = true;
    }

    const IniText text = IniText::read(plain);
    // One bad line anywhere refuses the whole file, rather than connecting with part of its
    // settings.
    bool wellFormed = text.strayLines.isEmpty();
    for (const IniText::Section &found : text.sections) {
        wellFormed = wellFormed && found.badLines.isEmpty();
        sections.append({found.name, found.lines});
    }
    if (!wellFormed) {
        error = QStringLiteral("the connection file has a line that is no \"key=value\" of a "
                               "section");
        // Sections were gathered while checking, so they are dropped again: a refused file must
        // not answer lookups.
        sections.clear();
        return false;
    }
    // A section that is there but has no lines is refused like a missing one, since section()
    // returns an empty list for both.
    if (section(QLatin1String(VirtViewer)).isEmpty()) {
        error = QStringLiteral("the connection file has no \"[virt-viewer]\" section");
        sections.clear();
        return false;
    }
    return true;
}

QString SpiceConnectionFile::errorString() const
{
    return error;
}

bool SpiceConnectionFile::wasEnciphered() const
{
    return enciphered;
}

QList<Line> SpiceConnectionFile::section(const QString &name) const
{
    // Should two sections have the same name, the first one counts.
    for (const auto &found : sections) {
        if (found.first == name)
            return found.second;
    }
    return {};
}

// Starts with the "[virt-viewer]" lines in their order, then lays the mapped "[selvarine]" values
// over them. `logIgnored` is set for the real file only, so that the log copy does not report the
// same keys again.
QList<Line> SpiceConnectionFile::remoteViewerLines(bool logIgnored) const
{
    QList<Line> lines;
    for (const Line &line : section(QLatin1String(VirtViewer))) {
        // a VOKA session is a SPICE session to remote-viewer
        if (line.first == QLatin1String("type") && line.second == QLatin1String("voka"))
            lines.append({line.first, QStringLiteral("spice")});
        else
            lines.append(line);
    }
    for (const Line &line : section(QLatin1String(Selvarine))) {
        const Entry *entry = find(line.first);
        if (!entry) {
            if (logIgnored)
                LOG_WARNING("Unknown key \"%s\" ignored\n", qUtf8Printable(line.first));
            continue;
        }
        if (!entry->remoteViewerKey) {
            if (logIgnored)
                LOG_DEBUG("Key \"%s\" ignored: %s\n", entry->key, entry->reason);
            continue;
        }
        const QString key = QLatin1String(entry->remoteViewerKey);
        // The own section wins: "enable-usb=1" turns an existing "enable-usbredir=0" into
        // "enable-usbredir=1" in place, and adds the line at the end if there was none. Appending
        // regardless would leave two lines for one key.
        const auto same = std::find_if(lines.begin(), lines.end(),
                                       [&key](const Line &old) { return old.first == key; });
        if (same != lines.end())
            same->second = line.second;
        else
            lines.append({key, line.second});
    }
    return lines;
}

QString SpiceConnectionFile::value(const QString &sectionName, const QString &key) const
{
    for (const Line &line : section(sectionName)) {
        if (line.first == key)
            return line.second;
    }
    return QString();
}

QString SpiceConnectionFile::proxy() const
{
    return value(QLatin1String(VirtViewer), QStringLiteral("proxy"));
}

WsTunnel::Options SpiceConnectionFile::tunnelOptions() const
{
    const QString own = QStringLiteral("selvarine");
    WsTunnel::Options options;
    // Strict parsing makes a malformed proxy an invalid, empty URL instead of a guessed
    // correction; it is not checked here.
    options.proxy = QUrl(proxy(), QUrl::StrictMode);
    // only an explicit "0" turns the check off
    options.sslVerify = value(own, QStringLiteral("ssl-verify")) != QLatin1String("0");
    options.gusid = value(own, QStringLiteral("GUSID"));
    options.ursi = value(own, QStringLiteral("URSI"));
    return options;
}

// Changes `sections` in place, so later calls of proxy(), value() and receivedForLog() see the
// rewritten lines.
void SpiceConnectionFile::routeThrough(const QString &host, quint16 port)
{
    for (auto &found : sections) {
        if (found.first != QLatin1String(VirtViewer))
            continue;
        QList<Line> &lines = found.second;
        bool plain = false;
        bool tls = false;
        // toInt() gives 0 for text that is no number, so "port=", "port=0" and "port=-1" all count
        // as no port.
        for (const Line &line : lines) {
            if (line.first == QLatin1String("port") && line.second.toInt() > 0)
                plain = true;
            if (line.first == QLatin1String("tls-port") && line.second.toInt() > 0)
                tls = true;
        }
        // The broker's proxy leads to the plain port whenever there is one; only a desktop
        // that listens for TLS alone is reached with TLS, checked end to end.
        const bool withTls = tls && !plain;
        // With "port=5900" and "tls-port=5901" the result is "port" alone; with "port=-1" and
        // "tls-port=5901" it is "tls-port" alone. When neither is usable, "port" is written.
        const QString carried = withTls ? QStringLiteral("tls-port") : QStringLiteral("port");
        QList<Line> routed;
        bool hostWritten = false;
        bool portWritten = false;
        // The first host line and the first port line of either kind are replaced where they
        // stand, and further ones are dropped. For a tunnel on port 40000, "port=5900" followed by
        // "tls-port=5901" leaves the single line "port=40000".
        for (const Line &line : lines) {
            const QString &key = line.first;
            if (key == QLatin1String("proxy"))
                continue;
            // spice-gtk would look for the TLS port that no longer exists for these channels
            if (!withTls && key == QLatin1String("secure-channels"))
                continue;
            if (key == QLatin1String("host")) {
                if (!hostWritten)
                    routed.append({key, host});
                hostWritten = true;
            } else if (key == QLatin1String("port") || key == QLatin1String("tls-port")) {
                // the other port would lead remote-viewer past the tunnel, to this machine
                if (!portWritten)
                    routed.append({carried, QString::number(port)});
                portWritten = true;
            } else {
                routed.append(line);
            }
        }
        // A file that lacked these lines still has to lead to the tunnel, so they are added at the
        // end.
        if (!hostWritten)
            routed.append({QStringLiteral("host"), host});
        if (!portWritten)
            routed.append({carried, QString::number(port)});
        // Replaced only after the loop, which still walks the old list.
        lines = routed;
    }
}

// Holds the secrets in clear, unlike remoteViewerFileForLog(), and is encoded in the locale's
// character set.
QByteArray SpiceConnectionFile::remoteViewerFile() const
{
    return joined({{QLatin1String(VirtViewer), remoteViewerLines(true)}}).toLocal8Bit();
}

QString SpiceConnectionFile::remoteViewerFileForLog() const
{
    return joined({{QLatin1String(VirtViewer), remoteViewerLines(false)}},
                  isSecretRemoteViewerLine);
}

// Shows the lines as received only until routeThrough() has rewritten them.
QString SpiceConnectionFile::receivedForLog() const
{
    return joined(sections, isSecretLine);
}

QStringList SpiceConnectionFile::knownKeys()
{
    QStringList keys;
    for (const Entry &entry : Table)
        keys << QLatin1String(entry.key);
    return keys;
}

// False for an unknown key as well as for one ignored on purpose; knownKeys() tells the two apart.
bool SpiceConnectionFile::isMapped(const QString &key)
{
    const Entry *entry = find(key);
    return entry && entry->remoteViewerKey;
}
