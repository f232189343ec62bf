// The built "Selvarine Viewer" program, started as the client starts it, with the fake viewer
// program in place of xfreerdp and remote-viewer: what it hands them, on the command line, on
// standard input and in files, what it leaves behind, and how it refuses bad input.

#include "fakeviewers.h"
#include "ownviewerrun.h"
#include "paramscipher.h"
#include "testbroker.h"
#include "testwsproxy.h"
#include "versionnumber.h"

#include <QSslCertificate>

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString ServerId = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
// "canary-pw-7f3a" enciphered with the key of ServerId
const QString EncipheredCanary = QStringLiteral("blowfish:bc594deaa73fba6793ccbf6d3b7212da");
const QStringList Canaries{QStringLiteral("canary-pw-7f3a"), QStringLiteral("canary-spice-1")};

const QByteArray SpiceFile = "[virt-viewer]\n"
                             "type=spice\n"
                             "host=127.0.0.1\n"
                             "port=5930\n"
                             "password=canary-spice-1\n"
                             "tls-port=-1\n"
                             "delete-this-file=1\n"
                             "\n"
                             "[selvarine]\n"
                             "server-id=3f2504e0-4f89-41d3-9a0c-0305e82c3301\n"
                             "enable-usb=0\n";
const QByteArray RemoteViewerFile = "[virt-viewer]\n"
                                    "type=spice\n"
                                    "host=127.0.0.1\n"
                                    "port=5930\n"
                                    "password=canary-spice-1\n"
                                    "tls-port=-1\n"
                                    "delete-this-file=1\n"
                                    "enable-usbredir=0\n";

QString program()
{
    return QStringLiteral(SLVN_VIEWER_PROGRAM);
}

QString slvnForm(const QString &rdpUrl)
{
    return QStringLiteral("slvn://viewer?data=")
           + QString::fromLatin1(ParamsCipher::encrypt(rdpUrl.toUtf8()));
}

// A connection file in a folder of the test, as the client leaves it in the temporary folder.
QString writeConnectionFile(const QTemporaryDir &dir, const QString &name, const QByteArray &data)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return QString();
    return path;
}

const QString ProxyTicket = QStringLiteral("canary-ticket-51ab");

// The broker's proxy address as the client passes it: a path and a ticket in the query.
QString proxyAddress(const TestWsProxy &proxy, const QString &query = QString())
{
    return proxy.url().toString() + QStringLiteral("/ws?") + query + QStringLiteral("ticket=")
           + ProxyTicket;
}

// "@name": a connection file of that name holding `content`; otherwise the argument itself.
QStringList inputArguments(const QTemporaryDir &dir, const QString &input,
                           const QByteArray &content)
{
    if (!input.startsWith('@'))
        return {input};
    return {writeConnectionFile(dir, input.mid(1), content)};
}

// The viewer program the input is for.
QString viewerFor(const QString &input)
{
    return input.startsWith('@') ? QStringLiteral("remote-viewer") : QStringLiteral("xfreerdp");
}

// Runs the program to its end while this test's event loop serves the proxy.
bool runServed(OwnViewerRun &run, const QStringList &arguments)
{
    if (!run.start(arguments))
        return false;
    const bool ended =
        QTest::qWaitFor([&run] { return run.process().state() == QProcess::NotRunning; }, 60000);
    // a run that did not end is killed
    return run.waitForFinished(0) && ended;
}

// The port the tunnel was given in `actual` where `expected` holds "%port"; 0 when the rest does
// not match.
quint16 tunnelPortIn(const QString &actual, const QString &expected)
{
    QString pattern = QRegularExpression::escape(expected);
    pattern.replace(QRegularExpression::escape(QStringLiteral("%port")), QStringLiteral("(\\d+)"));
    const QRegularExpressionMatch match =
        QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$')).match(actual);
    if (!match.hasMatch())
        return 0;
    const quint16 port = quint16(match.captured(1).toUInt());
    for (int i = 2; i <= match.lastCapturedIndex(); ++i) {
        if (match.captured(i).toUInt() != port)
            return 0;
    }
    return port;
}

} // namespace

class TestViewerProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void version();
    void rdpForms_data();
    void rdpForms();
    void spiceForms_data();
    void spiceForms();
    void credentialsOfTheFileStayOutOfTheLog();
    void exitCodeOfTheViewer();
    void badInput_data();
    void badInput();
    void refusesFileNotOurs_data();
    void refusesFileNotOurs();
    void missingViewer_data();
    void missingViewer();
    void throughTheTunnel_data();
    void throughTheTunnel();
    void proxyCertificate_data();
    void proxyCertificate();
};

void TestViewerProgram::initTestCase()
{
    TestWsProxy::clearProxyEnvironment();
}

void TestViewerProgram::version()
{
    OwnViewerRun run(program());
    QVERIFY(run.run({"--version"}));
    QCOMPARE(run.exitCode(), 0);
    const QString firstLine = QString::fromUtf8(run.standardOutput()).section('\n', 0, 0);
    QCOMPARE(firstLine, QStringLiteral(SLVN_CLIENT_VERSION));
    // the client writes the newest forms for 7.0 and later
    QVERIFY(VersionNumber::compare(VersionNumber::fromString(firstLine).normalized(),
                                   VersionNumber::fromString("7.0").normalized())
            >= 0);
    // the client hands the URL over in a file to a program that announces it
    QCOMPARE(QString::fromUtf8(run.standardOutput()).section('\n', 1),
             QStringLiteral("features: parameter-file\n"));
    QVERIFY(run.standardError().isEmpty());
}

void TestViewerProgram::rdpForms_data()
{
    QTest::addColumn<QStringList>("arguments");
    // not null: the first argument names the parameter file, which holds this
    QTest::addColumn<QByteArray>("parameterFile");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("language");

    const QString old = "rdp://bob:canary-pw-7f3a@127.0.0.1:3390?/clipboard=&/t=Desk"
                        "&/cert-ignore=";
    const QStringList oldExpected{"/v:127.0.0.1:3390", "/u:bob",       "/clipboard",
                                  "/t:Desk",           "/cert-ignore", "/from-stdin"};
    const QString current = "rdp://bob@127.0.0.1:3390?server_id=" + ServerId
                            + "&pwd=" + EncipheredCanary
                            + "&/sec=tls&clipboard=1&/t=Desk&/cert=ignore&+compression=";
    const QStringList currentExpected{"/v:127.0.0.1:3390", "/u:bob",     "/sec:tls",
                                      "+clipboard",        "/t:Desk",    "/cert:ignore",
                                      "+compression",      "/from-stdin"};

    QTest::newRow("old form") << QStringList{old} << QByteArray() << oldExpected << QString();
    QTest::newRow("old form, --lang=ru --debug")
        << QStringList{old, "--lang=ru", "--debug"} << QByteArray() << oldExpected << "ru";
    QTest::newRow("6.1 form") << QStringList{current} << QByteArray() << currentExpected
                              << QString();
    QTest::newRow("6.1 form, --debug")
        << QStringList{current, "--debug"} << QByteArray() << currentExpected << QString();
    QTest::newRow("slvn form") << QStringList{slvnForm(current)} << QByteArray() << currentExpected
                               << QString();
    QTest::newRow("slvn form, --lang=ru --debug")
        << QStringList{slvnForm(current), "--lang=ru", "--debug"} << QByteArray() << currentExpected
        << "ru";
    const QString file = QStringLiteral("Selvarine Viewer-a1B2c3.slvn");
    QTest::newRow("slvn form in a parameter file, --lang=ru --debug")
        << QStringList{file, "--lang=ru", "--debug"} << slvnForm(current).toUtf8() + '\n'
        << currentExpected << "ru";
    QTest::newRow("6.1 form in a parameter file without a line end")
        << QStringList{file} << current.toUtf8() << currentExpected << QString();
}

