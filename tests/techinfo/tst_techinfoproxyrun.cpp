#include "tasktechinfo.h"

#include "loopbackdesktops.h"
#include "processlog.h"
#include "proxiedopening.h"
#include "qemuspiceserver.h"
#include "recordingshell.h"
#include "shellaccess.h"
#include "techinfodialog.h"
#include "toolrun.h"

#include <QApplication>
#include <QDirIterator>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

// The canary run behind the broker's WebSocket proxy: an RDP workplace of a WebSocket transport
// in the own viewer with the session agent's cookie, and a connection through the local proxy
// program "vdi-proxy", each through websockify with a ticket in the proxy's address, the log at
// the debug level; then the technical information. Its archive holds the client's, the viewer's
// and the proxy's logs and lists "vdi-proxy" with its version, and no secret of the runs is in
// any file of it, nor in the logs where they lie.

namespace {

TechInfoDialog *commentDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<TechInfoDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Each file under `folder` that holds a secret as it is or URL-encoded.
QStringList leaksUnder(const QString &folder, const QStringList &secrets)
{
    QStringList leaks;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly)) {
            leaks << file.fileName() + QStringLiteral(": cannot be read");
            continue;
        }
        const QByteArray bytes = file.readAll();
        for (const QString &secret : secrets) {
            if (bytes.contains(secret.toUtf8())
                || bytes.contains(secret.toUtf8().toPercentEncoding()))
                leaks << file.fileName() + QStringLiteral(": ") + secret;
        }
    }
    return leaks;
}

} // namespace

class TestTechInfoProxyRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void archiveAfterProxiedRuns();
    void cleanupTestCase();

private:
    ProxiedDesktops desktops;
    // the archive and what it unpacks to
    QTemporaryDir tmp;
};

void TestTechInfoProxyRun::initTestCase()
{
    // the client's log is named after the application, as the harness names it
    QCoreApplication::setApplicationName(QStringLiteral("Selvarine Client"));
    const QString failure =
        desktops.start(SLVN_VIEWER_PROGRAM, SLVN_PROXY_PROGRAM, {{"unzip", "unzip"}});
    if (!failure.isEmpty())
        QFAIL(qPrintable(failure));
}

void TestTechInfoProxyRun::archiveAfterProxiedRuns()
{
    ProcessLog::setLogLevel(ProcessLog::defaultLogLevel + ProcessLog::debugLogLevel);
    const auto restoreLevel =
        qScopeGuard([] { ProcessLog::setLogLevel(ProcessLog::defaultLogLevel); });
    // the client's log where the application keeps it, beside the viewer's and the proxy's
    const auto logWhereTheClientKeepsIt = [](ConnectFixture &fixture) {
        fixture.log.reset();
        fixture.log.reset(new LogCapture(ProcessLog::getLogFilePath()));
    };
    const QString logDir = QFileInfo(ProcessLog::getLogFilePath()).absolutePath();
    QDir(logDir).removeRecursively();

    {
        ProxiedOpening opening({"WSTRDPTransport", "WSTRDPTransport", true, WebsockifyProxy::Tls},
                               desktops.rdp.port());
        QVERIFY2(opening.open(logWhereTheClientKeepsIt), qPrintable(opening.errorString()));
        QCOMPARE(opening.program(), QStringLiteral("Selvarine Viewer"));
        QTRY_VERIFY_WITH_TIMEOUT(
            desktops.rdp.paint()
                && colourCoverage(desktops.screen.screenshot(), ShadowRdpServer::colour) > 0.5,
            60000);
        QVERIFY(opening.agent().hasRequest("/ssa"));
        QVERIFY(opening.close(30000));
    }
    {
        ProxiedOpening opening(
            {"SLVNSPICETransport", "TerminalTransport", false, WebsockifyProxy::Tls},
            desktops.spice.port());
        QVERIFY2(opening.open(logWhereTheClientKeepsIt), qPrintable(opening.errorString()));
        QCOMPARE(opening.program(), QStringLiteral("vdi-proxy"));
        QTRY_VERIFY_WITH_TIMEOUT(
            desktops.spice.connectedChannels().contains(QemuSpiceServer::DisplayChannel), 60000);
        QVERIFY(opening.close(30000));
    }
    for (const char *name : {"Selvarine Viewer.log", "Selvarine Proxy.log"})
        QVERIFY2(QFileInfo(logDir + QLatin1Char('/') + QLatin1String(name)).size() > 0, name);

    // the technical information, as the about dialog starts it
    RecordingShell shell;
    ShellAccess::setInstance(&shell);
    const auto dropShell = qScopeGuard([] { ShellAccess::setInstance(nullptr); });
    LogCapture log(ProcessLog::getLogFilePath());
    QVERIFY(log.isValid());
    QPointer<TaskTechInfo> task = new TaskTechInfo;
    int result = -1;
    connect(task, &Task::finished, this, [&result](int value) { result = value; });
    task->execute();
    QTRY_VERIFY_WITH_TIMEOUT(commentDialog(), 60000);
    TechInfoDialog *dialog = commentDialog();
    dialog->findChild<QTextEdit *>(QStringLiteral("editComment"))->setPlainText("after the proxy");
    dialog->findChild<QPushButton *>(QStringLiteral("btnSave"))->click();
    QFileDialog *files = nullptr;
    QTRY_VERIFY((files = dialog->findChild<QFileDialog *>()) && files->isVisible());
    const QString zipPath = tmp.filePath(QStringLiteral("tech-info.zip"));
    files->selectFile(zipPath);
    QMetaObject::invokeMethod(files, "accept");
    QTRY_COMPARE_WITH_TIMEOUT(result, 1, 60000);

    const QString out = tmp.filePath(QStringLiteral("unpacked"));
    QVERIFY(runTool(QStringLiteral("unzip"), {QStringLiteral("-q"), zipPath, "-d", out}));
    const QStringList folders = QDir(out).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(folders.size(), 1);
    const QString top = out + QLatin1Char('/') + folders.first();
    const QStringList logs = QDir(top + QStringLiteral("/logs")).entryList(QDir::Files);
    for (const QString &name :
         {QFileInfo(ProcessLog::getLogFilePath()).fileName(),
          QStringLiteral("Selvarine Viewer.log"), QStringLiteral("Selvarine Proxy.log")})
        QVERIFY2(logs.contains(name), qPrintable(logs.join(QLatin1String(", "))));

    // the local proxy program, found where the client finds it, with its version
    QByteArray programs;
    QVERIFY(runTool(QStringLiteral("python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import json, sys, yaml\n"
                                    "print(json.dumps(yaml.load(open(sys.argv[1]),"
                                    " Loader=yaml.BaseLoader)))\n"),
                     top + QStringLiteral("/ApplicationList.yml")},
                    &programs));
    const QJsonObject proxyProgram =
        QJsonDocument::fromJson(programs).object().value(QStringLiteral("vdi-proxy")).toObject();
    QVERIFY2(proxyProgram.value(QStringLiteral("path"))
                 .toString()
                 .endsWith(QStringLiteral("/vdi-proxy")),
             programs.constData());
    QVERIFY2(!proxyProgram.value(QStringLiteral("version")).toString().isEmpty(),
             programs.constData());

    QStringList leaks = leaksUnder(out, ProxiedOpening::secrets());
    leaks << leaksUnder(logDir, ProxiedOpening::secrets());
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
}

void TestTechInfoProxyRun::cleanupTestCase()
{
    desktops.stop();
}

QTEST_MAIN(TestTechInfoProxyRun)
#include "tst_techinfoproxyrun.moc"
