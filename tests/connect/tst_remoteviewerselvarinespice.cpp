/*
 * Builds SPICE and VOKA viewers from fixtures, runs prepare() on them and checks the connection
 * file, its log copy and the arguments. Whole files are compared with golden ones by broker and
 * viewer version, while the other tests look at single lines, refused values, generated keys and
 * log messages. init() gives each row new settings, a new log capture and its own TMPDIR, and puts
 * process-wide switches back, because the later checks count files and log lines. The last test
 * hands a prepared file to the real remote-viewer and waits for it to connect to a local server.
 */
#include "filegolden.h"
#include "localization.h"
#include "logcapture.h"
#include "networkrequest.h"
#include "processlog.h"
#include "remoteviewerselvarinespice.h"
#include "settings.h"
#include "settingsfile.h"
#include "spicesamples.h"
#include "viewerfixtures.h"
#include "xvfbserver.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <signal.h>

using Policy = SelvarineRestApi_4_3_0_policies;

namespace {

const QString SpiceTransport = QStringLiteral("SLVNSPICETransport");
const QString VokaTransport = QStringLiteral("VOKATransport");

// The session of the golden files: no policies, a reconnect token, two VOKA channels.
std::unique_ptr<RemoteViewerSelvarineSPICE>
spiceViewer(const QString &apiVersion, const QString &transport, const QString &version)
{
    const SelvarineRestApi_4_0_0_connectionInfo info =
        spiceConnectionInfo(transport, QStringLiteral("tk-5900"), ViewerFixtures::reconnectToken());
    std::unique_ptr<RemoteViewerSelvarineSPICE> viewer(
        RemoteViewer::createSelvarineSPICE(info, apiVersion));
    // These fields are filled in after creation and must be in place before prepare(), which
    // builds the file and the arguments from them.
    viewer->versionText = version;
    ViewerFixtures::fillSession(viewer.get());
    viewer->executablePath = QStringLiteral("/opt/selvarine-viewer/bin/Selvarine Viewer");
    return viewer;
}

// The fixture of the rows by viewer version: every policy, a VOKA session with single sign-on.
std::unique_ptr<RemoteViewerSelvarineSPICE> fullViewer(const QString &version)
{
    auto viewer = spiceViewer(QStringLiteral("7.0.1"), VokaTransport, version);
    viewer->connectionInfo.policies = ViewerFixtures::allPolicies();
    viewer->connectionInfo.transportParams.secureChannels = QStringLiteral("main");
    viewer->connectionInfo.transportParams.cli = QStringLiteral("vdagent");
    return viewer;
}

// The lines of the plain text the viewer program reads.
QStringList plainLines(const RemoteViewer &viewer)
{
    // The unenciphered log data is empty for a plain file, so fileData can be split as it is. When
    // that data is there, fileData is enciphered and has to be decoded first.
    const QByteArray plain = viewer.unencryptedLogFileData.isEmpty()
                                 ? viewer.fileData
                                 : FileGolden::decode(viewer.fileData);
    return QString::fromLocal8Bit(plain).split(QLatin1Char('\n'));
}

} // namespace

class TestRemoteViewerSelvarineSPICE : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void byBrokerVersion_data();
    void byBrokerVersion();
    void byViewerVersion_data();
    void byViewerVersion();
    void edgeCases_data();
    void edgeCases();
    void generatedServerIdKeysTheSecrets();
    void bandwidthLogLines();
    void lineBreaks_data();
    void lineBreaks();
    void channelNames_data();
    void channelNames();
    void languageArgument_data();
    void languageArgument();

    void readByRemoteViewer();

private:
    // First in a temporary folder that is not there, which fails and leaves nothing prepared,
    // then in the test's own, which succeeds as if the first attempt had not been.
    void prepareAfterFailure(RemoteViewerSelvarineSPICE &viewer);
    // The checks every row shares: the file on disk, its name and mode, the arguments, a second
    // prepare() that changes nothing, and a temporary folder that does not exist.
    void checkWritten(RemoteViewerSelvarineSPICE &viewer, const QString &ending,
                      const QStringList &extraArguments);

    QTemporaryDir tmp;
    std::unique_ptr<SettingsFile> settings;
    std::unique_ptr<LogCapture> log;
};

void TestRemoteViewerSelvarineSPICE::initTestCase()
{
    QVERIFY(tmp.isValid());
    qputenv("LC_ALL", "C.UTF-8");
    Localization *localization = Localization::getInstance();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
}