void TestViewerProgram::rdpForms()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, parameterFile);
    QFETCH(QStringList, expected);
    QFETCH(QString, language);

    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    QVERIFY(!viewers.install("xfreerdp").isEmpty());
    QVERIFY(viewers.configure("xfreerdp", {{"recordStdin", true}}));

    QTemporaryDir dir;
    if (!parameterFile.isNull()) {
        arguments.first() = writeConnectionFile(dir, arguments.first(), parameterFile);
        QVERIFY(!arguments.first().isEmpty());
    }

    OwnViewerRun run(program());
    QVERIFY(run.run(arguments));
    QCOMPARE(run.exitCode(), 0);
    // read and gone
    if (!parameterFile.isNull())
        QVERIFY(!QFile::exists(arguments.first()));

    const QList<FakeViewerRun> runs = viewers.runs("xfreerdp");
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.first().argv.mid(1), expected);
    QCOMPARE(runs.first().stdinData, QByteArray("canary-pw-7f3a\n"));
    QCOMPARE(QString::fromUtf8(runs.first().environment("LANGUAGE")), language);

    const QByteArray log = run.log();
    QVERIFY2(log.contains("Starting "), log.constData());
    QVERIFY2(log.contains("/v:127.0.0.1:3390"), log.constData());
    QCOMPARE(log.contains("Debug mode enabled"), arguments.contains("--debug"));
    for (const QString &canary : Canaries)
        QVERIFY2(!log.contains(canary.toUtf8()), log.constData());
}

void TestViewerProgram::spiceForms_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("mode");

    const QByteArray qvd = "slvn_viewer_data=" + ParamsCipher::encrypt(SpiceFile) + "\n";
    QTest::newRow(".vv") << "Selvarine Viewer-a1B2c3.vv" << SpiceFile << QStringList{} << 0600;
    QTest::newRow(".vv, --lang=ru --debug")
        << "Selvarine Viewer-a1B2c3.vv" << SpiceFile << QStringList{"--lang=ru", "--debug"} << 0600;
    // as a browser saves a download: others may read it, no one else may change it
    QTest::newRow(".vv readable by all") << "desk.vv" << SpiceFile << QStringList{} << 0644;
    QTest::newRow(".qvd") << "Selvarine Viewer-a1B2c3.qvd" << qvd << QStringList{} << 0600;
    QTest::newRow(".qvd, --debug")
        << "Selvarine Viewer-a1B2c3.qvd" << qvd << QStringList{"--debug"} << 0600;
}

void TestViewerProgram::spiceForms()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, options);
    QFETCH(int, mode);

    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    QVERIFY(!viewers.install("remote-viewer").isEmpty());
    QTemporaryDir dir;
    const QString received = writeConnectionFile(dir, fileName, content);
    QVERIFY(!received.isEmpty());
    QCOMPARE(::chmod(QFile::encodeName(received).constData(), mode_t(mode)), 0);

    OwnViewerRun run(program());
    QVERIFY(run.run(QStringList{received} + options));
    QCOMPARE(run.exitCode(), 0);

    const QList<FakeViewerRun> runs = viewers.runs("remote-viewer");
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.first().argv.size(), 2);
    const QString written = runs.first().argv.at(1);
    QVERIFY2(written.startsWith(QDir::tempPath() + "/Selvarine Viewer-"), qPrintable(written));
    QVERIFY(written.endsWith(".vv"));
    QCOMPARE(runs.first().files.size(), 1);
    QCOMPARE(runs.first().files.first().data, RemoteViewerFile);
    QCOMPARE(runs.first().files.first().mode, 0600);

    // nothing with connection data stays behind: not what the client wrote, nor what
    // remote-viewer did not delete (the fake does not)
    QVERIFY(!QFile::exists(received));
    QVERIFY(!QFile::exists(written));

    const QByteArray log = run.log();
    QVERIFY2(log.contains("password=*****"), log.constData());
    for (const QString &canary : Canaries)
        QVERIFY2(!log.contains(canary.toUtf8()), log.constData());
}

// Whatever credential a broker's file gives remote-viewer, in its own keys or in a URL's user
// information, the log shows masked, both as received and as written for remote-viewer.
void TestViewerProgram::credentialsOfTheFileStayOutOfTheLog()
{
    const QStringList secrets{QStringLiteral("canary-sso-3b71"), QStringLiteral("canary-js-c40e"),
                              QStringLiteral("canary-url-9d25"), QStringLiteral("canary-spice-1")};
    const QByteArray file = "[virt-viewer]\ntype=spice\nhost=127.0.0.1\nport=5930\n"
                            "password=canary-spice-1\nsso-token=canary-sso-3b71\n"
                            "jsessionid=canary-js-c40e\n"
                            "newer-version-url=https://user:canary-url-9d25@example.com/get\n"
                            "delete-this-file=1\n";
    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    QVERIFY(!viewers.install("remote-viewer").isEmpty());
    QTemporaryDir dir;
    const QString received = writeConnectionFile(dir, QStringLiteral("desk.vv"), file);
    QVERIFY(!received.isEmpty());

    OwnViewerRun run(program());
    QVERIFY(run.run(QStringList{received, QStringLiteral("--debug")}));
    QCOMPARE(run.exitCode(), 0);
    const QList<FakeViewerRun> runs = viewers.runs("remote-viewer");
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.first().files.size(), 1);
    // remote-viewer gets them as they are
    for (const QString &secret : secrets)
        QVERIFY(runs.first().files.first().data.contains(secret.toUtf8()));

    const QByteArray log = run.log();
    for (const QByteArray &line : {QByteArray("sso-token=*****"), QByteArray("jsessionid=*****"),
                                   QByteArray("newer-version-url=https://*****@example.com/get")})
        QCOMPARE(log.count(line), 2);
    for (const QString &secret : secrets)
        QVERIFY2(!log.contains(secret.toUtf8()), qPrintable(secret + "\n" + log));
}

