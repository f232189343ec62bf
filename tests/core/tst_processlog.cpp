#include "processlog.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

class TestProcessLog : public QObject
{
    Q_OBJECT

private slots:
    void testLogLevel_data();
    void testLogLevel();
    void logFilePathLiesBesideTheSettingsFile();
};

void TestProcessLog::testLogLevel_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("tested");
    QTest::addColumn<bool>("expected");

    QTest::newRow("nothing asked is always there") << 0 << 0 << true;
    QTest::newRow("debug without debug mode") << ProcessLog::defaultLogLevel << 1024 << false;
    QTest::newRow("debug in debug mode") << ProcessLog::defaultLogLevel + 1024 << 1024 << true;
    QTest::newRow("every asked bit must be there") << (1 | 2) << (1 | 4) << false;
    QTest::newRow("a part of the mask") << ProcessLog::defaultLogLevel << (2 | 4) << true;
}

void TestProcessLog::testLogLevel()
{
    QFETCH(int, mask);
    QFETCH(int, tested);
    QFETCH(bool, expected);

    const int before = ProcessLog::getLogLevel();
    QCOMPARE(before, ProcessLog::defaultLogLevel);
    ProcessLog::setLogLevel(mask);
    QCOMPARE(ProcessLog::getLogLevel(), mask);
    QCOMPARE(ProcessLog::testLogLevel(tested), expected);
    ProcessLog::setLogLevel(before);
}

void TestProcessLog::logFilePathLiesBesideTheSettingsFile()
{
    QTemporaryDir config;
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QCoreApplication::setOrganizationName(QStringLiteral("VELQA"));
    QCoreApplication::setApplicationName(QStringLiteral("Selvarine Client"));

    QCOMPARE(ProcessLog::getLogFilePath(),
             config.path() + QStringLiteral("/VELQA/logs/Selvarine Client.log"));
    QCOMPARE(ProcessLog::getLogFilePath(QStringLiteral("Selvarine Viewer")),
             config.path() + QStringLiteral("/VELQA/logs/Selvarine Viewer.log"));
}

QTEST_GUILESS_MAIN(TestProcessLog)
#include "tst_processlog.moc"
