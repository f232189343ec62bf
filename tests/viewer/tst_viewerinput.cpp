// What the own viewer program reads: its arguments, the "rdp" URL in its three forms, the SPICE
// connection file in its two forms, and what it makes of them for xfreerdp and remote-viewer.
// Every input is written here by hand, as the client writes it.

#include "freerdpcommandline.h"
#include "logcapture.h"
#include "paramscipher.h"
#include "passwordcodec.h"
#include "rdpconnectionurl.h"
#include "spiceconnectionfile.h"
#include "viewerarguments.h"

#include <QtTest>

namespace {

const QString ServerId = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
// "canary-pw-7f3a" enciphered with the key of ServerId
const QString EncipheredCanary = QStringLiteral("blowfish:bc594deaa73fba6793ccbf6d3b7212da");

QString slvnForm(const QString &rdpUrl)
{
    return QStringLiteral("slvn://viewer?data=")
           + QString::fromLatin1(ParamsCipher::encrypt(rdpUrl.toUtf8()));
}

} // namespace

class TestViewerInput : public QObject
{
    Q_OBJECT

private slots:
    void arguments_data();
    void arguments();
    void rdpCommandLine_data();
    void rdpCommandLine();
    void rdpKeysOfTheClient();
    void rdpBadInput_data();
    void rdpBadInput();
    void rdpLogMasksSecrets();
    void rdpThroughTunnel_data();
    void rdpThroughTunnel();
    void spiceFile_data();
    void spiceFile();
    void spiceKeysOfTheClient();
    void spiceThroughTunnel_data();
    void spiceThroughTunnel();
    void spiceBadInput_data();
    void spiceBadInput();
};

void TestViewerInput::arguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("debug");

    const int url = int(ViewerArguments::Mode::Url);
    const int file = int(ViewerArguments::Mode::File);
    const int invalid = int(ViewerArguments::Mode::Invalid);
    QTest::newRow("version") << QStringList{"--version"} << int(ViewerArguments::Mode::Version)
                             << QString() << QString() << false;
    QTest::newRow("rdp URL") << QStringList{"rdp://h?/t=x"} << url << "rdp://h?/t=x" << QString()
                             << false;
    QTest::newRow("slvn URL with both options")
        << QStringList{"slvn://viewer?data=11", "--lang=ru", "--debug"} << url
        << "slvn://viewer?data=11"
        << "ru" << true;
    QTest::newRow("file with debug")
        << QStringList{"/tmp/Selvarine Viewer-Ab12Cd.vv", "--debug"} << file
        << "/tmp/Selvarine Viewer-Ab12Cd.vv" << QString() << true;
    QTest::newRow("file with a colon in its name")
        << QStringList{"/tmp/a:b.qvd", "--lang=en"} << file << "/tmp/a:b.qvd"
        << "en" << false;
    QTest::newRow("nothing") << QStringList{} << invalid << QString() << QString() << false;
    // the target stays known, so that a parameter file it names can be removed
    QTest::newRow("unknown option")
        << QStringList{"/tmp/Selvarine Viewer-Ab12Cd.slvn", "--fullscreen"} << invalid
        << "/tmp/Selvarine Viewer-Ab12Cd.slvn" << QString() << false;
    QTest::newRow("option in place of the URL")
        << QStringList{"--debug", "rdp://h"} << invalid << QString() << QString() << false;
}

void TestViewerInput::arguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, mode);
    QFETCH(QString, target);
    QFETCH(QString, language);
    QFETCH(bool, debug);

    const ViewerArguments parsed = ViewerArguments::parse(arguments);
    QCOMPARE(int(parsed.mode), mode);
    QCOMPARE(parsed.error.isEmpty(), mode != int(ViewerArguments::Mode::Invalid));
    QCOMPARE(parsed.target, target);
    if (mode == int(ViewerArguments::Mode::Invalid))
        return;
    QCOMPARE(parsed.language, language);
    QCOMPARE(parsed.debug, debug);
}

