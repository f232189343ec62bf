#include "proxyconfig.h"

#include "initext.h"
#include "maskfileforlog.h"
#include "secretname.h"

#include <QMap>
#include <QStringList>

#include <cctype>

namespace {

const QString Section = QStringLiteral("section_1");

// A DNS name as a resolver takes it: dot-separated labels of letters, digits, "-" and "_",
// none beginning with "-", the root's dot at the end allowed; a name in other scripts in its
// ASCII form.
bool isHostName(const QString &host)
{
    QByteArray ace = QUrl::toAce(host);
    if (ace.endsWith('.'))
        ace.chop(1);
    if (ace.isEmpty() || ace.size() > 253)
        return false;
    for (const QByteArray &label : ace.split('.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith('-'))
            return false;
        for (const char c : label) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
                return false;
        }
    }
    return true;
}

// "host:port", "[v6]:port"; the host "localhost" is the loopback address, another name is left
// in `name` for the program to resolve
bool readListen(const QString &text, QHostAddress &address, QString &name, quint16 &port)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString host = text.left(colon).trimmed();
    const bool bracketed = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
    if (bracketed)
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint number = text.mid(colon + 1).trimmed().toUInt(&ok);
    if (!ok || number == 0 || number > 65535)
        return false;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(host)) {
        if (bracketed || !isHostName(host))
            return false;
        name = host;
    }
    port = quint16(number);
    return true;
}

// A line that lost its "=" for a message: its first word is read as the key and the rest as that
// key's value. A value is shown only where it reads as an address, masked as one; any other
// value, or a line of one word, may be the secret itself and is not shown.
QString maskedBadLine(const QString &line)
{
    const QString text = line.trimmed();
    int space = 0;
    while (space < text.size() && !text.at(space).isSpace())
        ++space;
    const QString key = text.left(space);
    const QString value = text.mid(space).trimmed();
    if (value.isEmpty())
        return text.isEmpty() ? text : QStringLiteral("*****");
    const bool address = isUrlName(key) || beginsWithUrl(value);
    return key + QLatin1Char(' ')
           + (address ? maskFileValueForLog(key, value) : QStringLiteral("*****"));
}

} // namespace

bool ProxyConfig::read(const QByteArray &content)
{
    *this = ProxyConfig();
    QMap<QString, QString> values;
    bool sectionFound = false;
    for (const IniText::Section &section : IniText::read(content).sections) {
        if (section.name.trimmed() != Section)
            continue;
        sectionFound = true;
        for (const auto &line : section.lines) {
            if (line.first.trimmed() == QLatin1String("proxy"))
                proxyFile = true;
        }
        if (!section.badLines.isEmpty()) {
            // the line may be a credential that lost its "=": masked whole, then cut, so that
            // the cut cannot part a password from the "@" that marks it
            error = QStringLiteral("the line \"%1\" is no \"key = value\"")
                        .arg(maskedBadLine(section.badLines.first()).left(80));
            return false;
        }
        // the first of a key counts, as the client writes each key once
        for (const auto &line : section.lines) {
            const QString key = line.first.trimmed();
            if (!values.contains(key))
                values.insert(key, line.second.trimmed());
        }
    }
    if (!sectionFound) {
        error = QStringLiteral("the file has no \"[section_1]\"");
        return false;
    }
    if (!values.contains(QStringLiteral("listen"))) {
        error = QStringLiteral("the file has no \"listen\" line");
        return false;
    }
    if (!readListen(values.value(QStringLiteral("listen")), options.listenAddress, hostName,
                    options.listenPort)) {
        error = QStringLiteral("the \"listen\" line \"%1\" is no address and port")
                    .arg(values.value(QStringLiteral("listen")).left(80));
        return false;
    }
    if (values.contains(QStringLiteral("listen-fd"))) {
        const QString text = values.value(QStringLiteral("listen-fd"));
        bool ok = false;
        descriptor = text.toInt(&ok);
        if (!ok || descriptor < 0) {
            descriptor = -1;
            error = QStringLiteral("the \"listen-fd\" line \"%1\" is no descriptor number")
                        .arg(text.left(80));
            return false;
        }
    }
    if (!values.contains(QStringLiteral("proxy"))) {
        error = QStringLiteral("the file has no \"proxy\" line");
        return false;
    }
    options.proxy = QUrl(values.value(QStringLiteral("proxy")), QUrl::StrictMode);
    if (!WsTunnel::isProxyUrl(options.proxy)) {
        error = QStringLiteral("the proxy address \"%1\" is no ws:// or wss:// URL")
                    .arg(maskProxyForLog(values.value(QStringLiteral("proxy"))));
        return false;
    }
    // only an explicit "0" turns the check off
    options.sslVerify = values.value(QStringLiteral("ssl-verify")) != QLatin1String("0");
    options.gusid = values.value(QStringLiteral("GUSID"));
    options.ursi = values.value(QStringLiteral("URSI"));
    return true;
}

QString ProxyConfig::errorString() const
{
    return error;
}

bool ProxyConfig::isProxyFile() const
{
    return proxyFile;
}

QString ProxyConfig::listenHostName() const
{
    return hostName;
}

int ProxyConfig::listenDescriptor() const
{
    return descriptor;
}

WsTunnel::Options ProxyConfig::tunnelOptions() const
{
    return options;
}
