#include "installedclient.h"
#include "testbroker.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

// The client as `cmake --install` and scripts/register-client.sh leave it: the desktop entry
// and its link handlers, links opened with xdg-open as a browser opens them, and
// scripts/start-client.sh, which builds, installs and starts it.

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below `folder` with its content (a link: its target), to see whether a run
// changed anything.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        files.insert(path, info.isSymLink() ? info.symLinkTarget().toUtf8() : readFile(path));
    }
    return files;
}

} // namespace

class TestClientInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void desktopEntry();
    void registration();
    void link_data();
    void link();
    void startScriptWithoutDisplay();
    void scriptConfiguresBuildFolder_data();
    void scriptConfiguresBuildFolder();
    void startScriptBuildsWhatItInstalls_data();
    void startScriptBuildsWhatItInstalls();

private:
    QString xdgMime(const QString &mimeType);
    void runToBuildStep(const QTemporaryDir &dir, const QString &script,
                        const QStringList &arguments, QByteArray *output);

    InstalledClient client;
    TestBroker broker{TestBroker::Https};
};

void TestClientInstall::initTestCase()
{
    QVERIFY2(client.start(), qPrintable(client.errorString()));
    QVERIFY2(broker.start(), qPrintable("no loopback broker: " + broker.errorString()));
    for (const char *tool : {"desktop-file-validate", "xdg-open", "xdg-mime", "xdotool", "xprop"})
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing (scripts/packages.txt)").arg(tool)));
    QByteArray output;
    QVERIFY2(client.registerClient(&output), output.constData());
}

void TestClientInstall::cleanup()
{
    client.closeWindows();
}

QString TestClientInstall::xdgMime(const QString &mimeType)
{
    QByteArray output;
    int code = -1;
    client.run(QStringLiteral("xdg-mime"),
               {QStringLiteral("query"), QStringLiteral("default"), mimeType}, &code, &output);
    return QString::fromUtf8(output).trimmed();
}

void TestClientInstall::desktopEntry()
{
    const QString entry =
        InstalledClient::prefix() + QStringLiteral("/share/applications/selvarine-client.desktop");
    int code = -1;
    QByteArray output;
    QVERIFY(client.run(QStringLiteral("desktop-file-validate"), {entry}, &code, &output));
    QVERIFY2(code == 0 && output.trimmed().isEmpty(), output.constData());

    const QByteArray text = readFile(entry);
    QVERIFY2(text.contains("\nExec=" + QFile::encodeName(InstalledClient::program()) + " %u\n"),
             text.constData());
    QVERIFY(text.contains("\nMimeType=x-scheme-handler/daas;x-scheme-handler/daass;\n"));
    QVERIFY(text.contains("\nIcon=selvarine-client\n"));
    // the plugin beside the program, and the picture the program shows
    QVERIFY(
        QFile::exists(InstalledClient::prefix() + QStringLiteral("/bin/webviewuni_qwebengine.so")));
    QCOMPARE(readFile(InstalledClient::prefix()
                      + QStringLiteral("/share/icons/hicolor/scalable/apps/selvarine-client.svg")),
             readFile(InstalledClient::sourceDir() + QStringLiteral("/resources/selvarine.svg")));
}

void TestClientInstall::registration()
{
    QCOMPARE(xdgMime(QStringLiteral("x-scheme-handler/daass")),
             QStringLiteral("selvarine-client.desktop"));
    QCOMPARE(xdgMime(QStringLiteral("x-scheme-handler/daas")),
             QStringLiteral("selvarine-client.desktop"));

    const auto config = snapshot(client.folder(QStringLiteral("config")));
    const auto data = snapshot(client.folder(QStringLiteral("data")));
    QVERIFY(!config.isEmpty() && !data.isEmpty());
    QByteArray output;
    QVERIFY2(client.registerClient(&output), output.constData());
    QCOMPARE(snapshot(client.folder(QStringLiteral("config"))), config);
    QCOMPARE(snapshot(client.folder(QStringLiteral("data"))), data);
}