void TestViewerInput::rdpCommandLine_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("secret");

    // a viewer below 1.8: the password in the authority, "/cert-ignore", "/g" and "/app"
    QTest::newRow("old form")
        << "rdp://bob:canary-pw-7f3a@rdp.example.org:3390?/clipboard=&/t=Desk%20one&/cert-ignore="
           "&/smartcard=Reader%201&/drive=media,/media&/home-drive=&/printer=&/compression-level=1"
           "&/g=gw.example.org&/app=%7C%7Cnotepad"
        << QStringList{"/v:rdp.example.org:3390",
                       "/u:bob",
                       "/clipboard",
                       "/t:Desk one",
                       "/cert-ignore",
                       "/smartcard:Reader 1",
                       "/drive:media,/media",
                       "/home-drive",
                       "/printer",
                       "/compression-level:1",
                       "/g:gw.example.org",
                       "/app:||notepad",
                       "/from-stdin"}
        << "canary-pw-7f3a";
    QTest::newRow("6.1 form with pwd")
        << "rdp://bob@10.0.0.5:3389?server_id=" + ServerId + "&reconnectToken=" + EncipheredCanary
               + "&reconnectUrl=https://broker/api/reconnect&pwd=" + EncipheredCanary
               + "&/sec=tls&clipboard=0&/t=VDI-Connection&/cert=ignore&/sound=sys:alsa"
                 "&/microphone=sys:alsa&enable-drives=1&+home-drive=&enable-printer=2"
                 "&+compression=&/compression-level=2&-themes=&-wallpaper=&enable-multimon=1"
                 "&/f=&/w=1280&/h=-1&/bpp=32&/d=CORP&/rfx=&/gateway:g=gw&/app:program=%7C%7Ccalc"
                 "&/dynamic-resolution=&+fonts=&-aero=&sessionOnLockPolicy=1&gusid=g1&ursi=u1"
                 "&/network=LAN&enable-usb=1&usb-filter=-1,-1,-1,-1,1&sslVerify=1"
                 "&reconnectionAttempts=3"
        << QStringList{"/v:10.0.0.5:3389",
                       "/u:bob",
                       "/sec:tls",
                       "-clipboard",
                       "/t:VDI-Connection",
                       "/cert:ignore",
                       "/sound:sys:alsa",
                       "/microphone:sys:alsa",
                       "/drive:media,/media",
                       "+home-drive",
                       "/printer",
                       "+compression",
                       "/compression-level:2",
                       "-themes",
                       "-wallpaper",
                       "/multimon",
                       "/f",
                       "/w:1280",
                       "/h:-1",
                       "/bpp:32",
                       "/d:CORP",
                       "/rfx",
                       "/g:gw",
                       "/app:||calc",
                       "/dynamic-resolution",
                       "+fonts",
                       "-aero",
                       "/network:LAN",
                       "+auto-reconnect",
                       "/auto-reconnect-max-retries:3",
                       "/usb:auto",
                       "/from-stdin"}
        << "canary-pw-7f3a";
    const QString plain = "rdp://bob@127.0.0.1:43389?server_id=" + ServerId
                          + "&pwd=" + EncipheredCanary
                          + "&/sec=nla&clipboard=1&/t=Work&/cert=ignore&enable-drives=0"
                            "&enable-printer=0&enable-multimon=0&reconnectionAttempts=0"
                            "&/correlation-id=c-1&/server-name=broker";
    const QStringList plainExpected{"/v:127.0.0.1:43389", "/u:bob",  "/sec:nla",
                                    "+clipboard",         "/t:Work", "/cert:ignore",
                                    "/from-stdin"};
    QTest::newRow("7.0 form, plain") << plain << plainExpected << "canary-pw-7f3a";
    QTest::newRow("7.0 form, slvn") << slvnForm(plain) << plainExpected << "canary-pw-7f3a";
    QTest::newRow("smart card PIN, enciphered")
        << "rdp://alice@h?server_id=" + ServerId + "&/smartcard-logon:pin=" + EncipheredCanary
               + "&/kerberos:pkcs11-module=/usr/lib/opensc-pkcs11.so&/smartcard="
        << QStringList{"/v:h",       "/u:alice",   "/smartcard-logon", "+password-is-pin",
                       "/smartcard", "/from-stdin"}
        << "canary-pw-7f3a";
    QTest::newRow("smart card of an old viewer: bare items")
        << "rdp://h?/smartcard-logon&+password-is-pin&server_id=" + ServerId
               + "&pwd=" + EncipheredCanary
        << QStringList{"/v:h", "/smartcard-logon", "+password-is-pin", "/from-stdin"}
        << "canary-pw-7f3a";
    QTest::newRow("Kerberos: no secret, nothing FreeRDP 2 lacks")
        << "rdp://bob@h?/auth-pkg-list=kerberos&+remoteGuard=&/sec=nla"
        << QStringList{"/v:h", "/u:bob", "/sec:nla"} << QString();
    QTest::newRow("USB rule list") << "rdp://h?enable-usb=1&usb-filter=3,0x0A,255,-1,1%7C3,1,2,-1,0"
                                   << QStringList{"/v:h", "/usb:id:000a:00ff"} << QString();
    QTest::newRow("USB off") << "rdp://h?enable-usb=0&usb-filter=-1,-1,-1,-1,0"
                             << QStringList{"/v:h"} << QString();
    QTest::newRow("password without a user is not used")
        << "rdp://h?server_id=" + ServerId + "&pwd=" + EncipheredCanary << QStringList{"/v:h"}
        << QString();
    QTest::newRow("IPv6 host") << "rdp://[::1]:3389?/t=x" << QStringList{"/v:[::1]:3389", "/t:x"}
                               << QString();
    QTest::newRow("unknown item is left out")
        << "rdp://h?/exec=rm&/t=x" << QStringList{"/v:h", "/t:x"} << QString();
}