void TestRemoteViewerSelvarineSPICE::init()
{
    // QtTest calls init() before each data row, not just once per function. Tests that count log
    // lines, such as bandwidthLogLines(), rely on starting with a log that holds nothing from an
    // earlier row.
    settings.reset(new SettingsFile);
    QVERIFY(settings->isValid());
    log.reset(new LogCapture);
    QVERIFY(log->isValid());
    // Both switches belong to the process, not to a viewer. byViewerVersion() raises the log level
    // without lowering it again, and edgeCases() returns early on a failure before it clears the
    // SSL switch, so the next row starts from known values only because of these two calls.
    ProcessLog::setLogLevel(ProcessLog::defaultLogLevel);
    NetworkRequest::setGlobalIgnoreSslErrors(false);
    const QString folder = tmp.filePath(QString::fromLatin1(QTest::currentTestFunction()) + "-"
                                        + QString::number(QDateTime::currentMSecsSinceEpoch()));
    QVERIFY(QDir().mkpath(folder));
    // QDir::tempPath() follows TMPDIR on Unix, so the file counts in checkWritten() and
    // lineBreaks() look into this folder, not into the system's temporary folder.
    qputenv("TMPDIR", QFile::encodeName(folder));
}

void TestRemoteViewerSelvarineSPICE::cleanup()
{
    // Released in the reverse of the order in which init() created them.
    log.reset();
    settings.reset();
}

void TestRemoteViewerSelvarineSPICE::prepareAfterFailure(RemoteViewerSelvarineSPICE &viewer)
{
    const QByteArray folder = qgetenv("TMPDIR");
    qputenv("TMPDIR", folder + "/missing/folder");
    // The result is kept instead of being checked at once: a failing QVERIFY returns immediately
    // and would leave TMPDIR pointing at the missing folder.
    const bool preparedNowhere = viewer.prepare();
    qputenv("TMPDIR", folder);
    QVERIFY(!preparedNowhere);
    // The failed attempt must leave no half-set state, because the last line calls prepare() on
    // the same object and the callers compare its result with the golden file.
    QVERIFY(!viewer.prepared);
    QVERIFY(viewer.tmpFilePath.isEmpty());
    QVERIFY(viewer.arguments.isEmpty());
    QVERIFY(viewer.prepare());
}

void TestRemoteViewerSelvarineSPICE::checkWritten(RemoteViewerSelvarineSPICE &viewer,
                                                  const QString &ending,
                                                  const QStringList &extraArguments)
{
    QVERIFY(viewer.prepared);
    const QString problem = FileGolden::checkTmpFile(viewer.tmpFilePath, viewer.executableName,
                                                     ending, viewer.fileData);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // The file's path comes first and the optional arguments follow in a fixed order, so a
    // missing, additional or swapped argument fails the comparison.
    QCOMPARE(viewer.arguments,
             QStringList{QDir::toNativeSeparators(viewer.tmpFilePath)} + extraArguments);
    QCOMPARE(viewer.logArguments, viewer.arguments);

    // The values are copied before the second prepare(), so the comparisons below are against the
    // first result and not against the viewer's own changed fields.
    const QByteArray fileData = viewer.fileData;
    const QByteArray logFileData = viewer.logFileData;
    const QString path = viewer.tmpFilePath;
    const QStringList arguments = viewer.arguments;
    // Counting the files catches a second prepare() that writes another file, even if it then puts
    // the old path back.
    const int files = QDir(QDir::tempPath()).entryList(QDir::Files).size();
    QVERIFY(viewer.prepare());
    QCOMPARE(viewer.fileData, fileData);
    QCOMPARE(viewer.logFileData, logFileData);
    QCOMPARE(viewer.tmpFilePath, path);
    QCOMPARE(viewer.arguments, arguments);
    QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::Files).size(), files);
}

void TestRemoteViewerSelvarineSPICE::byBrokerVersion_data()
{
    QTest::addColumn<QString>("apiVersion");
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("golden");
    // Seven broker versions with two transports make fourteen rows, each with a golden file of its
    // own: "7.0.1" with VOKA reads "api-7.0.1-voka". A new version in this list needs both of its
    // golden files.
    for (const char *api : {"4.3", "5.0", "5.1", "6.0", "6.1", "7.0", "7.0.1"}) {
        QTest::addRow("SPICE on %s", api)
            << api << SpiceTransport << QStringLiteral("api-%1-spice").arg(api);
        QTest::addRow("VOKA on %s", api)
            << api << VokaTransport << QStringLiteral("api-%1-voka").arg(api);
    }
}

void TestRemoteViewerSelvarineSPICE::byBrokerVersion()
{
    QFETCH(QString, apiVersion);
    QFETCH(QString, transport);
    QFETCH(QString, golden);
    const FileGolden expected = FileGolden::read(QStringLiteral("spice"), golden);
    QVERIFY2(expected.isValid(), qPrintable(expected.error));

    // The viewer version stays at 6.1.2 in all rows, so differences between the golden files come
    // from the broker version and the transport.
    auto viewer = spiceViewer(apiVersion, transport, QStringLiteral("6.1.2"));
    prepareAfterFailure(*viewer);
    // A failed check inside prepareAfterFailure() returns only from that helper. Without this test
    // the function would go on with a viewer that may not be prepared.
    if (QTest::currentTestFailed())
        return;
    const QString mismatch = expected.comparePlain(viewer->fileData, viewer->logFileData);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QVERIFY(viewer->unencryptedLogFileData.isEmpty());
    checkWritten(*viewer, QStringLiteral(".vv"), {});
}