void TestViewerProgram::exitCodeOfTheViewer()
{
    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    QVERIFY(!viewers.install("xfreerdp").isEmpty());
    QVERIFY(viewers.configure("xfreerdp", {{"exitCode", 132}}));

    // it does not read its password: the program must not die of the closed pipe
    OwnViewerRun run(program());
    QVERIFY(run.run({"rdp://bob:canary-pw-7f3a@127.0.0.1?/t=x"}));
    QCOMPARE(run.exitCode(), 132);
    QVERIFY(run.log().contains("xfreerdp exited with code 132"));
}

void TestViewerProgram::badInput_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QByteArray>("fileContent");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("fileRemains");

    QTest::newRow("other scheme") << "vnc://127.0.0.1:5900" << QByteArray() << "unsupported scheme"
                                  << false;
    QTest::newRow("container that does not decode")
        << "slvn://viewer?data=11AAAA" << QByteArray() << "does not decode" << false;
    QTest::newRow("pwd that does not decipher")
        << "rdp://bob@h?server_id=" + ServerId + "&pwd=blowfish:00112233445566778899aabbccddeeff"
        << QByteArray() << "does not decipher" << false;
    QTest::newRow("missing file") << "@missing.vv" << QByteArray() << "does not exist" << false;
    QTest::newRow("folder in place of a file")
        << "@" << QByteArray() << "is not a regular file" << false;
    QTest::newRow("empty file") << "@empty.vv" << QByteArray("") << "is empty" << true;
    QTest::newRow("file that is no connection file")
        << "@notes.txt" << QByteArray("shopping list\n") << "no \"key=value\"" << true;
    QTest::newRow(".qvd that does not decode")
        << "@broken.qvd" << QByteArray("slvn_viewer_data=11AAAA\n") << "does not decode" << false;
    QTest::newRow("parameter file whose URL does not decode")
        << "@broken.slvn" << QByteArray("slvn://viewer?data=11AAAA\n") << "does not decode"
        << false;
    // Qt's reason quotes the whole URL, password and all
    QTest::newRow("a port out of range")
        << "rdp://bob:canary-pw-7f3a@127.0.0.1:99999?/t=x" << QByteArray()
        << "the connection URL is not valid: Invalid port or port number out of range; source "
           "was \"rdp://*****@127.0.0.1:99999?/t=*****\""
        << false;
    QTest::newRow("a password Qt cannot read")
        << "rdp://bob:canary pw 7f3a@127.0.0.1?/t=x" << QByteArray()
        << "the connection URL is not valid: Invalid password; source was "
           "\"rdp://*****@127.0.0.1?/t=*****\""
        << false;
    QTest::newRow("unknown option") << "rdp://h" << QByteArray() << "unknown argument" << false;
    // never read, so nothing else would remove the URL
    QTest::newRow("parameter file, unknown option")
        << "@Selvarine Viewer-a1B2c3.slvn" << slvnForm("rdp://h?/t=x").toUtf8() + '\n'
        << "unknown argument" << false;
    // a broker's transport script may name this program on its ".vv" file: its text never
    // becomes FreeRDP options, a shared local folder among them
    QTest::newRow("a URL in a file that is no parameter file")
        << "@remote-viewer-a1B2c3.vv" << QByteArray("rdp://h?/drive=home,/home&/t=x\n")
        << "no \"key=value\"" << true;
    QTest::newRow("connection file, unknown option")
        << "@Selvarine Viewer-a1B2c3.vv" << SpiceFile << "unknown argument" << true;
}