void TestViewerInput::rdpCommandLine()
{
    QFETCH(QString, url);
    QFETCH(QStringList, expected);
    QFETCH(QString, secret);

    RdpConnectionUrl read;
    QVERIFY2(read.read(url), qPrintable(read.errorString()));
    FreeRdpCommandLine commandLine;
    QVERIFY2(commandLine.build(read), qPrintable(commandLine.errorString()));
    QCOMPARE(commandLine.arguments(), expected);
    QCOMPARE(commandLine.secret(), secret);
    for (const QString &argument : commandLine.arguments())
        QVERIFY2(!argument.contains("canary"), qPrintable(argument));
}

void TestViewerInput::rdpKeysOfTheClient()
{
    // every key the client's own RDP viewer can write, in the order it writes them
    const QStringList clientKeys{"server_id",
                                 "reconnectToken",
                                 "reconnectUrl",
                                 "/auth-pkg-list",
                                 "+remoteGuard",
                                 "pwd",
                                 "/smartcard-logon",
                                 "+password-is-pin",
                                 "/smartcard-logon:pin",
                                 "/kerberos:pkcs11-module",
                                 "/sec",
                                 "clipboard",
                                 "/clipboard",
                                 "/t",
                                 "/cert-ignore",
                                 "/cert",
                                 "/smartcard",
                                 "/sound",
                                 "/microphone",
                                 "/drive",
                                 "/home-drive",
                                 "enable-drives",
                                 "+home-drive",
                                 "enable-printer",
                                 "/printer",
                                 "+compression",
                                 "-compression",
                                 "/compression-level",
                                 "+themes",
                                 "+wallpaper",
                                 "-themes",
                                 "-wallpaper",
                                 "/multimon",
                                 "enable-multimon",
                                 "/f",
                                 "/w",
                                 "/h",
                                 "monitors_profile",
                                 "/bpp",
                                 "/d",
                                 "/rfx",
                                 "/load-balance-info",
                                 "/g",
                                 "/gateway:g",
                                 "/app",
                                 "/app:program",
                                 "/dynamic-resolution",
                                 "+fonts",
                                 "-fonts",
                                 "+aero",
                                 "-aero",
                                 "clipboard-size-limit",
                                 "clipboard-filter-restrict",
                                 "clipboard-filter",
                                 "sessionOnLockPolicy",
                                 "gusid",
                                 "ursi",
                                 "serverUrl",
                                 "workplaceID",
                                 "workplaceName",
                                 "connectedUser",
                                 "transportID",
                                 "transportName",
                                 "/network",
                                 "/dvc",
                                 "enable-camera",
                                 "camera-resolutions",
                                 "enable-usb",
                                 "usb-filter",
                                 "supportUrl",
                                 "/server-name",
                                 "sslVerify",
                                 "proxyWS",
                                 "directoryRedirectTechnology",
                                 "reconnectionAttempts",
                                 "/correlation-id"};

    QStringList known = FreeRdpCommandLine::knownKeys();
    QStringList listed = clientKeys;
    known.sort();
    listed.sort();
    // each once, none missing, none beyond
    QCOMPARE(known, listed);

    // a key ignored on purpose adds no argument, and says so in the debug log
    for (const QString &key : clientKeys) {
        if (FreeRdpCommandLine::isMapped(key))
            continue;
        LogCapture log;
        RdpConnectionUrl url;
        QVERIFY(url.read("rdp://h?" + QUrl::toPercentEncoding(key) + "=v"));
        FreeRdpCommandLine commandLine;
        QVERIFY(commandLine.build(url));
        QCOMPARE(commandLine.arguments(), QStringList{"/v:h"});
        QVERIFY2(!log.linesContaining("Item \"" + key + "\" ignored").isEmpty(), qPrintable(key));
    }
}

