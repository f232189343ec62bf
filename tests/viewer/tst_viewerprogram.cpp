// The built "Selvarine Viewer" program, started as the client starts it, with the fake viewer
// program in place of xfreerdp and remote-viewer: what it hands them, on the command line, on
// standard input and in files, what it leaves behind, and how it refuses bad input.

#include "fakeviewers.h"
#include "ownviewerrun.h"
#include "paramscipher.h"
#include "versionnumber.h"

#include <QtTest>

#include <sys/stat.h>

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
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return QString();
    return path;
}

} // namespace

class TestViewerProgram : public QObject
{
    Q_OBJECT

private slots:
    void version();
    void rdpForms_data();
    void rdpForms();
    void spiceForms_data();
    void spiceForms();
    void exitCodeOfTheViewer();
    void badInput_data();
    void badInput();
    void missingViewer_data();
    void missingViewer();
};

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
    QVERIFY(run.standardError().isEmpty());
}

void TestViewerProgram::rdpForms_data()
{
    QTest::addColumn<QStringList>("arguments");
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

    QTest::newRow("old form") << QStringList{old} << oldExpected << QString();
    QTest::newRow("old form, --lang=ru --debug")
        << QStringList{old, "--lang=ru", "--debug"} << oldExpected << "ru";
    QTest::newRow("6.1 form") << QStringList{current} << currentExpected << QString();
    QTest::newRow("6.1 form, --debug")
        << QStringList{current, "--debug"} << currentExpected << QString();
    QTest::newRow("slvn form") << QStringList{slvnForm(current)} << currentExpected << QString();
    QTest::newRow("slvn form, --lang=ru --debug")
        << QStringList{slvnForm(current), "--lang=ru", "--debug"} << currentExpected << "ru";
}

void TestViewerProgram::rdpForms()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    QFETCH(QString, language);

    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    QVERIFY(!viewers.install("xfreerdp").isEmpty());
    QVERIFY(viewers.configure("xfreerdp", {{"recordStdin", true}}));

    OwnViewerRun run(program());
    QVERIFY(run.run(arguments));
    QCOMPARE(run.exitCode(), 0);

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

    const QByteArray qvd = "slvn_viewer_data=" + ParamsCipher::encrypt(SpiceFile) + "\n";
    QTest::newRow(".vv") << "Selvarine Viewer-a1B2c3.vv" << SpiceFile << QStringList{};
    QTest::newRow(".vv, --lang=ru --debug")
        << "Selvarine Viewer-a1B2c3.vv" << SpiceFile << QStringList{"--lang=ru", "--debug"};
    QTest::newRow(".qvd") << "Selvarine Viewer-a1B2c3.qvd" << qvd << QStringList{};
    QTest::newRow(".qvd, --debug")
        << "Selvarine Viewer-a1B2c3.qvd" << qvd << QStringList{"--debug"};
}

void TestViewerProgram::spiceForms()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, options);

    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    QVERIFY(!viewers.install("remote-viewer").isEmpty());
    QTemporaryDir dir;
    const QString received = writeConnectionFile(dir, fileName, content);
    QVERIFY(!received.isEmpty());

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
    QTest::newRow("folder in place of a file") << "@" << QByteArray() << "does not exist" << false;
    QTest::newRow("empty file") << "@empty.vv" << QByteArray("") << "is empty" << true;
    QTest::newRow("file that is no connection file")
        << "@notes.txt" << QByteArray("shopping list\n") << "no \"key=value\"" << true;
    QTest::newRow(".qvd that does not decode")
        << "@broken.qvd" << QByteArray("slvn_viewer_data=11AAAA\n") << "does not decode" << false;
    QTest::newRow("unknown option") << "rdp://h" << QByteArray() << "unknown argument" << false;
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
    if (QString(QTest::currentDataTag()) == "unknown option")
        arguments << "--fullscreen";

    OwnViewerRun run(program());
    QVERIFY(run.run(arguments));
    QVERIFY(run.exitCode() != 0);
    const QString errors = QString::fromUtf8(run.standardError());
    QCOMPARE(errors.count('\n'), 1);
    QVERIFY2(errors.startsWith("Selvarine Viewer: ") && errors.contains(reason),
             qPrintable(errors));
    QVERIFY2(run.log().contains(errors.mid(18).trimmed().toUtf8()), run.log().constData());
    QVERIFY(viewers.runs().isEmpty());
    if (!fileContent.isNull())
        QCOMPARE(QFile::exists(arguments.first()), fileRemains);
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

QTEST_GUILESS_MAIN(TestViewerProgram)
#include "tst_viewerprogram.moc"
