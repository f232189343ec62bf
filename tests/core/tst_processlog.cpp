/*
 * Runs the process log's level mask, file path and start-up against a temporary configuration
 * folder. The path follows from XDG_CONFIG_HOME and the application's organization and name, so a
 * test sets these first and asks for the path afterwards. The mask, the umask, the environment and
 * the logger belong to the whole process, which is why the tests put back the mask and the umask
 * and reset the logger.
 */
#include "processlog.h"

#include "logs_cli.h"
#include "logs_cli_p.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class TestProcessLog : public QObject
{
    Q_OBJECT

private slots:
    void testLogLevel_data();
    void testLogLevel();
    void logFilePathLiesBesideTheSettingsFile();
    void startLoggerMakesTheFilesPrivate_data();
    void startLoggerMakesTheFilesPrivate();
};

void TestProcessLog::testLogLevel_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("tested");
    QTest::addColumn<bool>("expected");

    QTest::newRow("nothing asked is always there") << 0 << 0 << true;
    QTest::newRow("debug without debug mode") << ProcessLog::defaultLogLevel << 1024 << false;
    // Adding works like a bitwise or here because the default mask lacks bit 1024, as the row
    // above shows.
    QTest::newRow("debug in debug mode") << ProcessLog::defaultLogLevel + 1024 << 1024 << true;
    // The mask is 3 and 5 is asked: 3 & 5 is 1, which is not 0 but is not 5 either. A check for a
    // non-zero result would wrongly accept this row.
    QTest::newRow("every asked bit must be there") << (1 | 2) << (1 | 4) << false;
    QTest::newRow("a part of the mask") << ProcessLog::defaultLogLevel << (2 | 4) << true;
}

void TestProcessLog::testLogLevel()
{
    QFETCH(int, mask);
    QFETCH(int, tested);
    QFETCH(bool, expected);

    const int before = ProcessLog::getLogLevel();
    // A mask left behind by an earlier row is noticed here.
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
    // A name given as argument replaces only the file name; the folder still follows the
    // organization.
    QCOMPARE(ProcessLog::getLogFilePath(QStringLiteral("Selvarine Viewer")),
             config.path() + QStringLiteral("/VELQA/logs/Selvarine Viewer.log"));
}

void TestProcessLog::startLoggerMakesTheFilesPrivate_data()
{
    // what an older run left: the folders' and the files' modes; 0 for nothing at all
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode");
    QTest::newRow("first start") << 0 << 0;
    QTest::newRow("an older run's 0755 folders and 0644 logs") << 0755 << 0644;
    QTest::newRow("group-writable") << 0775 << 0664;
}

// Under umask 022 the settings folder, the logs folder, the log and its backups are the user's
// alone after a start, whether made now or left wider by an older run.
void TestProcessLog::startLoggerMakesTheFilesPrivate()
{
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);

    QTemporaryDir config;
    QVERIFY(config.isValid());
    // the user's configuration folder is the user's business, not the client's
    QCOMPARE(::chmod(QFile::encodeName(config.path()).constData(), 0755), 0);
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    // QSettings reads the variable once a process
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
    QCoreApplication::setOrganizationName(QStringLiteral("VELQA"));
    QCoreApplication::setApplicationName(QStringLiteral("Selvarine Client"));
    const QString settingsFolder = config.filePath(QStringLiteral("VELQA"));
    const QString logs = settingsFolder + QStringLiteral("/logs");
    const QString log = ProcessLog::getLogFilePath();
    QStringList files{log};
    for (const char *backup : {".1", ".2", ".3"})
        files << log + QLatin1String(backup);
    if (folderMode != 0) {
        QVERIFY(QDir().mkpath(logs));
        // mkpath() and open() create with modes cut by the umask, so 0775 and 0664 have to be set
        // explicitly.
        for (const QString &folder : {settingsFolder, logs})
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)), 0);
        for (const QString &file : files) {
            QFile left(file);
            QVERIFY(left.open(QIODevice::WriteOnly));
            left.write("older run\n");
            left.close();
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(fileMode)), 0);
        }
    }

    // With this umask an ordinary new folder gets 0755 and a file 0644, so 0700 and 0600 below
    // must come from the logger itself. The old value goes back before the first check, because a
    // failed check leaves the function at once.
    const mode_t saved = ::umask(022);
    const bool started = ProcessLog::startLogger(log, ProcessLog::defaultLogLevel, false);
    LOG_INFO("%s\n", "a line");
    ::umask(saved);
    reset_logger_state();
    QVERIFY(started);

    const auto modeOf = [](const QString &path) {
        struct stat info;
        // 07777 drops the file type bits and keeps the permissions; -1 cannot be a mode and stands
        // for a path that stat() cannot reach.
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                       : -1;
    };
    QCOMPARE(modeOf(settingsFolder), 0700);
    QCOMPARE(modeOf(logs), 0700);
    QCOMPARE(modeOf(log), 0600);
    // On a first start there is no earlier log to move aside, so the backups must not exist.
    for (const QString &backup : files.mid(1))
        QCOMPARE(modeOf(backup), folderMode != 0 ? 0600 : -1);
    QCOMPARE(modeOf(config.path()), 0755);
}

QTEST_GUILESS_MAIN(TestProcessLog)
#include "tst_processlog.moc"
