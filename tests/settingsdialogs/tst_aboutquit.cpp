#include "executablefinder.h"
#include "fakeviewers.h"
#include "keyringsession.h"
#include "programenvironment.h"
#include "xvfbserver.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

// Quitting the client while the about dialog still asks the viewer for its version: the client's
// own start-up order and exit routine in a process of their own (a driver that opens the dialog
// and starts the quit flow as the tray menu does), with a home, configuration and runtime folder
// of its own, on a private X server and D-Bus session, and the fake viewer hanging on
// "--version".

namespace {

const QString ViewerName = QStringLiteral("Selvarine Viewer");

} // namespace

class TestAboutQuit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void quitDuringHangingSearch();
    void quitDuringTechInfoCollection();

private:
    XvfbServer xvfb;
    KeyringSession bus;
};

void TestAboutQuit::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(SLVN_ABOUT_QUIT_DRIVER)), SLVN_ABOUT_QUIT_DRIVER);
    QVERIFY2(xvfb.start(), qPrintable("no private X server (Xvfb): " + xvfb.errorString()));
    QVERIFY2(bus.start(false), qPrintable("no private D-Bus session: " + bus.errorString()));
    // the finder would take one of these before the fake viewer on PATH
    const QString besideDriver =
        QFileInfo(QStringLiteral(SLVN_ABOUT_QUIT_DRIVER)).absolutePath() + '/' + ViewerName;
    for (const QString &path : {besideDriver, ExecutableFinder::viewerFolder() + ViewerName})
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path + " would be found first"));
}

void TestAboutQuit::quitDuringHangingSearch()
{
    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    QVERIFY(!viewers.install(ViewerName).isEmpty());
    // longer than the finder waits for an answer
    QVERIFY(
        viewers.configure(ViewerName, {{"versionOutput", "7.0.3\n"}, {"versionSleepMs", 20000}}));

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QProcess client;
    // the fake viewer's folder is first on PATH now
    client.setProcessEnvironment(programEnvironment(root, xvfb.display(), bus.busAddress()));
    client.start(QStringLiteral(SLVN_ABOUT_QUIT_DRIVER), {QStringLiteral("--debug")});
    QVERIFY2(client.waitForStarted(5000), qPrintable(client.errorString()));

    // the search is asking the viewer, which does not answer
    const bool asked = viewers.waitForRuns(1, ViewerName, 20000);
    if (!asked)
        client.kill();
    QVERIFY2(asked, "the about dialog did not ask the viewer for its version");
    const FakeViewerRun query = viewers.runs(ViewerName).first();
    QVERIFY(query.isVersionQuery());

    QElapsedTimer sinceQuit;
    sinceQuit.start();
    client.write("quit\n");
    const bool ended = client.waitForFinished(10000);
    if (!ended) {
        client.kill();
        client.waitForFinished(5000);
    }
    QVERIFY2(
        ended,
        qPrintable(QStringLiteral("still running %1 ms after the quit").arg(sinceQuit.elapsed())));
    const QByteArray output = client.readAllStandardOutput();
    const QByteArray errors = client.readAllStandardError();
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QVERIFY2(client.exitCode() == 0, errors.constData());
    QVERIFY2(!errors.contains("QThread"), errors.constData());
    // Qt's messages go to the log, which is echoed on standard output
    QVERIFY2(!output.contains("QThread"), output.constData());
    // the exit waited for the search, which ended with the query's time-out
    const int exiting = output.indexOf(
        "[INFO] Exiting: Selvarine Client, version: " SLVN_CLIENT_VERSION ", with code 0");
    QVERIFY2(exiting >= 0, output.right(800).constData());
    QVERIFY2(output.indexOf("AboutDialog viewer version []") > exiting,
             output.right(800).constData());
    // the query ended with the client, not left running on its own
    const bool viewerLeft = ::kill(pid_t(query.pid), 0) == 0;
    if (viewerLeft)
        ::kill(pid_t(query.pid), SIGKILL);
    QVERIFY2(!viewerLeft, "the viewer asked for its version outlived the client");
}

// The technical information's worker asks a hanging viewer too: the quit cancels the task through
// its busy dialog, the exit waits for the worker, and the task still removes its folder.
void TestAboutQuit::quitDuringTechInfoCollection()
{
    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    QVERIFY(!viewers.install(ViewerName).isEmpty());
    QVERIFY(viewers.configure(ViewerName, {{"versionSleepMs", 20000}}));

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString tmp = root.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(tmp));
    QProcessEnvironment environment = programEnvironment(root, xvfb.display(), bus.busAddress());
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    environment.insert(QStringLiteral("SLVN_TEST_PRESS_TECH_INFO"), QStringLiteral("1"));
    QProcess client;
    client.setProcessEnvironment(environment);
    client.start(QStringLiteral(SLVN_ABOUT_QUIT_DRIVER), {QStringLiteral("--debug")});
    QVERIFY2(client.waitForStarted(5000), qPrintable(client.errorString()));

    // the about dialog's search and the collection's probe both wait for the viewer
    const bool asked = viewers.waitForRuns(2, ViewerName, 30000);
    if (!asked)
        client.kill();
    QVERIFY2(asked, "the collection did not ask the viewer for its version");
    QDirIterator folders(tmp, {QStringLiteral("*-tech_info-*")}, QDir::Dirs,
                         QDirIterator::Subdirectories);
    QVERIFY2(folders.hasNext(), "no tech-info folder while collecting");

    client.write("quit\n");
    const bool ended = client.waitForFinished(20000);
    if (!ended) {
        client.kill();
        client.waitForFinished(5000);
    }
    QVERIFY2(ended, "still running after the quit");
    const QByteArray output = client.readAllStandardOutput();
    const QByteArray errors = client.readAllStandardError();
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QVERIFY2(client.exitCode() == 0, errors.constData());
    QVERIFY2(!errors.contains("QThread"), errors.constData());
    QVERIFY2(!output.contains("QThread"), output.constData());
    QDirIterator left(tmp, {QStringLiteral("*-tech_info-*")}, QDir::Dirs,
                      QDirIterator::Subdirectories);
    QVERIFY2(!left.hasNext(), qPrintable("left behind: " + (left.hasNext() ? left.next() : "")));
    QVERIFY2(output.contains("TaskTechInfo"), output.right(800).constData());
    QVERIFY2(output.contains("Clear(5): STEP FINISHED"), output.right(1500).constData());
}

QTEST_GUILESS_MAIN(TestAboutQuit)
#include "tst_aboutquit.moc"