void TestClientInstall::link_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("text");
    const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(broker.port());
    QTest::newRow("ticket without workplace") << "daass://" + hostPort + "/T"
                                              << "Wrong path.";
    QTest::newRow("no host") << "daass:///T/S"
                             << "Host is not set.";
    QTest::newRow("no path") << "daas://" + hostPort << "Path is not set.";
}

// A link opened as a browser opens it: xdg-open finds the desktop entry through its generic path
// (no desktop environment), and the installed client says what is wrong with the link in one
// box of its own, then quits.
void TestClientInstall::link()
{
    QFETCH(QString, link);
    QFETCH(QString, text);
    QFile::remove(client.logPath());
    const int connections = broker.connectionCount();

    QProcess open;
    open.setProcessEnvironment(client.environment());
    open.setProcessChannelMode(QProcess::MergedChannels);
    open.start(QStringLiteral("xdg-open"), {link});
    QVERIFY2(open.waitForStarted(), qPrintable(open.errorString()));
    QStringList windows;
    QTRY_VERIFY_WITH_TIMEOUT(!(windows = client.visibleWindows()).isEmpty()
                                 || open.state() == QProcess::NotRunning,
                             30000);
    QVERIFY2(open.state() == QProcess::Running, open.readAll().constData());
    QCOMPARE(windows.size(), 1);
    QVERIFY(!client.hasParent(windows.first()));
    const QByteArray shown =
        QStringLiteral(", text[%1], informativeText[%2]").arg(text, link).toUtf8();
    QTRY_VERIFY2_WITH_TIMEOUT(client.log().contains(shown), client.log().constData(), 10000);

    QVERIFY(client.pressKey(windows.first(), QStringLiteral("Return")));
    QVERIFY2(open.waitForFinished(30000), client.log().constData());
    QCOMPARE(open.exitStatus(), QProcess::NormalExit);
    QVERIFY2(open.exitCode() == 0, open.readAll().constData());
    QVERIFY2(client.visibleWindows().isEmpty(), qPrintable(client.visibleWindows().join(' ')));
    QCOMPARE(broker.connectionCount(), connections);
}

// What a newcomer sees on a machine without a desktop: the build and the installation happen,
// then the script names the installed program and fails.
void TestClientInstall::startScriptWithoutDisplay()
{
    const QString build = qEnvironmentVariable("SLVN_TEST_BUILD_DIR");
    QVERIFY2(!build.isEmpty(), "SLVN_TEST_BUILD_DIR is not set");
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());

    QProcessEnvironment environment = client.environment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("PREFIX"), prefix.path());
    environment.insert(QStringLiteral("SLVN_BUILD_DIR"), build);
    QProcess script;
    script.setProcessEnvironment(environment);
    script.setWorkingDirectory(client.folder(QStringLiteral("home")));
    script.start(QStringLiteral("bash"),
                 {InstalledClient::sourceDir() + QStringLiteral("/scripts/start-client.sh")});
    QVERIFY(script.waitForFinished(300000));
    const QByteArray errors = script.readAllStandardError();
    const QByteArray output = script.readAllStandardOutput();
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QVERIFY2(script.exitCode() != 0, errors.constData());
    // the suite's own build is complete: the script's build step must not compile anything
    QVERIFY2(output.contains("ninja: no work to do."), output.constData());
    const QString program = prefix.filePath(QStringLiteral("bin/selvarine-client"));
    QVERIFY2(errors.contains("There is no display") && errors.contains(program.toUtf8()),
             errors.constData());

    QVERIFY(QFileInfo(program).isExecutable());
    QVERIFY(QFile::exists(prefix.filePath(QStringLiteral("bin/webviewuni_qwebengine.so"))));
    QVERIFY(QFile::exists(
        prefix.filePath(QStringLiteral("share/applications/selvarine-client.desktop"))));
    QVERIFY(QFile::exists(
        prefix.filePath(QStringLiteral("share/icons/hicolor/scalable/apps/selvarine-client.svg"))));
    // registered: the user's data folder now leads to this installation's entry
    QCOMPARE(QFileInfo(client.folder(QStringLiteral("data"))
                       + QStringLiteral("/applications/selvarine-client.desktop"))
                 .symLinkTarget(),
             prefix.filePath(QStringLiteral("share/applications/selvarine-client.desktop")));
    QVERIFY(client.visibleWindows().isEmpty());
}