void TestViewerInput::rdpBadInput_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("error");

    QTest::newRow("other scheme") << "vnc://h:5900"
                                  << "unsupported scheme \"vnc\"";
    QTest::newRow("container that does not decode") << "slvn://viewer?data=11AAAA"
                                                    << "does not decode";
    QTest::newRow("slvn to another host") << "slvn://other?data=11"
                                          << "slvn://viewer?data=";
    QTest::newRow("slvn with a second item") << slvnForm("rdp://h") + "&x=1"
                                             << "slvn://viewer?data=";
    QTest::newRow("container holding no rdp URL")
        << slvnForm("http://h/") << "holds no \"rdp\" URL";
    QTest::newRow("no host") << "rdp://?/t=x"
                             << "names no host";
    QTest::newRow("pwd that does not decipher")
        << "rdp://bob@h?server_id=" + ServerId + "&pwd=blowfish:00112233445566778899aabbccddeeff"
        << "does not decipher";
    QTest::newRow("pwd under another server's key")
        << "rdp://bob@h?server_id=9b2e6a40-1c7d-4e0f-8a55-2b1f3c4d5e6f&pwd=" + EncipheredCanary
        << "does not decipher";
}

void TestViewerInput::rdpBadInput()
{
    QFETCH(QString, url);
    QFETCH(QString, error);

    RdpConnectionUrl read;
    QString reason;
    if (read.read(url)) {
        FreeRdpCommandLine commandLine;
        QVERIFY(!commandLine.build(read));
        QVERIFY(commandLine.secret().isEmpty());
        reason = commandLine.errorString();
    } else {
        reason = read.errorString();
    }
    QVERIFY2(reason.contains(error), qPrintable(reason));
}

void TestViewerInput::rdpLogMasksSecrets()
{
    RdpConnectionUrl url;
    QVERIFY(url.read("rdp://bob:canary-pw-7f3a@h:1?server_id=" + ServerId
                     + "&reconnectToken=" + EncipheredCanary + "&pwd=" + EncipheredCanary
                     + "&/smartcard-logon:pin=canary-pin-1&/t=Desk&+compression=&/smartcard-logon"
                       "&secret-of-a-newer-client=canary-new&canary-bare-7f3a"));
    const QString logged = FreeRdpCommandLine::maskedForLog(url);
    QCOMPARE(logged, "rdp://bob:*****@h:1?server_id=" + ServerId
                         + "&reconnectToken=*****&pwd=*****&/smartcard-logon:pin=*****&/t=Desk"
                           "&+compression=&/smartcard-logon&secret-of-a-newer-client=*****&*****");
    // the command line's build says which item it ignored, a bare one masked
    LogCapture log;
    FreeRdpCommandLine commandLine;
    commandLine.build(url);
    QCOMPARE(log.linesContaining("Unknown item \"*****\" ignored").size(), 1);
    QVERIFY(log.leakedSecrets({"canary-bare-7f3a"}).isEmpty());
}

