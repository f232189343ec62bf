#include "fakeviewers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// What a test can rely on when it installs the fake viewer in place of an external program.
class TestFakeViewers : public QObject
{
    Q_OBJECT

private slots:
    void versionOutput_data();
    void versionOutput();
    void recordsWhatItRanWith();
    void unconfiguredRunFailsLoudly();
};

void TestFakeViewers::versionOutput_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("version") << QByteArray("7.0.3\n");
    QTest::newRow("several lines with CR") << QByteArray("6.9\r\nbuild 12\n");
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("NUL byte") << QByteArray("7.1\0tail\n", 9);
}

void TestFakeViewers::versionOutput()
{
    QFETCH(QByteArray, output);
    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    const QString path = viewers.install(QStringLiteral("Selvarine Viewer"));
    QVERIFY(!path.isEmpty());
    QVERIFY(viewers.setVersionOutput(QStringLiteral("Selvarine Viewer"), output));

    QProcess process;
    process.start(path, {QStringLiteral("--version")});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput(), output);

    const QList<FakeViewerRun> runs = viewers.runs();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.first().name(), QStringLiteral("Selvarine Viewer"));
    QVERIFY(runs.first().isVersionQuery());
}

void TestFakeViewers::recordsWhatItRanWith()
{
    FakeViewers viewers;
    QVERIFY2(viewers.isValid(), qPrintable(viewers.errorString()));
    const QString path = viewers.install(QStringLiteral("vdi-proxy"));
    QVERIFY(viewers.configure(QStringLiteral("vdi-proxy"), {{"exitCode", 3}}));
    // the PATH a test gets puts the installed programs first
    QCOMPARE(QStandardPaths::findExecutable(QStringLiteral("vdi-proxy")), path);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString file = work.filePath(QStringLiteral("connection.ini"));
    const QByteArray content("[x]\npassword=canary\n\0bin", 24);
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FAKEVIEWER_PROBE"), QStringLiteral("a b"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(work.path());
    const QStringList arguments{QStringLiteral("--config=") + file, QStringLiteral("two words"),
                                QStringLiteral("/file:") + file, QString()};
    process.start(path, arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 3);

    QVERIFY(viewers.waitForRuns(1, QStringLiteral("vdi-proxy")));
    const FakeViewerRun run = viewers.runs(QStringLiteral("vdi-proxy")).first();
    QCOMPARE(run.argv, QStringList{path} + arguments);
    QVERIFY(!run.isVersionQuery());
    QCOMPARE(run.cwd, QDir(work.path()).canonicalPath());
    QCOMPARE(run.ppid, qint64(::getpid()));
    QVERIFY(run.pid > 0 && run.pid != run.ppid);
    QCOMPARE(run.environment("FAKEVIEWER_PROBE"), QByteArray("a b"));
    QVERIFY(run.environment("NOT_SET_ANYWHERE").isNull());
    QVERIFY(qAbs(run.startMs - QDateTime::currentMSecsSinceEpoch()) < 60000);
    QCOMPARE(run.files.size(), 2);
    for (const FakeViewerRun::File &copy : run.files) {
        QCOMPARE(copy.path, file);
        QCOMPARE(copy.data, content);
        QCOMPARE(copy.mode, 0600);
    }
    QCOMPARE(run.files.at(0).argIndex, 1);
    QCOMPARE(run.files.at(1).argIndex, 3);
}

void TestFakeViewers::unconfiguredRunFailsLoudly()
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("FAKEVIEWER_CONF"));
    process.setProcessEnvironment(environment);
    process.start(FakeViewers::programPath(), {QStringLiteral("--version")});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().contains("FAKEVIEWER_CONF"));
}

QTEST_GUILESS_MAIN(TestFakeViewers)
#include "tst_fakeviewers.moc"