void TestViewerProgram::badInput()
{
    QFETCH(QString, argument);
    QFETCH(QByteArray, fileContent);
    QFETCH(QString, reason);
    QFETCH(bool, fileRemains);

    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    QVERIFY(!viewers.install("xfreerdp").isEmpty());
    QVERIFY(!viewers.install("remote-viewer").isEmpty());

    // "@name": a path in the test's folder, with the content when one is given
    QTemporaryDir dir;
    QStringList arguments{argument};
    if (argument.startsWith('@')) {
        arguments = QStringList{dir.filePath(argument.mid(1))};
        if (!fileContent.isNull())
            QVERIFY(!writeConnectionFile(dir, argument.mid(1), fileContent).isEmpty());
    }
    if (QString(QTest::currentDataTag()).contains("unknown option"))
        arguments << "--fullscreen";

    OwnViewerRun run(program());
    QVERIFY(run.run(arguments));
    QVERIFY(run.exitCode() != 0);
    const QString errors = QString::fromUtf8(run.standardError());
    QCOMPARE(errors.count('\n'), 1);
    QVERIFY2(errors.startsWith("Selvarine Viewer: ") && errors.contains(reason),
             qPrintable(errors));
    QVERIFY2(run.log().contains(errors.mid(18).trimmed().toUtf8()), run.log().constData());
    QVERIFY2(!errors.contains("canary"), qPrintable(errors));
    QVERIFY2(!run.log().contains("canary"), run.log().constData());
    QVERIFY(viewers.runs().isEmpty());
    if (!fileContent.isNull())
        QCOMPARE(QFile::exists(arguments.first()), fileRemains);
}

// The temporary folder is shared: another user may put a file of theirs, or a link, under the
// name the program is given, and a file that others may open has shown its secrets already. None
// is read, and none is removed.
void TestViewerProgram::refusesFileNotOurs_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");

    const QByteArray parameterFile = slvnForm("rdp://bob@h?/t=x").toUtf8() + '\n';
    QTest::newRow("link to a parameter file of ours")
        << "link" << parameterFile << "is a symbolic link";
    QTest::newRow("parameter file readable by the group")
        << "0640" << parameterFile << "is open to other users (mode 0640)";
    QTest::newRow("parameter file readable by all") << "0644" << parameterFile << "(mode 0644)";
    QTest::newRow("connection file writable by all") << "0602" << SpiceFile << "(mode 0602)";
    QTest::newRow("parameter file of another user")
        << "other user" << parameterFile << "belongs to another user (uid 65534)";
    QTest::newRow("connection file of another user")
        << "other user" << SpiceFile << "belongs to another user (uid 65534)";
    // opened without waiting for a writer that never comes
    QTest::newRow("FIFO") << "fifo" << QByteArray() << "is not a regular file";
}

void TestViewerProgram::refusesFileNotOurs()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);

    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    QVERIFY(!viewers.install("xfreerdp").isEmpty());
    QVERIFY(!viewers.install("remote-viewer").isEmpty());

    QTemporaryDir dir;
    const QString named = dir.filePath("Selvarine Viewer-a1B2c3.slvn");
    QString target = named;
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(named).constData(), 0600), 0);
    } else {
        if (kind == "link")
            target = dir.filePath("target.slvn");
        QCOMPARE(writeConnectionFile(dir, QFileInfo(target).fileName(), content), target);
    }
    if (kind == "link")
        QVERIFY(QFile::link(target, named));
    if (kind.startsWith('0'))
        QCOMPARE(::chmod(QFile::encodeName(named).constData(), kind.toUInt(nullptr, 8)), 0);
    if (kind == "other user") {
        if (::geteuid() != 0)
            QSKIP("a file of another user (uid 65534) is made by root only");
        QCOMPARE(::chown(QFile::encodeName(named).constData(), 65534, 65534), 0);
    }

    OwnViewerRun run(program());
    QVERIFY(run.run({named, "--debug"}));
    QVERIFY(run.exitCode() != 0);
    const QString errors = QString::fromUtf8(run.standardError());
    QVERIFY2(errors.startsWith("Selvarine Viewer: the file \"" + named + "\" ")
                 && errors.contains(reason) && errors.count('\n') == 1,
             qPrintable(errors));
    QVERIFY2(run.log().contains(reason.toUtf8()), run.log().constData());
    QVERIFY(viewers.runs().isEmpty());
    QVERIFY(QFileInfo::exists(named) || QFileInfo(named).isSymLink());
    QVERIFY(QFile::exists(target));
    if (!content.isEmpty()) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }
}