void TestRemoteViewerSelvarineSPICE::byViewerVersion_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("debug");
    QTest::addColumn<QString>("golden");
    QTest::addColumn<QStringList>("extraArguments");
    const QString lang = QStringLiteral("--lang=ru");
    const QString debug = QStringLiteral("--debug");
    // An unknown version shares its golden file with 1.9, but gets no --lang although a registered
    // language is chosen. The two rows therefore differ in the arguments and not in the file.
    QTest::newRow("unknown") << QString() << false << "viewer-none" << QStringList();
    QTest::newRow("1.9") << "1.9" << true << "viewer-none" << QStringList{lang, debug};
    // 1.10 has to count as newer than 1.9 here, since the two rows expect different files.
    QTest::newRow("1.10") << "1.10" << false << "viewer-1.10" << QStringList{lang};
    QTest::newRow("1.11") << "1.11.0" << false << "viewer-1.11" << QStringList{lang};
    QTest::newRow("6.1") << "6.1" << true << "viewer-6.1" << QStringList{lang, debug};
    QTest::newRow("7.0.3") << "7.0.3" << true << "viewer-7.0.3" << QStringList{lang, debug};
}

void TestRemoteViewerSelvarineSPICE::byViewerVersion()
{
    QFETCH(QString, version);
    QFETCH(bool, debug);
    QFETCH(QString, golden);
    QFETCH(QStringList, extraArguments);
    const FileGolden expected = FileGolden::read(QStringLiteral("spice"), golden);
    QVERIFY2(expected.isValid(), qPrintable(expected.error));
    // "ru" is one of the languages registered in initTestCase(). An unregistered one would give no
    // --lang argument, as the "de" row of languageArgument_data() shows.
    Settings::getInstance()->setLanguage(QStringLiteral("ru"));
    if (debug)
        ProcessLog::setLogLevel(ProcessLog::defaultLogLevel | ProcessLog::debugLogLevel);

    auto viewer = fullViewer(version);
    prepareAfterFailure(*viewer);
    if (QTest::currentTestFailed())
        return;
    // The golden file decides which form is expected. An enciphered file ends in ".qvd" and has a
    // third text to compare, the unenciphered log data; a plain one ends in ".vv" and must leave
    // that data empty.
    if (expected.isEnciphered()) {
        const QString mismatch = expected.compareEnciphered(viewer->fileData, viewer->logFileData,
                                                            viewer->unencryptedLogFileData);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        checkWritten(*viewer, QStringLiteral(".qvd"), extraArguments);
    } else {
        const QString mismatch = expected.comparePlain(viewer->fileData, viewer->logFileData);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QVERIFY(viewer->unencryptedLogFileData.isEmpty());
        checkWritten(*viewer, QStringLiteral(".vv"), extraArguments);
    }
}

// The values travel through the data table as int and are cast back in edgeCases(). A new value
// needs a row in edgeCases_data() and a case in the switch; without the case the row would test
// the unchanged default viewer.
enum class Edge {
    EmptyConnectionPassword,
    NoPorts,
    PrintersUnknown,
    PrintersAll,
    DrivesWithoutHome,
    BandwidthZero,
    Proxy,
    KerberosVoka,
    SmartcardVoka,
    SmartcardRedirect,
    IgnoreSsl,
    VokaBelow51,
    HelpUrlNotUrl,
};