void TestViewerInput::rdpThroughTunnel_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("tunnelHost");
    QTest::addColumn<QStringList>("expected");

    const QString proxy = "&proxyWS=" + QUrl::toPercentEncoding("wss://px.example/ws?t=1");
    QTest::newRow("no gateway: the workplace through the tunnel")
        << "rdp://bob@desk.example:3389?/t=x&/cert=ignore" + proxy << "127.0.0.1"
        << QStringList{"/v:127.0.0.1:5000", "/cert-name:desk.example", "/u:bob", "/t:x",
                       "/cert:ignore"};
    QTest::newRow("gateway of an old viewer (/g): the gateway through the tunnel")
        << "rdp://bob@desk.example:3389?/cert-ignore=&/load-balance-info=tsv://Desk"
           "&/g=gw.example:443&/app=%7C%7Ccalc"
               + proxy
        << "127.0.0.1" << QStringList{"/v:desk.example:3389", "/u:bob",
                                      "/cert-ignore",         "/load-balance-info:tsv://Desk",
                                      "/g:127.0.0.1:5000",    "/app:||calc"};
    QTest::newRow("gateway (/gateway:g) without a port")
        << "rdp://bob@desk.example?/cert=ignore&/gateway:g=gw.example" + proxy << "127.0.0.1"
        << QStringList{"/v:desk.example", "/u:bob", "/cert:ignore", "/g:127.0.0.1:5000"};
    QTest::newRow("IPv6 end of the tunnel")
        << "rdp://desk.example?/t=x" + proxy << "::1"
        << QStringList{"/v:[::1]:5000", "/cert-name:desk.example", "/t:x"};
}

void TestViewerInput::rdpThroughTunnel()
{
    QFETCH(QString, url);
    QFETCH(QString, tunnelHost);
    QFETCH(QStringList, expected);

    RdpConnectionUrl read;
    QVERIFY2(read.read(url), qPrintable(read.errorString()));
    FreeRdpCommandLine commandLine;
    QVERIFY2(commandLine.build(read), qPrintable(commandLine.errorString()));
    commandLine.routeThrough(tunnelHost, 5000);
    QCOMPARE(commandLine.arguments(), expected);
}

void TestViewerInput::spiceFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("enciphered");

    const QByteArray virtViewer = "[virt-viewer]\n"
                                  "type=spice\n"
                                  "host=127.0.0.1\n"
                                  "port=5930\n"
                                  "password=canary-spice-1\n"
                                  "tls-port=-1\n"
                                  "fullscreen=1\n"
                                  "title=Virtual Desktop:%d - Press SHIFT+F12 to Release Cursor\n"
                                  "enable-smartcard=0\n"
                                  "enable-usb-autoshare=1\n"
                                  "delete-this-file=1\n"
                                  "usb-filter=-1,-1,-1,-1,1\n"
                                  "tls-ciphers=DEFAULT\n"
                                  "host-subject=\n"
                                  "ca=\n"
                                  "toggle-fullscreen=shift+f11\n"
                                  "release-cursor=shift+f12\n"
                                  "secure-attention=ctrl+alt+end\n"
                                  "\n";
    const QByteArray selvarine = "[selvarine]\n"
                                 "server-id="
                                 + ServerId.toLatin1()
                                 + "\n"
                                   "reconnectToken="
                                 + EncipheredCanary.toLatin1()
                                 + "\n"
                                   "ssl-verify=1\n"
                                   "enable-clipboard=1\n"
                                   "enable-printer=2\n"
                                   "enable-usb=1\n"
                                   "usb-filter=3,0x0a,255,-1,1\n"
                                   "kerberosAuth=0\n"
                                   "voka_channels\\usb\\voka_priority=2\n";
    const QByteArray expected = "[virt-viewer]\n"
                                "type=spice\n"
                                "host=127.0.0.1\n"
                                "port=5930\n"
                                "password=canary-spice-1\n"
                                "tls-port=-1\n"
                                "fullscreen=1\n"
                                "title=Virtual Desktop:%d - Press SHIFT+F12 to Release Cursor\n"
                                "enable-smartcard=0\n"
                                "enable-usb-autoshare=1\n"
                                "delete-this-file=1\n"
                                "usb-filter=3,0x0a,255,-1,1\n"
                                "tls-ciphers=DEFAULT\n"
                                "host-subject=\n"
                                "ca=\n"
                                "toggle-fullscreen=shift+f11\n"
                                "release-cursor=shift+f12\n"
                                "secure-attention=ctrl+alt+end\n"
                                "enable-usbredir=1\n";
    QTest::newRow(".vv") << virtViewer + selvarine << expected << false;
    QTest::newRow(".qvd") << "slvn_viewer_data=" + ParamsCipher::encrypt(virtViewer + selvarine)
                                 + "\n"
                          << expected << true;
    QTest::newRow("old viewer: no [selvarine] values")
        << QByteArray("[virt-viewer]\ntype=spice\nhost=h\nport=1\npassword=\n\n[selvarine]\n")
        << QByteArray("[virt-viewer]\ntype=spice\nhost=h\nport=1\npassword=\n") << false;
    // a proxy of another scheme reaches remote-viewer whole; only the log masks it
    QTest::newRow("proxy with user information")
        << QByteArray("[virt-viewer]\ntype=spice\nhost=h\nport=1\n"
                      "proxy=http://user:canary-px-4e1b@px:3128/?ticket=canary-px-4e1b\n")
        << QByteArray("[virt-viewer]\ntype=spice\nhost=h\nport=1\n"
                      "proxy=http://user:canary-px-4e1b@px:3128/?ticket=canary-px-4e1b\n")
        << false;
    // Qt reads "alice:2024" as a host and port; remote-viewer reads the password up to the "@"
    for (const QByteArray &password :
         {QByteArray("2024/canary-px-77a0"), QByteArray("Winter 2024!canary-px-77a0"),
          QByteArray("Pa/ss\"canary-px-77a0")}) {
        const QByteArray file = "[virt-viewer]\ntype=spice\nhost=h\nport=1\nproxy=http://alice:"
                                + password + "@proxy.example:3128\n";
        QTest::addRow("proxy password %s", password.constData()) << file << file << false;
    }
    QTest::newRow("VOKA session") << QByteArray(
        "[virt-viewer]\ntype=voka\nhost=h\nport=1\n\n[selvarine]\nusername=bob\n"
        "password=blowfish:00\n") << QByteArray("[virt-viewer]\ntype=spice\nhost=h\nport=1\n")
                                  << false;
}