void TestViewerProgram::missingViewer_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("package");

    QTest::newRow("xfreerdp") << "rdp://127.0.0.1?/t=x"
                              << "freerdp2-x11";
    QTest::newRow("remote-viewer") << "@Selvarine Viewer-a1B2c3.vv"
                                   << "virt-viewer";
}

void TestViewerProgram::missingViewer()
{
    QFETCH(QString, argument);
    QFETCH(QString, package);

    QTemporaryDir dir;
    if (argument.startsWith('@'))
        argument = writeConnectionFile(dir, argument.mid(1), SpiceFile);
    QVERIFY(!argument.isEmpty());

    OwnViewerRun run(program());
    // a PATH on which neither program exists, and a temporary folder to look into afterwards
    run.environment().insert("PATH", dir.path());
    QTemporaryDir temporary;
    run.environment().insert("TMPDIR", temporary.path());
    QVERIFY(run.run({argument}));
    QVERIFY(run.exitCode() != 0);
    const QString errors = QString::fromUtf8(run.standardError());
    QCOMPARE(errors.count('\n'), 1);
    QVERIFY2(errors.contains(package), qPrintable(errors));
    QVERIFY(run.log().contains(package.toUtf8()));
    // the plain file for remote-viewer is not left behind either
    QCOMPARE(QDir(temporary.path()).entryList(QDir::Files), QStringList());
}

void TestViewerProgram::throughTheTunnel_data()
{
    // an RDP URL ("slvn:" before it: in the enciphered form), or "@name" for a connection file
    // holding `content` (enciphered for a ".qvd"); "%proxy" is the broker's proxy address, in the
    // URL percent-encoded
    QTest::addColumn<QString>("input");
    QTest::addColumn<QByteArray>("content");
    // what the viewer program is given: xfreerdp's arguments one a line, or remote-viewer's
    // file; "%port" is the tunnel's port
    QTest::addColumn<QString>("expected");
    // the handshake's headers; empty: no such header
    QTest::addColumn<QByteArray>("gusid");
    QTest::addColumn<QByteArray>("ursi");
    // the proxy's query before its ticket
    QTest::addColumn<QString>("query");

    const QString rdp = "rdp://bob@desk.invalid:3389?server_id=" + ServerId
                        + "&pwd=" + EncipheredCanary + "&/t=Desk&/cert=ignore";
    QTest::newRow("RDP: the workplace through the tunnel")
        << "slvn:" + rdp + "&gusid=3f2504e0&ursi=17&sslVerify=1&proxyWS=%proxy" << QByteArray()
        << "/v:127.0.0.1:%port\n/cert-name:desk.invalid\n/u:bob\n/t:Desk\n/cert:ignore\n"
           "/from-stdin"
        << QByteArray("3f2504e0") << QByteArray("17") << QString();
    // the log names the proxy's host, not the one an "@" in the query seems to give
    QTest::newRow("RDP: an @ in the proxy's query")
        << "slvn:" + rdp + "&sslVerify=1&proxyWS=%proxy" << QByteArray()
        << "/v:127.0.0.1:%port\n/cert-name:desk.invalid\n/u:bob\n/t:Desk\n/cert:ignore\n"
           "/from-stdin"
        << QByteArray() << QByteArray() << "user=bob@corp.example&";
    QTest::newRow("RDP with an RDS gateway: the gateway through the tunnel")
        << rdp
               + "&/load-balance-info=tsv://Desk&/gateway:g=gw.invalid:443&gusid=g-2"
                 "&sslVerify=1&proxyWS=%proxy"
        << QByteArray()
        << "/v:desk.invalid:3389\n/u:bob\n/t:Desk\n/cert:ignore\n/load-balance-info:tsv://Desk\n"
           "/g:127.0.0.1:%port\n/from-stdin"
        << QByteArray("g-2") << QByteArray() << QString();

    const QByteArray selvarine = "\n[selvarine]\nserver-id=" + ServerId.toLatin1()
                                 + "\nproxy=%proxy\nssl-verify=1\nGUSID=5d1c\nURSI=42\n";
    const QByteArray plainAndTls = "[virt-viewer]\ntype=spice\nhost=desk.invalid\nport=5900\n"
                                   "password=canary-spice-1\ntls-port=5901\ndelete-this-file=1\n"
                                   "secure-channels=main;inputs\nproxy=%proxy\n"
                                   + selvarine;
    QTest::newRow("SPICE .qvd with a plain and a TLS port: the plain port")
        << "@Selvarine Viewer-a1B2c3.qvd" << plainAndTls
        << "[virt-viewer]\ntype=spice\nhost=127.0.0.1\nport=%port\npassword=canary-spice-1\n"
           "delete-this-file=1\n"
        << QByteArray("5d1c") << QByteArray("42") << QString();
    QTest::newRow("VOKA .vv with a TLS port alone: TLS through the tunnel")
        << "@Selvarine Viewer-a1B2c3.vv"
        << "[virt-viewer]\ntype=voka\nhost=desk.invalid\nport=\npassword=\ntls-port=5901\n"
           "delete-this-file=1\nproxy=%proxy\n"
               + selvarine
        << "[virt-viewer]\ntype=spice\nhost=127.0.0.1\ntls-port=%port\npassword=\n"
           "delete-this-file=1\n"
        << QByteArray("5d1c") << QByteArray("42") << QString();
}