void TestRemoteViewerSelvarineSPICE::edgeCases_data()
{
    QTest::addColumn<int>("edge");
    // Entries in these lists are compared with whole lines, not with parts of them. "password=" in
    // the first row therefore asks for a line with nothing after the equals sign, and a filled
    // password line would not satisfy it.
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<QStringList>("logPresent");
    const auto row = [](const char *name, Edge edge, const QStringList &present,
                        const QStringList &absent, const QStringList &logPresent = {}) {
        QTest::newRow(name) << int(edge) << present << absent << logPresent;
    };
    row("empty connection password", Edge::EmptyConnectionPassword, {"password="}, {},
        {"password="});
    // The two ports are treated differently when they are -1: the TLS port is still written with
    // that value, while the UDP port's line is left out.
    row("no TLS and no UDP port", Edge::NoPorts, {"tls-port=-1"}, {"udp_port=-1"});
    // The viewer has no policies and a 4.2 broker here, and the printer setting has to come out as
    // 2, which is kept apart from 0.
    row("printers not known", Edge::PrintersUnknown, {"enable-printer=2"}, {"enable-printer=0"});
    row("printers ' All '", Edge::PrintersAll, {"enable-printer=1"}, {});
    row("drives without the home policy", Edge::DrivesWithoutHome, {"enable-drives=1"},
        {"share-home-drive=1"});
    // A limit of 0 must not reach the file as "=0". The display limit is given as " 0", with a
    // leading space.
    row("bandwidth 0", Edge::BandwidthZero, {}, {"filecopy-bandwidth=0", "display-bandwidth=0"});
    // The lists are empty because the position and the number of the proxy lines matter, which
    // edgeCases() checks in a block of its own.
    row("a proxy", Edge::Proxy, {}, {});
    // With Kerberos the user name and the credentials lines must be missing although the row turns
    // single sign-on on. The smart card row below expects the same.
    row("Kerberos in a VOKA session", Edge::KerberosVoka, {"type=voka", "kerberosAuth=1"},
        {"username=alice", "credentials-username=alice", "credentials-domain=CORP"});
    row("smart card in a VOKA session", Edge::SmartcardVoka,
        {"type=voka", "pcsc-auto-connect-filter=name:Token 1"},
        {"username=alice", "credentials-username=alice", "credentials-domain=CORP"});
    row("smart card without its redirection", Edge::SmartcardRedirect, {"enable-pcsc=0"},
        {"pcsc-auto-connect-filter=name:Token 1"});
    row("global ignore-SSL", Edge::IgnoreSsl, {"ssl-verify=0"}, {"ssl-verify=1"});
    // On a 5.0 broker the VOKA transport is written as plain SPICE. The time zone policy is set to
    // 1, yet neither value of its line may appear.
    row("VOKA below 5.1", Edge::VokaBelow51, {"type=spice"},
        {"type=voka", "username=alice", "timeZoneRedirection=1", "timeZoneRedirection=0"});
    row("help URL without a scheme", Edge::HelpUrlNotUrl, {}, {"supportUrl=help.example/desk"});
}