void TestClientInstall::scriptConfiguresBuildFolder_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("madeWith");
    QTest::addColumn<QString>("generator");
    QTest::addColumn<QString>("buildType");
    // what the build step is given before --parallel: the configuration, where the folder
    // has several
    QTest::addColumn<QString>("configArguments");
    const QString start = QStringLiteral("start-client.sh");
    const QString tests = QStringLiteral("run-tests.sh");
    QTest::newRow("start script, made by a plain cmake -S . -B")
        << start << QStringList{QStringLiteral("-G"), QStringLiteral("Unix Makefiles")}
        << "Unix Makefiles"
        << "RelWithDebInfo" << QString();
    QTest::newRow("start script, new folder") << start << QStringList() << "Ninja"
                                              << "RelWithDebInfo" << QString();
    QTest::newRow("test script, the user's generator and type")
        << tests
        << QStringList{QStringLiteral("-G"), QStringLiteral("Unix Makefiles"),
                       QStringLiteral("-DCMAKE_BUILD_TYPE=Debug")}
        << "Unix Makefiles"
        << "Debug" << QString();
    // no type in the cache: each build names its configuration, or CMake builds Debug
    QTest::newRow("start script, multi-configuration folder")
        << start << QStringList{QStringLiteral("-G"), QStringLiteral("Ninja Multi-Config")}
        << "Ninja Multi-Config" << QString() << "--config RelWithDebInfo ";
}

// Runs scripts/<script> with `arguments` against the build folder "build" of `dir`, as far as
// its build step: a `cmake` first on PATH configures for real and stops the script at its build
// step, which it prints after "BUILD STEP", so that nothing is built.
void TestClientInstall::runToBuildStep(const QTemporaryDir &dir, const QString &script,
                                       const QStringList &arguments, QByteArray *output)
{
    const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
    QVERIFY(!cmake.isEmpty());
    const QString bin = dir.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    QFile wrapper(bin + QStringLiteral("/cmake"));
    QVERIFY(wrapper.open(QIODevice::WriteOnly));
    wrapper.write("#!/bin/sh\nif [ \"$1\" = --build ]; then echo \"BUILD STEP $*\"; exit 3; fi\n"
                  "exec '"
                  + QFile::encodeName(cmake) + "' \"$@\"\n");
    wrapper.close();
    QVERIFY(wrapper.setPermissions(wrapper.permissions() | QFileDevice::ExeOwner));
    QProcessEnvironment environment = client.environment();
    environment.insert(QStringLiteral("PATH"),
                       bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("PREFIX"), dir.filePath(QStringLiteral("prefix")));
    environment.insert(QStringLiteral("SLVN_BUILD_DIR"), dir.filePath(QStringLiteral("build")));
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("bash"),
              QStringList{InstalledClient::sourceDir() + QStringLiteral("/scripts/") + script}
                  + arguments);
    QVERIFY(run.waitForFinished(300000));
    *output = run.readAll();
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.exitCode() == 3 && output->contains("BUILD STEP --build "), output->constData());
}