void TestViewerInput::spiceFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, expected);
    QFETCH(bool, enciphered);

    SpiceConnectionFile file;
    QVERIFY2(file.read(content), qPrintable(file.errorString()));
    QCOMPARE(file.wasEnciphered(), enciphered);
    QCOMPARE(file.remoteViewerFile(), expected);
    for (const QString &logged : {file.receivedForLog(), file.remoteViewerFileForLog()}) {
        QVERIFY2(!logged.contains("canary"), qPrintable(logged));
        QVERIFY2(!logged.contains("blowfish"), qPrintable(logged));
        // the proxy's host stays readable
        if (content.contains("@proxy.example:3128"))
            QVERIFY2(logged.contains("\nproxy=http://*****@proxy.example:3128\n"),
                     qPrintable(logged));
    }
}

void TestViewerInput::spiceKeysOfTheClient()
{
    // every "[selvarine]" key the client's own SPICE viewer can write
    const QStringList clientKeys{"server-id",
                                 "username",
                                 "password",
                                 "credentials-username",
                                 "credentials-password",
                                 "credentials-domain",
                                 "reconnectToken",
                                 "reconnectUrl",
                                 "proxy",
                                 "ssl-verify",
                                 "enable-clipboard",
                                 "enable-filecopy",
                                 "enable-camera",
                                 "camera-resolutions",
                                 "enable-pcsc",
                                 "pcsc-auto-connect-filter",
                                 "enable-printer",
                                 "enable-drives",
                                 "share-home-drive",
                                 "enable-multimon",
                                 "clipboard-size-limit",
                                 "clipboard-filter-restrict",
                                 "clipboard-filter",
                                 "enable-usb",
                                 "usb-filter",
                                 "filecopy-bandwidth",
                                 "display-bandwidth",
                                 "timeZoneRedirection",
                                 "sessionOnLockPolicy",
                                 "udp_port",
                                 "cli",
                                 "GUSID",
                                 "URSI",
                                 "monitors-profile",
                                 "serverUrl",
                                 "workplaceID",
                                 "workplaceName",
                                 "connectedUser",
                                 "transportID",
                                 "transportName",
                                 "window_title",
                                 "supportUrl",
                                 "reconnectionAttempts",
                                 "kerberosAuth",
                                 "voka_channels"};

    QStringList known = SpiceConnectionFile::knownKeys();
    QStringList listed = clientKeys;
    known.sort();
    listed.sort();
    QCOMPARE(known, listed);

    for (const QString &key : clientKeys) {
        if (SpiceConnectionFile::isMapped(key))
            continue;
        LogCapture log;
        SpiceConnectionFile file;
        QVERIFY(file.read("[virt-viewer]\nhost=h\n[selvarine]\n" + key.toUtf8() + "=v\n"));
        QCOMPARE(file.remoteViewerFile(), QByteArray("[virt-viewer]\nhost=h\n"));
        QVERIFY2(!log.linesContaining("Key \"" + key + "\" ignored").isEmpty(), qPrintable(key));
    }
}