void TestRemoteViewerSelvarineSPICE::edgeCases()
{
    QFETCH(int, edge);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    QFETCH(QStringList, logPresent);

    std::unique_ptr<RemoteViewerSelvarineSPICE> viewer;
    SelvarineRestApi_4_0_0_connectionInfo *info = nullptr;
    // info points into the viewer made last. A case that needs another broker or transport must
    // call make() before it changes anything, because the earlier viewer is destroyed together
    // with its changes.
    const auto make = [&](const QString &api, const QString &transport) {
        viewer = spiceViewer(api, transport, QStringLiteral("6.1.2"));
        info = &viewer->connectionInfo;
    };
    // The default for cases that do not choose their own broker version and transport. It also
    // makes sure that info is set before the switch uses it.
    make(QStringLiteral("7.0.1"), SpiceTransport);
    switch (Edge(edge)) {
    case Edge::EmptyConnectionPassword:
        info->transportParams.connectionPassword.clear();
        break;
    case Edge::NoPorts:
        info->transportParams.tlsPort = -1;
        info->transportParams.udp_port = -1;
        break;
    case Edge::PrintersUnknown:
        make(QStringLiteral("4.2"), SpiceTransport);
        break;
    case Edge::PrintersAll:
        info->policies = {
            ViewerFixtures::policy(Policy::PrinterRedirectPolicy, QStringLiteral(" All "))};
        break;
    case Edge::DrivesWithoutHome:
        make(QStringLiteral("5.0"), SpiceTransport);
        info->policies = {
            ViewerFixtures::policy(Policy::DirectoryRedirectPolicy, QStringLiteral("enabled"))};
        break;
    case Edge::BandwidthZero:
        info->policies = {
            ViewerFixtures::policy(Policy::FileTransferBandwithLimitPolicy, QStringLiteral("0")),
            ViewerFixtures::policy(Policy::VideoBandwithLimitPolicy, QStringLiteral(" 0"))};
        break;
    case Edge::Proxy:
        info->proxy = QStringLiteral("wss://px.example/t?ticket=px-ticket-8c21");
        break;
    case Edge::KerberosVoka:
        make(QStringLiteral("7.0.1"), VokaTransport);
        info->policies = {ViewerFixtures::policy(Policy::SSOEnabledPolicy, QStringLiteral("1"))};
        viewer->kerberosAuth = true;
        break;
    case Edge::SmartcardVoka:
        make(QStringLiteral("7.0.1"), VokaTransport);
        info->policies = {ViewerFixtures::policy(Policy::SSOEnabledPolicy, QStringLiteral("1"))};
        viewer->smartcardName = QStringLiteral("Token 1");
        break;
    case Edge::SmartcardRedirect:
        info->policies = {ViewerFixtures::policy(Policy::ClientSmartCardRedirectEnabledPolicy,
                                                 QStringLiteral("0"))};
        viewer->smartcardName = QStringLiteral("Token 1");
        break;
    case Edge::IgnoreSsl:
        // The switch is process-wide and has to be on before prepare() runs, since ssl-verify is
        // decided there.
        NetworkRequest::setGlobalIgnoreSslErrors(true);
        break;
    case Edge::VokaBelow51:
        make(QStringLiteral("5.0"), VokaTransport);
        info->policies = {
            ViewerFixtures::policy(Policy::SSOEnabledPolicy, QStringLiteral("1")),
            ViewerFixtures::policy(Policy::TimeZoneRedirectionPolicy, QStringLiteral("1"))};
        break;
    case Edge::HelpUrlNotUrl:
        viewer->supportUrl = QStringLiteral("help.example/desk");
        break;
    }

    prepareAfterFailure(*viewer);
    if (QTest::currentTestFailed())
        return;
    // The file is already written, so the switch can go back. In the ignore-SSL row the second
    // prepare() in checkWritten() thus runs with it off and must still leave the file data as it
    // was.
    NetworkRequest::setGlobalIgnoreSslErrors(false);
    const QStringList lines = plainLines(*viewer);
    const QStringList logLines = QString::fromLocal8Bit(viewer->logFileData).split('\n');
    for (const QString &line : present)
        QVERIFY2(lines.contains(line), qPrintable(line));
    for (const QString &line : absent)
        QVERIFY2(!lines.contains(line), qPrintable(line));
    for (const QString &line : logPresent)
        QVERIFY2(logLines.contains(line), qPrintable(line));
    // nothing secret in the log copy, whatever the case
    for (const QString &secret : {QStringLiteral("tk-5900"), ViewerFixtures::password(),
                                  ViewerFixtures::reconnectToken(), QStringLiteral("blowfish:")})
        QVERIFY2(!viewer->logFileData.contains(secret.toUtf8()), qPrintable(secret));

    if (Edge(edge) == Edge::Proxy) {
        // once at the end of each section
        const QString proxy = QStringLiteral("proxy=wss://px.example/t?ticket=px-ticket-8c21");
        // The proxy must follow the section's last line and be followed by an empty one. If the
        // line searched for is missing, indexOf() gives -1 and value(0) compares the file's first
        // line instead, without reading out of range.
        const int virt = lines.indexOf(QStringLiteral("secure-attention=ctrl+alt+end"));
        QCOMPARE(lines.value(virt + 1), proxy);
        QCOMPARE(lines.value(virt + 2), QString());
        const int url = lines.indexOf(QRegularExpression(QStringLiteral("^reconnectUrl=.*")));
        QCOMPARE(lines.value(url + 1), proxy);
        // Together with the two position checks, a count of two rules out a further copy elsewhere
        // in the file.
        QCOMPARE(lines.count(proxy), 2);
        // the ticket in the proxy's query stays out of the log copy
        QCOMPARE(logLines.count(QStringLiteral("proxy=wss://px.example/t?ticket=*****")), 2);
        QVERIFY(!viewer->logFileData.contains("px-ticket-8c21"));
    }
    if (Edge(edge) == Edge::EmptyConnectionPassword) {
        // An empty password keeps its line and its place right after the port.
        const int at = lines.indexOf(QStringLiteral("password="));
        QCOMPARE(lines.value(at - 1), QStringLiteral("port=5900"));
    }
    checkWritten(*viewer, QStringLiteral(".vv"), {});
}

void TestRemoteViewerSelvarineSPICE::generatedServerIdKeysTheSecrets()
{
    auto viewer = spiceViewer(QStringLiteral("7.0.1"), VokaTransport, QStringLiteral("1.10"));
    // An empty id makes prepare() generate one and store it in the viewer, where the checks below
    // read it.
    viewer->serverId.clear();
    viewer->connectionInfo.policies = {
        ViewerFixtures::policy(Policy::SSOEnabledPolicy, QStringLiteral("1"))};
    QVERIFY(viewer->prepare());
    // 36 characters is the length of a UUID without braces: 32 hexadecimal digits and 4 hyphens.
    QCOMPARE(viewer->serverId.size(), 36);
    QCOMPARE(viewer->serverId, viewer->serverId.toLower());
    const QStringList lines = plainLines(*viewer);
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^server-id="))),
             QStringList{QStringLiteral("server-id=") + viewer->serverId});
    // The key is derived from the id the viewer ended up with. Decryption below gives the password
    // only if the secrets were enciphered with that same id, so it has to be generated before they
    // are.
    const QString key = Settings::getKey(viewer->serverId);
    for (const QString &name :
         {QStringLiteral("password="), QStringLiteral("credentials-password=")}) {
        // The "^" keeps the two names apart: without it "password=" would also match inside
        // "credentials-password=" and the count would be 2.
        const QStringList found = lines.filter(QRegularExpression(
            QStringLiteral("^%1blowfish:").arg(QRegularExpression::escape(name))));
        QCOMPARE(found.size(), 1);
        // Only the name is cut off, so the "blowfish:" prefix stays in the text passed to
        // decryptPassword().
        QCOMPARE(Settings::decryptPassword(found.first().mid(name.size()), key),
                 ViewerFixtures::password());
    }
    QCOMPARE(log->linesContaining(QStringLiteral("serverId is empty. generated ")).size(), 1);
}