// The scripts configure the build folder as they find it: one configured before keeps its
// generator and its build type, a new one gets Ninja, and a folder without a type is built
// optimised with debugging information, in a multi-configuration folder by naming that
// configuration.
void TestClientInstall::scriptConfiguresBuildFolder()
{
    QFETCH(QString, script);
    QFETCH(QStringList, madeWith);
    QFETCH(QString, generator);
    QFETCH(QString, buildType);
    QFETCH(QString, configArguments);
    const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
    QVERIFY(!cmake.isEmpty());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString build = dir.filePath(QStringLiteral("build"));
    if (!madeWith.isEmpty()) {
        int code = -1;
        QByteArray output;
        QVERIFY(client.run(cmake,
                           QStringList{QStringLiteral("-S"), InstalledClient::sourceDir(),
                                       QStringLiteral("-B"), build,
                                       QStringLiteral("-DSLVN_BUILD_TESTS=OFF"),
                                       QStringLiteral("-DSLVN_BUILD_BENCH=OFF")}
                               + madeWith,
                           &code, &output, 300000));
        QVERIFY2(code == 0, output.constData());
    }

    QByteArray output;
    runToBuildStep(dir, script, {}, &output);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(output.contains("BUILD STEP --build " + build.toUtf8() + ' ' + configArguments.toUtf8()
                             + "--parallel"),
             output.constData());
    const QByteArray cache = readFile(build + QStringLiteral("/CMakeCache.txt"));
    QVERIFY2(cache.contains("\nCMAKE_GENERATOR:INTERNAL=" + generator.toUtf8() + '\n'),
             cache.constData());
    if (buildType.isEmpty())
        QVERIFY2(!cache.contains("\nCMAKE_BUILD_TYPE:"), cache.constData());
    else
        QVERIFY2(cache.contains("\nCMAKE_BUILD_TYPE:STRING=" + buildType.toUtf8() + '\n'),
                 cache.constData());
}

void TestClientInstall::startScriptBuildsWhatItInstalls_data()
{
    QTest::addColumn<QStringList>("arguments");
    // every program and plugin the build step links, in the build folder
    QTest::addColumn<QStringList>("linked");
    const QStringList installed{
        QStringLiteral("app/Selvarine Viewer"), QStringLiteral("app/selvarine-client"),
        QStringLiteral("app/vdi-proxy"), QStringLiteral("ui/webengine/webviewuni_qwebengine.so")};
    QTest::newRow("client, new folder") << QStringList() << installed;
    // the demo's broker is compiled with the suite's precompiled header, whose anchor program
    // is linked with it
    QTest::newRow("demo, new folder")
        << QStringList{QStringLiteral("--demo")}
        << installed
               + QStringList{QStringLiteral("tests/slvn_test_pch"),
                             QStringLiteral("tests/support/demoseed/demo-seed"),
                             QStringLiteral("tests/support/fakeviewer/fakeviewer"),
                             QStringLiteral("tests/support/testbrokerprogram/test-broker")};
}

// A user who only wants the client does not wait for the test suite: on a new build folder the
// start script builds what it installs (with --demo, the demo's programs too) and no test
// program. Ninja lists every command of the targets the build step names, all of which a new
// folder runs; the list is read, nothing is built.
void TestClientInstall::startScriptBuildsWhatItInstalls()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, linked);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray output;
    runToBuildStep(dir, QStringLiteral("start-client.sh"), arguments, &output);
    if (QTest::currentTestFailed())
        return;
    const QRegularExpressionMatch step =
        QRegularExpression(QStringLiteral("BUILD STEP [^\n]* --target ([^\n]+)"))
            .match(QString::fromUtf8(output));
    QVERIFY2(step.hasMatch(), output.constData());
    const QStringList targets = step.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);

    int code = -1;
    QByteArray commands;
    QVERIFY(client.run(QStringLiteral("ninja"),
                       QStringList{QStringLiteral("-C"), dir.filePath(QStringLiteral("build")),
                                   QStringLiteral("-t"), QStringLiteral("commands")}
                           + targets,
                       &code, &commands));
    QVERIFY2(code == 0, commands.constData());
    // a link names its output after -o, as a compilation (-c) does its object
    const QRegularExpression linkOutput(QStringLiteral(" -o (\"[^\"]+\"|\\S+)"));
    QStringList programs;
    for (const QByteArray &line : commands.split('\n')) {
        const QString command = QString::fromUtf8(line);
        const QRegularExpressionMatch match = linkOutput.match(command);
        if (match.hasMatch() && !command.contains(QLatin1String(" -c ")))
            programs << match.captured(1).remove(QLatin1Char('"'));
    }
    programs.sort();
    linked.sort();
    QCOMPARE(programs, linked);
}

QTEST_GUILESS_MAIN(TestClientInstall)
#include "tst_clientinstall.moc"
