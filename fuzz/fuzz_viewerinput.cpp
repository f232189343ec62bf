// What the own viewer program reads from its command line and its connection file: the "rdp"
// and "slvn" URLs (through FreeRDP's command line) and the SPICE file, plain or enciphered.

#include "freerdpcommandline.h"
#include "fuzzsupport.h"
#include "rdpconnectionurl.h"
#include "spiceconnectionfile.h"

#include <QStringList>
#include <QUrl>

namespace {

// the items whose value is the password or PIN that goes to xfreerdp's standard input
bool isSecretKey(const QString &key)
{
    return key == QLatin1String("pwd") || key == QLatin1String("/smartcard-logon:pin");
}

// The URL again with every secret replaced and everything else encoded so that it reads back
// item for item; a null text when the URL's authority does not survive the trip.
QString withSecretsReplaced(const RdpConnectionUrl &url)
{
    QUrl authority;
    authority.setScheme(QStringLiteral("rdp"));
    authority.setUserName(url.userName(), QUrl::DecodedMode);
    if (!url.authorityPassword().isEmpty())
        authority.setPassword(QStringLiteral("replaced"), QUrl::DecodedMode);
    authority.setHost(url.host(), QUrl::DecodedMode);
    authority.setPort(url.port());
    QStringList query;
    for (const RdpConnectionUrl::Item &item : url.items()) {
        QString part = QString::fromUtf8(QUrl::toPercentEncoding(item.key));
        if (item.kind != RdpConnectionUrl::Item::Kind::Bare) {
            part += QLatin1Char('=');
            if (item.kind == RdpConnectionUrl::Item::Kind::Value)
                part += isSecretKey(item.key)
                            ? QStringLiteral("replaced")
                            : QString::fromUtf8(QUrl::toPercentEncoding(item.value));
        }
        query << part;
    }
    const QString text =
        authority.toString(QUrl::FullyEncoded) + QLatin1Char('?') + query.join(QLatin1Char('&'));
    RdpConnectionUrl again;
    if (!again.read(text) || again.userName() != url.userName() || again.host() != url.host()
        || again.port() != url.port() || again.items().size() != url.items().size())
        return QString();
    for (int i = 0; i < url.items().size(); ++i) {
        const RdpConnectionUrl::Item &before = url.items().at(i);
        const RdpConnectionUrl::Item &after = again.items().at(i);
        if (before.key != after.key || before.kind != after.kind
            || (!isSecretKey(before.key) && before.value != after.value))
            return QString();
    }
    return text;
}

// A leak is the secret, as it goes to standard input or as the URL carried it (plain or
// enciphered), as an argument of its own or as an option's value. Letters of the secret inside
// a longer argument, such as a title that spells the authority, are none; nor is an argument
// that the rest of the URL makes on its own: the same URL with other secrets must give it too.
bool leaksSecret(const RdpConnectionUrl &url, const FreeRdpCommandLine &commandLine)
{
    QStringList forms{commandLine.secret(), url.authorityPassword()};
    for (const RdpConnectionUrl::Item &item : url.items()) {
        if (isSecretKey(item.key))
            forms << item.value;
    }
    forms.removeAll(QString());

    QStringList suspects;
    for (const QString &argument : commandLine.arguments()) {
        const int colon = argument.indexOf(QLatin1Char(':'));
        const QString value = colon < 0 ? QString() : argument.mid(colon + 1);
        for (const QString &form : forms) {
            if (argument == form || value == form)
                suspects << argument;
        }
    }
    if (suspects.isEmpty())
        return false;

    // the trip fails only for authorities QUrl rewrites; those cannot tell a leak from a match
    const QString replaced = withSecretsReplaced(url);
    if (replaced.isNull())
        return false;
    RdpConnectionUrl other;
    FreeRdpCommandLine otherCommandLine;
    if (!other.read(replaced) || !otherCommandLine.build(other))
        return false;
    for (const QString &suspect : suspects) {
        if (!otherCommandLine.arguments().contains(suspect))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);

    RdpConnectionUrl url;
    if (url.read(QString::fromUtf8(input))) {
        FUZZ_CHECK(!url.host().isEmpty());
        FreeRdpCommandLine commandLine;
        if (commandLine.build(url)) {
            FUZZ_CHECK(commandLine.arguments().value(0).startsWith(QLatin1String("/v:")));
            // the secret travels on standard input only
            FUZZ_CHECK(!leaksSecret(url, commandLine));
        } else {
            FUZZ_CHECK(!commandLine.errorString().isEmpty());
        }
        FreeRdpCommandLine::maskedForLog(url);
    } else {
        FUZZ_CHECK(!url.errorString().isEmpty());
    }

    SpiceConnectionFile file;
    if (file.read(input)) {
        const QByteArray written = file.remoteViewerFile();
        FUZZ_CHECK(written.startsWith("[virt-viewer]\n"));
        // what remote-viewer gets reads back as the same section
        SpiceConnectionFile again;
        FUZZ_CHECK(again.read(written));
        FUZZ_CHECK(again.remoteViewerFile() == written);
        file.receivedForLog();
        file.remoteViewerFileForLog();
    } else {
        FUZZ_CHECK(!file.errorString().isEmpty());
    }
    return 0;
}