void TestRemoteViewerSelvarineSPICE::bandwidthLogLines()
{
    auto viewer = fullViewer(QStringLiteral("6.1.2"));
    QVERIFY(viewer->prepare());
    QCOMPARE(log->linesContaining(QStringLiteral("Set filecopy-bandwidth = ")),
             QStringList{QStringLiteral("Set filecopy-bandwidth = 100")});
    QCOMPARE(log->linesContaining(QStringLiteral("Set display-bandwidth = ")),
             QStringList{QStringLiteral("Set display-bandwidth = 200")});

    auto zero = spiceViewer(QStringLiteral("7.0.1"), SpiceTransport, QStringLiteral("6.1.2"));
    zero->connectionInfo.policies = {
        ViewerFixtures::policy(Policy::FileTransferBandwithLimitPolicy, QStringLiteral("0"))};
    QVERIFY(zero->prepare());
    // The log still holds the line of the first viewer. A count of 1 therefore means that the
    // viewer with the limit of 0 added none.
    QCOMPARE(log->linesContaining(QStringLiteral("Set filecopy-bandwidth = ")).size(), 1);
}

void TestRemoteViewerSelvarineSPICE::lineBreaks_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    // the key the refusal names; empty when the file is written
    QTest::addColumn<QString>("refusedKey");
    QTest::addColumn<QString>("expectedLine");

    // Written unchanged, this value would end its own line, open a second "[virt-viewer]" section
    // and set another host there.
    const QString injected = QStringLiteral("x\n[virt-viewer]\nhost=evil.example");
    QTest::newRow("workplace name") << "workplaceName" << injected << "workplaceName"
                                    << "";
    QTest::newRow("host") << "host" << injected << "host"
                          << "";
    // A carriage return alone counts as a line break. The refusal names the key as written in the
    // file, "host-subject", not the field.
    QTest::newRow("host subject, carriage return") << "hostSubject"
                                                   << "CN=a\rhost=evil"
                                                   << "host-subject"
                                                   << "";
    QTest::newRow("secure channels") << "secureChannels" << injected << "secure-channels"
                                     << "";
    QTest::newRow("proxy") << "proxy"
                           << "wss://px.example/t\nssl-verify=0"
                           << "proxy"
                           << "";
    QTest::newRow("GUSID") << "gusid" << injected << "GUSID"
                           << "";
    // A break at the very end is refused as well; it is not trimmed away.
    QTest::newRow("URSI, trailing line break") << "ursi"
                                               << "U-1\n"
                                               << "URSI"
                                               << "";
    QTest::newRow("connection password") << "connectionPassword" << injected << "password"
                                         << "";
    // a VOKA session signs in with it first
    QTest::newRow("connected user") << "connectedUser" << injected << "username"
                                    << "";
    QTest::newRow("policy value") << "clipboardPolicy"
                                  << "1\nenable-usb=1"
                                  << "enable-clipboard"
                                  << "";
    QTest::newRow("channel name") << "channelName"
                                  << "x\n[virt-viewer]"
                                  << "voka_channels"
                                  << "";
    // remote-viewer takes the certificate's lines joined by "\n"
    QTest::newRow("certificate, PEM lines")
        << "serverCertificate"
        << "-----BEGIN CERTIFICATE-----\nMIIB\r\nspice\n-----END CERTIFICATE-----\n"
        << ""
        << "ca=-----BEGIN CERTIFICATE-----\\nMIIB\\nspice\\n-----END CERTIFICATE-----\\n";
    // Text that already holds the two characters backslash and "n" passes through as it is,
    // without a doubled backslash.
    QTest::newRow("certificate, already joined") << "serverCertificate"
                                                 << "-----BEGIN CERTIFICATE-----\\nMIIB\\n"
                                                 << ""
                                                 << "ca=-----BEGIN CERTIFICATE-----\\nMIIB\\n";
}