// The built program reads its real input, starts its tunnel and hands the viewer the tunnel's
// end; the stand-in viewer connects there, and its greeting reaches the broker's proxy with the
// session's headers, and the proxy's answer comes back.
void TestViewerProgram::throughTheTunnel()
{
    QFETCH(QString, input);
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    QFETCH(QByteArray, gusid);
    QFETCH(QByteArray, ursi);
    QFETCH(QString, query);

    TestWsProxy proxy;
    QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
    TestWsScript script;
    script.replies = {"WELCOME\n"};
    proxy.setScript(script);
    const QString address = proxyAddress(proxy, query);
    input.replace("%proxy", QUrl::toPercentEncoding(address));
    if (input.startsWith("slvn:"))
        input = slvnForm(input.mid(5));
    content.replace("%proxy", address.toUtf8());
    if (input.endsWith(".qvd"))
        content = "slvn_viewer_data=" + ParamsCipher::encrypt(content) + "\n";

    const QString viewer = viewerFor(input);
    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    QVERIFY(!viewers.install(viewer).isEmpty());
    QVERIFY(viewers.configure(viewer, {{"mode", "connect"}, {"awaitReply", true}}));

    QTemporaryDir dir;
    OwnViewerRun run(program());
    QVERIFY(runServed(run, inputArguments(dir, input, content)));
    QVERIFY2(run.exitCode() == 0, run.log().constData());

    const QList<FakeViewerRun> runs = viewers.runs(viewer);
    QCOMPARE(runs.size(), 1);
    const QString given = viewer == "xfreerdp"
                              ? runs.first().argv.mid(1).join('\n')
                              : QString::fromLocal8Bit(runs.first().files.first().data);
    QVERIFY2(tunnelPortIn(given, expected) != 0, qPrintable(given));

    // the greeting came through that port: the tunnel's
    QCOMPARE(proxy.messages().join(), "HELLO " + QByteArray::number(runs.first().pid) + '\n');
    QCOMPARE(proxy.requests().size(), 1);
    const QNetworkRequest request = proxy.requests().first();
    QCOMPARE(request.url().path(), QStringLiteral("/ws"));
    QCOMPARE(request.url().query(), query + "ticket=" + ProxyTicket);
    QCOMPARE(request.rawHeader("GUSID"), gusid);
    QCOMPARE(request.hasRawHeader("GUSID"), !gusid.isEmpty());
    QCOMPARE(request.rawHeader("URSI"), ursi);
    QCOMPARE(request.hasRawHeader("URSI"), !ursi.isEmpty());

    const QByteArray log = run.log();
    for (const QString &secret : Canaries + QStringList{ProxyTicket})
        QVERIFY2(!log.contains(secret.toUtf8()), qPrintable(secret + "\n" + log));
    const QString masked = query.isEmpty() ? "ticket=*****" : "user=*****&ticket=*****";
    QVERIFY2(log.contains(
                 ("for the WebSocket proxy " + proxy.url().toString() + "/ws?" + masked).toUtf8()),
             log.constData());
}