void TestViewerInput::spiceThroughTunnel_data()
{
    QTest::addColumn<QByteArray>("virtViewer");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray proxy = "proxy=wss://px.example/ws?t=1\n";
    QTest::newRow("plain and TLS port: the plain port, without TLS")
        << "[virt-viewer]\ntype=spice\nhost=desk.example\nport=5900\npassword=\ntls-port=5901\n"
           "host-subject=CN=desk\nsecure-channels=main;inputs\n"
               + proxy
        << QByteArray("[virt-viewer]\ntype=spice\nhost=127.0.0.1\nport=5000\npassword=\n"
                      "host-subject=CN=desk\n");
    QTest::newRow("plain port alone")
        << "[virt-viewer]\ntype=voka\nhost=desk.example\nport=5900\ntls-port=-1\n" + proxy
        << QByteArray("[virt-viewer]\ntype=spice\nhost=127.0.0.1\nport=5000\n");
    QTest::newRow("TLS port alone: TLS through the tunnel")
        << "[virt-viewer]\ntype=spice\nhost=desk.example\nport=\ntls-port=5901\n"
           "secure-channels=all\n"
               + proxy
        << QByteArray("[virt-viewer]\ntype=spice\nhost=127.0.0.1\ntls-port=5000\n"
                      "secure-channels=all\n");
    QTest::newRow("TLS port before a plain port of -1")
        << "[virt-viewer]\ntype=spice\ntls-port=5901\nhost=desk.example\nport=-1\n" + proxy
        << QByteArray("[virt-viewer]\ntype=spice\ntls-port=5000\nhost=127.0.0.1\n");
    QTest::newRow("no port at all") << "[virt-viewer]\ntype=spice\n" + proxy
                                    << QByteArray("[virt-viewer]\ntype=spice\nhost=127.0.0.1\n"
                                                  "port=5000\n");
}

void TestViewerInput::spiceThroughTunnel()
{
    QFETCH(QByteArray, virtViewer);
    QFETCH(QByteArray, expected);

    SpiceConnectionFile file;
    QVERIFY2(file.read(virtViewer), qPrintable(file.errorString()));
    file.routeThrough("127.0.0.1", 5000);
    QCOMPARE(file.remoteViewerFile(), expected);
}

void TestViewerInput::spiceBadInput_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");

    QTest::newRow("container that does not decode")
        << QByteArray("slvn_viewer_data=11AAAA\n") << "does not decode";
    QTest::newRow("container without a [virt-viewer] section")
        << "slvn_viewer_data=" + ParamsCipher::encrypt("[selvarine]\nserver-id=x\n")
        << "no \"[virt-viewer]\" section";
    QTest::newRow("no section") << QByteArray("host=h\n") << "no \"key=value\" of a section";
    QTest::newRow("text that is no ini file")
        << QByteArray("hello world\n") << "no \"key=value\" of a section";
    QTest::newRow("binary") << QByteArray("\x7f"
                                          "ELF\x02\x01\x01\0\0\0",
                                          10)
                            << "no \"key=value\" of a section";
}

void TestViewerInput::spiceBadInput()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);

    SpiceConnectionFile file;
    QVERIFY(!file.read(content));
    QVERIFY2(file.errorString().contains(error), qPrintable(file.errorString()));
}

QTEST_GUILESS_MAIN(TestViewerInput)
#include "tst_viewerinput.moc"