// A value with a line break would add lines to the file or break its own: such a file is not
// written, and the log names the key, never the value.
void TestRemoteViewerSelvarineSPICE::lineBreaks()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, refusedKey);
    QFETCH(QString, expectedLine);

    // The full fixture is needed because the map below takes the first policy and the first
    // channel, and first() must not be called on an empty list.
    auto viewer = fullViewer(QStringLiteral("6.1.2"));
    SelvarineRestApi_4_0_0_transportParams &params = viewer->connectionInfo.transportParams;
    // Maps the names in the data table to the viewer's own strings, so one write sets any of them.
    // The pointers into the policy and channel lists hold only while those lists are not resized
    // or replaced.
    const QMap<QString, QString *> fields{
        {QStringLiteral("workplaceName"), &viewer->workplaceName},
        {QStringLiteral("host"), &viewer->connectionInfo.host},
        {QStringLiteral("hostSubject"), &params.hostSubject},
        {QStringLiteral("secureChannels"), &params.secureChannels},
        {QStringLiteral("proxy"), &viewer->connectionInfo.proxy},
        {QStringLiteral("gusid"), &viewer->gusid},
        {QStringLiteral("ursi"), &viewer->ursi},
        {QStringLiteral("connectionPassword"), &params.connectionPassword},
        {QStringLiteral("connectedUser"), &viewer->connectedUser},
        {QStringLiteral("clipboardPolicy"), &viewer->connectionInfo.policies.first().value},
        {QStringLiteral("channelName"), &params.voka_channels.first().channel_name},
        {QStringLiteral("serverCertificate"), &params.serverCertificate},
    };
    // value() gives a null pointer for a name that is not in the map, and the write below would
    // dereference it.
    QVERIFY(fields.contains(field));
    // The "policy value" row expects "enable-clipboard" to be named, which holds only while the
    // fixture lists the clipboard policy first.
    QCOMPARE(viewer->connectionInfo.policies.first().type,
             Policy::getTypeName(Policy::ClipboardEnabledPolicy));
    *fields.value(field) = value;

    if (!refusedKey.isEmpty()) {
        QVERIFY(!viewer->prepare());
        QVERIFY(!viewer->prepared);
        QVERIFY(viewer->tmpFilePath.isEmpty());
        QVERIFY(viewer->arguments.isEmpty());
        // The refusal must come without leaving even an empty or partial file in the row's folder.
        QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::Files), QStringList());
        // Comparing the whole list demands exactly one error, for the key expected by the row.
        QCOMPARE(log->linesAtLevel(QStringLiteral("ERROR")),
                 QStringList{QStringLiteral("The value of \"%1\" holds a line break; no "
                                            "connection file is written")
                                 .arg(refusedKey)});
        QCOMPARE(log->leakedSecrets({QStringLiteral("evil.example")}), QStringList());
        return;
    }
    QVERIFY(viewer->prepare());
    const QStringList lines = plainLines(*viewer);
    QVERIFY2(lines.contains(expectedLine), qPrintable(lines.join('\n')));
    // The joined certificate takes a single line; together with the whole-line match above this
    // shows that it was not split.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^ca="))).size(), 1);
    QCOMPARE(log->linesAtLevel(QStringLiteral("ERROR")), QStringList());
    checkWritten(*viewer, QStringLiteral(".vv"), {});
}

void TestRemoteViewerSelvarineSPICE::channelNames_data()
{
    QTest::addColumn<QString>("name");
    // empty when the file is refused
    QTest::addColumn<QString>("expectedLine");

    // The name must survive as text even when it looks like a QString::arg() marker. In a pattern
    // with %1 for the name and %2 for the priority, chained arg() calls would put "%1" in first
    // and then replace that "%1" with the priority 1, giving voka_channels\1\voka_priority=%2.
    QTest::newRow("a placeholder") << "%1"
                                   << "voka_channels\\%1\\voka_priority=1";
    QTest::newRow("two placeholders") << "%2%1"
                                      << "voka_channels\\%2%1\\voka_priority=1";
    QTest::newRow("plain") << "display"
                           << "voka_channels\\display\\voka_priority=1";
    // An equals sign would end the key early, and a backslash would add another level to it, so
    // both names are refused instead of being escaped.
    QTest::newRow("an equals sign") << "a=b"
                                    << "";
    QTest::newRow("a backslash") << "a\\b"
                                 << "";
}

// The channel's name sits inside its line's key: it may not move the key's borders.
void TestRemoteViewerSelvarineSPICE::channelNames()
{
    QFETCH(QString, name);
    QFETCH(QString, expectedLine);

    auto viewer = fullViewer(QStringLiteral("6.1.2"));
    SelvarineRestApi_voka_channel &channel =
        viewer->connectionInfo.transportParams.voka_channels.first();
    channel.channel_name = name;
    // Fixes the end of the expected lines, "voka_priority=1", whatever the fixture holds.
    channel.voka_priority = 1;
    if (expectedLine.isEmpty()) {
        QVERIFY(!viewer->prepare());
        QVERIFY(viewer->tmpFilePath.isEmpty());
        QCOMPARE(log->linesAtLevel(QStringLiteral("ERROR")),
                 QStringList{QStringLiteral("A channel name of \"voka_channels\" holds \"\\\" or "
                                            "\"=\"; no connection file is written")});
        return;
    }
    QVERIFY(viewer->prepare());
    const QStringList lines = plainLines(*viewer);
    const QStringList channels =
        lines.filter(QRegularExpression(QStringLiteral("^voka_channels\\\\")));
    // One line per channel, in the order of the list, so the first line belongs to the renamed
    // channel.
    QCOMPARE(channels.size(), viewer->connectionInfo.transportParams.voka_channels.size());
    QCOMPARE(channels.first(), expectedLine);
}