void TestViewerProgram::proxyCertificate_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QByteArray>("content");
    // the proxy's certificate is in the trust store the program reads (SSL_CERT_FILE)
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<bool>("opens");

    const QString rdp = "rdp://bob@desk.invalid:3389?/t=Desk&/cert=ignore&gusid=g-1&proxyWS=%proxy";
    const QByteArray spice = "[virt-viewer]\ntype=spice\nhost=desk.invalid\nport=5900\n"
                             "tls-port=-1\ndelete-this-file=1\nproxy=%proxy\n\n[selvarine]\n"
                             "proxy=%proxy\nGUSID=g-1\n";
    QTest::newRow("RDP URL, checked, trusted")
        << rdp + "&sslVerify=1" << QByteArray() << true << true;
    QTest::newRow("RDP URL, checked, not trusted")
        << rdp + "&sslVerify=1" << QByteArray() << false << false;
    QTest::newRow("RDP URL, sslVerify=0, not trusted")
        << rdp + "&sslVerify=0" << QByteArray() << false << true;
    QTest::newRow("SPICE file, checked, trusted")
        << "@Selvarine Viewer-a1B2c3.vv" << spice + "ssl-verify=1\n"
        << true << true;
    QTest::newRow("SPICE file, checked, not trusted")
        << "@Selvarine Viewer-a1B2c3.vv" << spice + "ssl-verify=1\n"
        << false << false;
    QTest::newRow("SPICE file, ssl-verify=0, not trusted")
        << "@Selvarine Viewer-a1B2c3.vv" << spice + "ssl-verify=0\n"
        << false << true;
}

// A wss:// proxy: its certificate (for 127.0.0.1) is checked against the trust store unless the
// input says not to; a refused proxy gets nothing of the viewer's bytes.
void TestViewerProgram::proxyCertificate()
{
    QFETCH(QString, input);
    QFETCH(QByteArray, content);
    QFETCH(bool, trusted);
    QFETCH(bool, opens);

    TestWsProxy proxy(TestWsProxy::Tls);
    QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
    TestWsScript script;
    script.replies = {"WELCOME\n"};
    proxy.setScript(script);
    const QString address = proxyAddress(proxy);
    input.replace("%proxy", QUrl::toPercentEncoding(address));
    content.replace("%proxy", address.toUtf8());

    const QString viewer = viewerFor(input);
    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    QVERIFY(!viewers.install(viewer).isEmpty());
    QVERIFY(viewers.configure(viewer, {{"mode", "connect"}, {"awaitReply", true}}));

    QTemporaryDir dir;
    OwnViewerRun run(program());
    run.environment().remove("SSL_CERT_FILE");
    run.environment().remove("SSL_CERT_DIR");
    if (trusted) {
        const QString store =
            writeConnectionFile(dir, "proxy-ca.pem", TestBroker::certificate().toPem());
        QVERIFY(!store.isEmpty());
        run.environment().insert("SSL_CERT_FILE", store);
    }
    QVERIFY(runServed(run, inputArguments(dir, input, content)));

    const QList<FakeViewerRun> runs = viewers.runs(viewer);
    QCOMPARE(runs.size(), 1);
    const QString errors = QString::fromUtf8(run.standardError());
    if (opens) {
        QVERIFY2(run.exitCode() == 0, qPrintable(errors + run.log()));
        QCOMPARE(proxy.messages().join(), "HELLO " + QByteArray::number(runs.first().pid) + '\n');
        QCOMPARE(proxy.requests().size(), 1);
        QCOMPARE(proxy.requests().first().rawHeader("GUSID"), QByteArray("g-1"));
    } else {
        // the stand-in viewer got no answer and says so with its exit code
        QVERIFY2(run.exitCode() != 0, qPrintable(errors + run.log()));
        QCOMPARE(proxy.connectionCount(), 0);
        QVERIFY(proxy.messages().isEmpty());
        QVERIFY2(errors.contains("Selvarine Viewer: ")
                     && errors.contains("certificate", Qt::CaseInsensitive),
                 qPrintable(errors));
        QVERIFY2(!errors.contains(ProxyTicket), qPrintable(errors));
    }
}

QTEST_GUILESS_MAIN(TestViewerProgram)
#include "tst_viewerprogram.moc"