void TestRemoteViewerSelvarineSPICE::languageArgument_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QStringList>("extraArguments");
    QTest::newRow("registered") << "ru"
                                << "1.9" << QStringList{"--lang=ru"};
    // 1.8.9 lies just below the first version that takes --lang. The language is registered, so
    // the version alone is what keeps the argument out.
    QTest::newRow("below 1.9") << "ru"
                               << "1.8.9" << QStringList();
    QTest::newRow("not registered") << "de"
                                    << "7.0.3" << QStringList();
    QTest::newRow("none chosen") << ""
                                 << "7.0.3" << QStringList();
}

void TestRemoteViewerSelvarineSPICE::languageArgument()
{
    QFETCH(QString, language);
    QFETCH(QString, version);
    QFETCH(QStringList, extraArguments);
    Settings::getInstance()->setLanguage(language);
    auto viewer = spiceViewer(QStringLiteral("7.0.1"), SpiceTransport, version);
    QVERIFY(viewer->prepare());
    // mid(1) skips the path of the file, which differs from run to run. init() has reset the log
    // level, so --debug is not expected either.
    QCOMPARE(viewer->arguments.mid(1), extraArguments);
    QCOMPARE(viewer->logArguments, viewer->arguments);
}

// Debian's own SPICE client reads the plain file: it connects to the host and port of
// "[virt-viewer]", and removes the file as "delete-this-file=1" asks.
void TestRemoteViewerSelvarineSPICE::readByRemoteViewer()
{
    const QString remoteViewer = QStandardPaths::findExecutable(QStringLiteral("remote-viewer"));
    QVERIFY2(!remoteViewer.isEmpty(),
             "this test needs remote-viewer (Debian package virt-viewer) and cannot find it");
    // remote-viewer is a graphical program and needs a display to open its window, so the test
    // starts an X server for it.
    XvfbServer xvfb;
    QVERIFY2(xvfb.start(),
             qPrintable(QStringLiteral("this test needs an X server: %1").arg(xvfb.errorString())));
    QTcpServer spice;
    // Port 0 lets the system pick a free port, which is written into the connection file below.
    QVERIFY2(spice.listen(QHostAddress::LocalHost, 0), qPrintable(spice.errorString()));

    ProcessLog::setLogLevel(ProcessLog::defaultLogLevel | ProcessLog::debugLogLevel);
    auto viewer = spiceViewer(QStringLiteral("7.0.1"), SpiceTransport, QStringLiteral("6.1.2"));
    // Host and port have to be set before prepare(), which writes them into the file the client
    // reads.
    viewer->connectionInfo.host = QStringLiteral("127.0.0.1");
    viewer->connectionInfo.port = QString::number(spice.serverPort());
    QVERIFY(viewer->prepare());
    QCOMPARE(viewer->arguments.last(), QStringLiteral("--debug"));

    QProcess process;
    // The client's error output is merged in, so the failure messages below can show it.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(remoteViewer, viewer->arguments);
    QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
    // Kept now because processId() returns 0 once the process has ended.
    const qint64 pid = process.processId();
    const auto output = [&process] { return QString::fromLocal8Bit(process.readAll()); };

    QByteArray received;
    QTRY_VERIFY2_WITH_TIMEOUT(
        spice.hasPendingConnections(),
        qPrintable(QStringLiteral("remote-viewer did not connect:\n%1").arg(output())), 10000);
    // The server is the socket's parent. The pointer is declared after the server and so deletes
    // the socket first, which also takes it off the parent's list, and it is not deleted twice.
    std::unique_ptr<QTcpSocket> socket(spice.nextPendingConnection());
    // TCP may deliver the first bytes in several pieces, so they are gathered until at least four
    // are there.
    QTRY_VERIFY2_WITH_TIMEOUT((received += socket->readAll()).size() >= 4, qPrintable(output()),
                              10000);
    // "REDQ" is the magic with which a SPICE client opens its link message, so this is a SPICE
    // connection and not just any TCP one.
    QCOMPARE(received.left(4), QByteArray("REDQ"));
    // The client removes the file in its own process and at its own time, so the check is repeated
    // until it holds or times out.
    QTRY_VERIFY2(!QFileInfo::exists(viewer->tmpFilePath), qPrintable(output()));

    ::kill(pid_t(pid), SIGTERM);
    // The client has no real SPICE server to talk to and is not expected to quit by itself. It
    // gets five seconds to react to SIGTERM before it is killed.
    if (!process.waitForFinished(5000)) {
        ::kill(pid_t(pid), SIGKILL);
        // Waits for the end after SIGKILL too, so that the QProcess is not destroyed while its
        // program still runs.
        process.waitForFinished(5000);
    }
}

QTEST_MAIN(TestRemoteViewerSelvarineSPICE)
#include "tst_remoteviewerselvarinespice.moc"
