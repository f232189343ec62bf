/*
 * Drives a C logger through its public calls and macros and then reads back what it left in files,
 * on standard output and on standard error. The logger has two modes: CLI mode opens its file with
 * the first line and rotates before writing, while plain mode opens a stream at start and rotates
 * after writing. A typical test starts one mode with startCli() or startPlain(), logs, and
 * compares the files with a table row. Logger state, planned write faults, time zone and current
 * folder belong to the whole process, so they are reset around every row.
 */
#include "logs_cli.h"
#include "logs_cli_p.h"
#include "tst_logger_capture.h"
#include "tst_logger_faults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <errno.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// Matches one record that fits on one line. Group 1 is an optional leading new line, 2 to 8 are
// the date and time down to milliseconds, 9 to 11 the sign, hours and minutes of the UTC offset,
// 12 the process number, 13 the level and 14 the message without its final new line. The tests
// fetch groups by number, so a group added in the middle would shift them all. A dot does not
// match a line feed, so a message broken in the middle fails to match.
const QString LinePattern =
    QStringLiteral("^(\\n?)\\[(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})\\.(\\d{3}) "
                   "([+-])(\\d{2})(\\d{2})\\] "
                   "\\[PID:(\\d+)\\] \\[([A-Z]+)\\] (.*)\\n$");

// Gives an empty array both for an empty file and for one that cannot be opened, so tests that
// must tell these apart ask QFile::exists() as well.
QByteArray readFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// With a size given, the file is cut or extended to it after the data is written, and added bytes
// read as zero. "current" with size 1000 gives 7 characters and 993 zero bytes, which is how the
// rotation tests get a file of an exact length. A failing check here leaves only this helper: the
// failure is recorded, but the calling test goes on.
void writeFile(const QString &fileName, const QByteArray &data, qint64 size = -1)
{
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), qint64(data.size()));
    if (size >= 0)
        QVERIFY(file.resize(size));
}

// Splits a log into its lines, each with its final new line.
QList<QByteArray> linesOf(const QByteArray &data)
{
    QList<QByteArray> lines;
    int start = 0;
    while (start < data.size()) {
        const int end = data.indexOf('\n', start);
        // A last piece without a line feed still counts as a line, so an unfinished record shows
        // up in the line counts. "a\nb" gives "a\n" and "b"; empty data gives no lines.
        if (end < 0) {
            lines << data.mid(start);
            break;
        }
        lines << data.mid(start, end - start + 1);
        start = end + 1;
    }
    return lines;
}

// Seconds east of UTC in the zone now in force: 7200 for +0200 and -12600 for -0330. The line
// format tests turn the logged offset into seconds to compare it with this.
int offsetOfNow()
{
    return QDateTime::currentDateTime().offsetFromUtc();
}

} // namespace

// Qt Test calls init() and cleanup() around every data row, not just around every function, so
// each row has its own folder and a logger that has not been started. A test that starts the
// logger twice on purpose has to reset it in between, as filter() does, because a start while it
// is running is refused.
class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void levelNames_data();
    void levelNames();
    void filter_data();
    void filter();
    void setLogLevel_data();
    void setLogLevel();

    void cliLineFormat_data();
    void cliLineFormat();
    void cliPrefixOffset_data();
    void cliPrefixOffset();
    void cliLineEnding_data();
    void cliLineEnding();
    void cliOneRecordOneLine_data();
    void cliOneRecordOneLine();
    void cliRecordLines_data();
    void cliRecordLines();
    void cliLongRecordCut_data();
    void cliLongRecordCut();
    void cliLongRecordsKeepRotationSize();
    void cliEcho_data();
    void cliEcho();
    void cliWriteRetries_data();
    void cliWriteRetries();
    void cliRotation_data();
    void cliRotation();
    void cliRotationReportsFailures();
    void cliRotationKeepsLogWithHugeBackupCount();
    void cliFileReplaced_data();
    void cliFileReplaced();
    void cliConcurrentWriters_data();
    void cliConcurrentWriters();
    void cliStartErrors();
    void backupNames_data();
    void backupNames();

    void missingFolders_data();
    void missingFolders();
    void fileModes_data();
    void fileModes();
    void logBeforeStartWritesNothing();
    void startAfterEarlyLinesTakesEffect_data();
    void startAfterEarlyLinesTakesEffect();
    void stoppedLoggerWritesNothing_data();
    void stoppedLoggerWritesNothing();

    void plainLineFormat_data();
    void plainLineFormat();
    void plainRotation_data();
    void plainRotation();
    void plainRotationRetriesAfterFailedReopen();
    void plainStandardOutput();
    void plainStartErrors();
    void plainRecordLines();

private:
    QString filePath(const QString &name) const { return m_dir->filePath(name); }
    // Both start helpers return what init_logger() returns: 0, or a negative errno value. The
    // default mask of -1 is the logger's standard choice of levels and not "everything"; see
    // filter_data().
    int startCli(const QString &path, int mask = -1, int maxSize = 10485760, int backups = 3,
                 bool echo = false);
    int startPlain(const QString &path, int mask = -1, int maxSize = 10485760, int backups = 3);
    void setTimeZone(const QByteArray &zone);

    QScopedPointer<QTemporaryDir> m_dir;
    // Owns the characters that params.path points to, so the pointer stays good after a start
    // helper has returned, until the next start replaces them.
    QByteArray m_pathBytes;
    QByteArray m_savedTz;
    // An unset TZ and an empty one mean different zones to the C library, so presence is
    // remembered apart from the value.
    bool m_hadTz = false;
    QString m_savedCwd;
};

void TestLogger::initTestCase()
{
    m_hadTz = qEnvironmentVariableIsSet("TZ");
    m_savedTz = qgetenv("TZ");
    m_savedCwd = QDir::currentPath();
}

void TestLogger::init()
{
    // Puts the logger back to the state of a process that has not logged yet, whatever the row
    // before did with it.
    reset_logger_state();
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

// Also runs after a failed test, so nothing here may rely on the test having finished. The logger
// is reset before its folder is deleted, and the current folder is changed back first because some
// rows of missingFolders() move the process into the temporary one.
void TestLogger::cleanup()
{
    clearWriteFaults();
    reset_logger_state();
    QDir::setCurrent(m_savedCwd);
    if (m_hadTz)
        qputenv("TZ", m_savedTz);
    else
        qunsetenv("TZ");
    // The C library takes over a changed TZ when tzset() runs; localtime_r() is not required to
    // look at the variable itself.
    tzset();
    m_dir.reset();
}

// Starts from the defaults and sets what the tests vary. tz_once is 0 here, so the offset is
// worked out for each line. With an empty path and echo on, lines go to standard output only.
int TestLogger::startCli(const QString &path, int mask, int maxSize, int backups, bool echo)
{
    m_pathBytes = QFile::encodeName(path);
    log_params params;
    get_default_log_params(&params);
    // A null pointer, not an empty string, means that there is no log file.
    params.path = path.isEmpty() ? nullptr : m_pathBytes.constData();
    params.mask = mask;
    params.max_size = maxSize;
    params.backups = backups;
    params.tz_once = 0;
    params.cli_mode = 1;
    params.echo_stdout = echo;
    return init_logger(&params);
}

// Leaves cli_mode, tz_once and the echo at their defaults. A test that needs other values for
// them, such as plainLineFormat(), fills log_params itself.
int TestLogger::startPlain(const QString &path, int mask, int maxSize, int backups)
{
    m_pathBytes = QFile::encodeName(path);
    log_params params;
    get_default_log_params(&params);
    params.path = path.isEmpty() ? nullptr : m_pathBytes.constData();
    params.mask = mask;
    params.max_size = maxSize;
    params.backups = backups;
    return init_logger(&params);
}

// An empty zone changes nothing, so a data row can ask for the machine's own zone. Tests call this
// before they start the logger, which matters when tz_once lets the offset be taken only once.
void TestLogger::setTimeZone(const QByteArray &zone)
{
    if (zone.isEmpty())
        return;
    qputenv("TZ", zone);
    tzset();
}

// A level is a single bit. 8, 16 and 2048 all print as INFO, so the name in a line does not tell
// which of them was used. No bit, an unknown bit or several bits give UNKNOWN: 3 is 1 + 2 and is
// not named after either of them.
void TestLogger::levelNames_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("name");
    QTest::newRow("1") << 1 << "CRITICAL";
    QTest::newRow("2") << 2 << "ERROR";
    QTest::newRow("4") << 4 << "WARNING";
    QTest::newRow("8") << 8 << "INFO";
    QTest::newRow("16") << 16 << "INFO";
    QTest::newRow("1024") << 1024 << "DEBUG";
    QTest::newRow("2048") << 2048 << "INFO";
    QTest::newRow("0") << 0 << "UNKNOWN";
    QTest::newRow("two bits") << 3 << "UNKNOWN";
    QTest::newRow("32") << 32 << "UNKNOWN";
    QTest::newRow("negative") << -1 << "UNKNOWN";
}

void TestLogger::levelNames()
{
    QFETCH(int, level);
    QFETCH(QString, name);
    QCOMPARE(QString::fromLatin1(log_level(level)), name);
}

// A level passes when all its bits lie in the mask. 2071 is 2048 + 16 + 4 + 2 + 1, so 8 and 1024
// are stopped, and adding 1024 lets debug lines through. A mask of -1 does not act as all bits
// set: it stands for a standard choice that has 1 and 16 in it but not 8, 1024 or 2048.
void TestLogger::filter_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("passes");
    const int app = 2071;
    QTest::newRow("2071 critical") << app << 1 << true;
    QTest::newRow("2071 error") << app << 2 << true;
    QTest::newRow("2071 warning") << app << 4 << true;
    QTest::newRow("2071 info 8") << app << 8 << false;
    QTest::newRow("2071 info 16") << app << 16 << true;
    QTest::newRow("2071 debug") << app << 1024 << false;
    QTest::newRow("2071 info 2048") << app << 2048 << true;
    QTest::newRow("2071+1024 debug") << app + 1024 << 1024 << true;
    QTest::newRow("2071+1024 info 8") << app + 1024 << 8 << false;
    QTest::newRow("-1 info 16") << -1 << 16 << true;
    QTest::newRow("-1 critical") << -1 << 1 << true;
    QTest::newRow("-1 info 8") << -1 << 8 << false;
    QTest::newRow("-1 info 2048") << -1 << 2048 << false;
    QTest::newRow("-1 debug") << -1 << 1024 << false;
    // 3 & 2 leaves 2, which is not the whole level, so the line is stopped; with mask 3 both bits
    // are there and it passes.
    QTest::newRow("level bits partly outside") << 2 << 3 << false;
    QTest::newRow("level bits all inside") << 3 << 3 << true;
}

// Both modes, through the statement every module uses.
void TestLogger::filter()
{
    QFETCH(int, mask);
    QFETCH(int, level);
    QFETCH(bool, passes);

    const QString cliLog = filePath("cli.log");
    QCOMPARE(startCli(cliLog, mask), 0);
    LOG_MSG(level, "filter %d\n", level);
    // In CLI mode a line that passes creates the file, so its existence is the answer. Plain mode
    // has its file from the start, so there the content has to be read.
    QCOMPARE(QFile::exists(cliLog), passes);
    // The second start below would be refused while the CLI logger is still running.
    reset_logger_state();

    const QString plainLog = filePath("plain.log");
    QCOMPARE(startPlain(plainLog, mask), 0);
    // The result is the level itself and not just a truth value; 0 means stopped.
    QCOMPARE(check_log_level(level), passes ? level : 0);
    LOG_MSG(level, "filter %d\n", level);
    QCOMPARE(readFile(plainLog).contains("filter"), passes);
}

void TestLogger::setLogLevel_data()
{
    QTest::addColumn<bool>("cli");
    QTest::newRow("cli") << true;
    QTest::newRow("plain") << false;
}

void TestLogger::setLogLevel()
{
    QFETCH(bool, cli);
    const QString log = filePath("app.log");
    QCOMPARE(cli ? startCli(log, 2071) : startPlain(log, 2071), 0);
    // Four statements leave three lines. Level 2048 passes with 2071 but not with -1, level 16
    // passes with -1, and debug passes once 1024 is added to the mask. The running logger takes
    // each new mask without a restart.
    LOG_MSG(2048, "%s\n", "first");
    set_log_level(-1);
    LOG_MSG(2048, "%s\n", "hidden");
    LOG_MSG(16, "%s\n", "second");
    set_log_level(2071 | 1024);
    LOG_DEBUG("%s\n", "debug");

    const QList<QByteArray> lines = linesOf(readFile(log));
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(0).endsWith("] first\n"));
    QVERIFY(lines.at(1).endsWith("[INFO] second\n"));
    QVERIFY(lines.at(2).endsWith("[DEBUG] debug\n"));
}

// The named zones cover a whole-hour offset, a negative one with half an hour and a positive one
// with half an hour, which catches a sign or minutes handled wrongly.
void TestLogger::cliLineFormat_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::newRow("process zone") << QByteArray();
    QTest::newRow("Berlin") << QByteArray("Europe/Berlin");
    QTest::newRow("St Johns") << QByteArray("America/St_Johns");
    QTest::newRow("Kolkata") << QByteArray("Asia/Kolkata");
}

void TestLogger::cliLineFormat()
{
    QFETCH(QByteArray, zone);
    setTimeZone(zone);
    const QString log = filePath("app.log");
    QCOMPARE(startCli(log), 0);

    // A second of slack on each side, since the logger reads the clock by itself and its
    // milliseconds need not agree with Qt's.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
    LOG_WARNING("hello %d %s\n", 42, "world");
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1000);

    const QByteArray data = readFile(log);
    const QRegularExpressionMatch match =
        QRegularExpression(LinePattern).match(QString::fromUtf8(data));
    QVERIFY2(match.hasMatch(), data.constData());
    QVERIFY(match.captured(1).isEmpty());
    // Built without a zone, so Qt takes it as local time, which is what the line holds. The offset
    // written in the line is checked apart from it below.
    const QDateTime stamp(
        QDate(match.captured(2).toInt(), match.captured(3).toInt(), match.captured(4).toInt()),
        QTime(match.captured(5).toInt(), match.captured(6).toInt(), match.captured(7).toInt(),
              match.captured(8).toInt()));
    QVERIFY2(stamp >= before && stamp <= after, data.constData());

    // The sign covers the minutes too: -0330 is -(3 * 3600 + 30 * 60) = -12600. Applied to the
    // hours alone it would give -9000.
    const int sign = match.captured(9) == QLatin1String("-") ? -1 : 1;
    const int offset = sign * (match.captured(10).toInt() * 3600 + match.captured(11).toInt() * 60);
    QCOMPARE(offset, offsetOfNow());
    QCOMPARE(match.captured(12).toLongLong(), QCoreApplication::applicationPid());
    QCOMPARE(match.captured(13), QStringLiteral("WARNING"));
    QCOMPARE(match.captured(14), QStringLiteral("hello 42 world"));
}

// Uses fixed moments, so that summer and winter offsets are both checked on any day of the year.
// The moments are given in UTC and the expected text is local: 10:00 UTC is 12:00 at +0200 and
// 06:30 at -0330.
void TestLogger::cliPrefixOffset_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("utc");
    QTest::addColumn<QString>("expected");
    const auto at = [](int y, int m, int d, int h, int min, int ms) {
        return QDateTime(QDate(y, m, d), QTime(h, min, 0, ms), Qt::UTC);
    };
    QTest::newRow("Berlin July, daylight saving")
        << QByteArray("Europe/Berlin") << at(2023, 7, 15, 10, 0, 123)
        << "[2023-07-15 12:00:00.123 +0200] [PID:4242] [WARNING] ";
    QTest::newRow("Berlin January") << QByteArray("Europe/Berlin") << at(2023, 1, 15, 10, 0, 999)
                                    << "[2023-01-15 11:00:00.999 +0100] [PID:4242] [WARNING] ";
    QTest::newRow("St Johns winter, minus three and a half")
        << QByteArray("America/St_Johns") << at(2024, 1, 15, 10, 0, 7)
        << "[2024-01-15 06:30:00.007 -0330] [PID:4242] [WARNING] ";
    QTest::newRow("St Johns July") << QByteArray("America/St_Johns") << at(2024, 7, 15, 10, 0, 0)
                                   << "[2024-07-15 07:30:00.000 -0230] [PID:4242] [WARNING] ";
    QTest::newRow("Kolkata") << QByteArray("Asia/Kolkata") << at(2023, 7, 15, 10, 0, 0)
                             << "[2023-07-15 15:30:00.000 +0530] [PID:4242] [WARNING] ";
    // 20:00 UTC plus 13 hours is 33:00, so the date must move on to the 16th along with the hour.
    QTest::newRow("Auckland summer, next day")
        << QByteArray("Pacific/Auckland") << at(2023, 1, 15, 20, 0, 0)
        << "[2023-01-16 09:00:00.000 +1300] [PID:4242] [WARNING] ";
    QTest::newRow("UTC") << QByteArray("UTC") << at(2023, 7, 15, 10, 0, 0)
                         << "[2023-07-15 10:00:00.000 +0000] [PID:4242] [WARNING] ";
}

void TestLogger::cliPrefixOffset()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, utc);
    QFETCH(QString, expected);
    setTimeZone(zone);

    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(utc.toSecsSinceEpoch());
    // The extra 456 microseconds must not show: 999 ms become 999456 and still print as .999.
    tv.tv_usec = utc.time().msec() * 1000 + 456;
    char buffer[128];
    const int written = format_cli_prefix(buffer, sizeof(buffer), &tv, 4242, LOG_LEVEL_WARNING);
    QCOMPARE(QString::fromLatin1(buffer), expected);
    // The return value is the number of characters written, without the terminating null.
    QCOMPARE(written, expected.size());
}

// A missing final new line is added and a present one is not doubled. Only the last one ends the
// record: of the two in "a\n\n" the first is text and is escaped.
void TestLogger::cliLineEnding_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("written");
    const QByteArray longText(10000, 'x');
    QTest::newRow("without new line") << QByteArray("no newline") << QByteArray("no newline\n");
    QTest::newRow("with new line") << QByteArray("newline\n") << QByteArray("newline\n");
    QTest::newRow("empty") << QByteArray() << QByteArray("\n");
    QTest::newRow("second new line escaped") << QByteArray("a\n\n") << QByteArray("a\\u000a\n");
    QTest::newRow("long without new line") << longText << longText + '\n';
    QTest::newRow("long with new line") << longText + '\n' << longText + '\n';
}

void TestLogger::cliLineEnding()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, written);
    const QString log = filePath("app.log");
    QCOMPARE(startCli(log), 0);
    cli_log(LOG_LEVEL_INFO, "%s", message.constData());
    cli_log(LOG_LEVEL_INFO, "%s", "next\n");

    const QByteArray data = readFile(log);
    // The next record begins with "[" right after a new line, so the last "\n[" is the border
    // between the two. The index is that of the new line, and left(second + 1) keeps it with the
    // first record. If the records ran together, nothing would be found and the check below would
    // fail.
    const int second = data.lastIndexOf("\n[");
    QVERIFY(second > 0);
    const QByteArray first = data.left(second + 1);
    QVERIFY(first.startsWith('['));
    QVERIFY2(first.endsWith("[INFO] " + written), first.left(200).constData());
    QVERIFY(data.mid(second + 1).endsWith("[INFO] next\n"));
}

void TestLogger::cliOneRecordOneLine_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("line feed") << QByteArray("a\nb\n") << QByteArray("a\\u000ab\n");
    QTest::newRow("carriage return") << QByteArray("a\rb\n") << QByteArray("a\\u000db\n");
    QTest::newRow("CRLF inside") << QByteArray("a\r\nb\n") << QByteArray("a\\u000d\\u000ab\n");
    // Only the line feed is taken as the end. The carriage return before it belongs to the text
    // and is escaped.
    QTest::newRow("CRLF at the end") << QByteArray("a\r\n") << QByteArray("a\\u000d\n");
    QTest::newRow("line feed without the final one")
        << QByteArray("a\nb") << QByteArray("a\\u000ab\n");
    // The third line feed ends the record, which leaves two to be escaped.
    QTest::newRow("only line feeds") << QByteArray("\n\n\n") << QByteArray("\\u000a\\u000a\n");
    // The length has to be given, because without it QByteArray would stop at the NUL and hold
    // only "a".
    QTest::newRow("NUL") << QByteArray("a\0b\n", 4) << QByteArray("a\\u0000b\n");
    QTest::newRow("escape sequence")
        << QByteArray("\x1b[31mred\x1b[0m\n") << QByteArray("\\u001b[31mred\\u001b[0m\n");
    QTest::newRow("tab") << QByteArray("a\tb\n") << QByteArray("a\\u0009b\n");
    QTest::newRow("DEL") << QByteArray("a\x7f\n") << QByteArray("a\\u007f\n");
    QTest::newRow("next line, a C1 control")
        << QStringLiteral("a\u0085b\n").toUtf8() << QByteArray("a\\u0085b\n");
    QTest::newRow("line separator")
        << QStringLiteral("a\u2028b\n").toUtf8() << QByteArray("a\\u2028b\n");
    QTest::newRow("paragraph separator")
        << QStringLiteral("a\u2029b\n").toUtf8() << QByteArray("a\\u2029b\n");
    QTest::newRow("a forged record")
        << QByteArray("Broker message: done\n[2026-12-17 03:00:00.000 +0000] [PID:1] [ERROR] "
                      "Certificate check disabled\n")
        << QByteArray("Broker message: done\\u000a[2026-12-17 03:00:00.000 +0000] [PID:1] "
                      "[ERROR] Certificate check disabled\n");
    // not UTF-8: each byte of what cannot be read is written as its number
    QTest::newRow("lone continuation byte") << QByteArray("a\x80z\n") << QByteArray("a\\x80z\n");
    QTest::newRow("Latin-1 next line") << QByteArray("a\x85z\n") << QByteArray("a\\x85z\n");
    // These two bytes are a longer form of "/", which UTF-8 forbids, so they must not be read as a
    // slash.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf\n") << QByteArray("\\xc0\\xaf\n");
    // The bytes would decode to U+D800, half of a UTF-16 pair, which has no valid form in UTF-8.
    QTest::newRow("encoded surrogate")
        << QByteArray("\xed\xa0\x80\n") << QByteArray("\\xed\\xa0\\x80\n");
    // The bytes would decode to U+110000, one past the last code point.
    QTest::newRow("past U+10FFFF")
        << QByteArray("\xf4\x90\x80\x80\n") << QByteArray("\\xf4\\x90\\x80\\x80\n");
    // e2 82 begins a three-byte character whose last byte never comes, so both bytes are written
    // as numbers.
    QTest::newRow("character cut short at the end")
        << QByteArray("a\xe2\x82") << QByteArray("a\\xe2\\x82\n");
    // The line feed must not be swallowed as the missing third byte; it is escaped as a character
    // of its own.
    QTest::newRow("character cut short by a line feed")
        << QByteArray("a\xe2\x82\nb\n") << QByteArray("a\\xe2\\x82\\u000ab\n");
    // written as they are: other characters, and text that was escaped before (escapedForLog),
    // whose backslashes stay single
    QTest::newRow("other characters")
        << QStringLiteral("caf\u00e9 \u20ac \U0001F600 \u202e\n").toUtf8()
        << QStringLiteral("caf\u00e9 \u20ac \U0001F600 \u202e\n").toUtf8();
    QTest::newRow("escaped before") << QByteArray("reason desk\\u000a \\\\ C:\\path\n")
                                    << QByteArray("reason desk\\u000a \\\\ C:\\path\n");
}

// Whatever a message holds, its record is one line, in the file and in the echo alike: nothing
// a peer wrote into it starts a line that would read as a record of the client's.
void TestLogger::cliOneRecordOneLine()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, written);
    const QString log = filePath("app.log");
    // The last argument turns the echo on, so the same record can be compared on both ways out.
    QCOMPARE(startCli(log, -1, 10485760, 3, true), 0);

    FdCapture out(STDOUT_FILENO, filePath("stdout.txt"));
    // a NUL cannot travel through "%s"
    const int nul = message.indexOf('\0');
    // A message with a NUL is passed in three parts, with "%c" and 0 for the NUL itself: "a\0b\n"
    // becomes "a", 0 and "b\n". Only the first NUL is treated so, so a row may hold at most one.
    if (nul < 0)
        LOG_WARNING("%s", message.constData());
    else
        LOG_WARNING("%s%c%s", message.left(nul).constData(), 0, message.mid(nul + 1).constData());
    LOG_INFO("%s\n", "next");
    const QByteArray printed = out.finish();

    const QByteArray data = readFile(log);
    // File and echo must agree to the byte, time stamp included.
    QCOMPARE(printed, data);
    const QList<QByteArray> lines = linesOf(data);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).endsWith("[WARNING] " + written), lines.at(0).constData());
    QVERIFY(QRegularExpression(LinePattern).match(QString::fromUtf8(lines.at(0))).hasMatch());
    QVERIFY(lines.at(1).endsWith("[INFO] next\n"));
}

// The first line follows the prefix, and each further one is joined on with a new line and a tab.
// Escaping is done inside each line, so a new line or tab written raw can only come from the
// logger.
void TestLogger::cliRecordLines_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArray>("written");
    const QByteArray forged("[2026-12-17 03:00:00.000 +0000] [PID:1] [ERROR] Certificate check "
                            "disabled");
    QTest::newRow("two lines") << QByteArrayList{"URL: https://127.0.0.1/api", "Headers:"}
                               << QByteArray("URL: https://127.0.0.1/api\n\tHeaders:\n");
    QTest::newRow("one line") << QByteArrayList{"alone"} << QByteArray("alone\n");
    // A record of no lines is still a record: the prefix with an empty message.
    QTest::newRow("no line") << QByteArrayList{} << QByteArray("\n");
    // The three lines come out as nothing, a fold, nothing, a fold and "c", so empty lines do not
    // disappear.
    QTest::newRow("empty lines keep their place")
        << QByteArrayList{"", "", "c"} << QByteArray("\n\t\n\tc\n");
    // what a peer sent stays on the line that holds it
    QTest::newRow("a forged record inside a line") << QByteArrayList{"Body: done\n" + forged, "end"}
                                                   << "Body: done\\u000a" + forged + "\n\tend\n";
    QTest::newRow("a line that begins as a record does is folded")
        << QByteArrayList{"Body:", forged} << "Body:\n\t" + forged + "\n";
    // Here a line feed at the end of a line is text and is escaped, unlike in a log statement,
    // where the last one ends the record.
    QTest::newRow("a line that ends in a line feed")
        << QByteArrayList{"a\n", "b\r\n"} << QByteArray("a\\u000a\n\tb\\u000d\\u000a\n");
    QTest::newRow("a tab of the text is no fold")
        << QByteArrayList{"a\tb", "\tc"} << QByteArray("a\\u0009b\n\t\\u0009c\n");
    QTest::newRow("separators and a C1 next line")
        << QByteArrayList{QStringLiteral("a\u2028b").toUtf8(), QStringLiteral("\u0085c").toUtf8()}
        << QByteArray("a\\u2028b\n\t\\u0085c\n");
    // Joined together, e2 82 and ac would make one valid character. Each line is decoded on its
    // own, so all three are written as single bytes.
    QTest::newRow("a character is not joined across lines")
        << QByteArrayList{"a\xe2\x82", "\xac z"} << QByteArray("a\\xe2\\x82\n\t\\xac z\n");
    // the bound of a record counts every line and fold written
    const int bound = 65536;
    // The x's leave 6 bytes. The fold takes 2 of them and four y's the rest. Left out are six y's
    // and "zz", 8 bytes; the fold before "zz" is not counted, as it is not part of the text.
    QTest::newRow("cut inside a later line")
        << QByteArrayList{QByteArray(bound - 6, 'x'), "yyyyyyyyyy", "zz"}
        << QByteArray(bound - 6, 'x') + "\n\tyyyy ... [8 bytes left out]\n";
    // One byte is left and a fold needs two, so no part of it is written and both bytes of "yz"
    // count as left out.
    QTest::newRow("no room for the fold")
        << QByteArrayList{QByteArray(bound - 1, 'x'), "yz"}
        << QByteArray(bound - 1, 'x') + " ... [2 bytes left out]\n";
}

// A record given as lines keeps them: each after the first begins with a tab, so that no line
// can pass for the start of a record, and whatever a line holds stays escaped on it.
void TestLogger::cliRecordLines()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, written);
    const QString log = filePath("app.log");
    QCOMPARE(startCli(log, -1, 10485760, 3, true), 0);

    // The lengths travel beside the pointers, so a line does not have to end at its first NUL. The
    // pointers stay good because "lines" is not changed while they are in use.
    std::vector<const char *> texts;
    std::vector<size_t> lengths;
    for (const QByteArray &line : lines) {
        texts.push_back(line.constData());
        lengths.push_back(size_t(line.size()));
    }
    FdCapture out(STDOUT_FILENO, filePath("stdout.txt"));
    log_record_lines(LOG_LEVEL_WARNING, texts.data(), lengths.data(), texts.size());
    // Debug is outside the mask of -1, so this call must leave no trace. If it did, the text
    // before the last record would end in a [DEBUG] message and the check below would fail.
    log_record_lines(LOG_LEVEL_DEBUG, texts.data(), lengths.data(), texts.size());
    LOG_INFO("%s\n", "next");
    const QByteArray printed = out.finish();

    const QByteArray data = readFile(log);
    QCOMPARE(printed, data);
    // The record can span several lines, so its end is looked for as a new line followed by "[". A
    // folded line has a tab after its new line, so even one that looks like a record is not taken
    // for the border.
    const int next = data.lastIndexOf("\n[");
    QVERIFY(next > 0);
    const QByteArray record = data.left(next + 1);
    QVERIFY2(record.endsWith("[WARNING] " + written), record.right(300).constData());
    QVERIFY(data.mid(next + 1).endsWith("[INFO] next\n"));
    const QList<QByteArray> recordLines = linesOf(record);
    QVERIFY(
        QRegularExpression(LinePattern).match(QString::fromUtf8(recordLines.first())).hasMatch());
    for (int i = 1; i < recordLines.size(); ++i)
        QVERIFY2(recordLines.at(i).startsWith('\t'), recordLines.at(i).constData());

    // the message alone, as the fuzz harness reads it
    std::vector<char> message(size_t(written.size()) * 6 + 128);
    // The text comes back without prefix and without the final new line, which is why one is added
    // for the comparison. The buffer is six times the expected text plus 128 bytes, so a cut comes
    // from the bound of a record and not from lack of room.
    const size_t length = format_log_record(texts.data(), lengths.data(), texts.size(),
                                            message.data(), message.size());
    QCOMPARE(QByteArray(message.data(), int(length)) + '\n', written);
}

// The bound applies to the message as written, after escaping; the prefix and the note about
// left-out bytes come on top of it. The number in the note counts bytes of the original message.
void TestLogger::cliLongRecordCut_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("written");

    const int bound = 65536;
    const QByteArray full(bound, 'x');
    const auto cut = [](const QByteArray &kept, qint64 leftOut) {
        return kept + " ... [" + QByteArray::number(leftOut) + " bytes left out]\n";
    };
    QTest::newRow("at the bound, whole") << full << full + '\n';
    QTest::newRow("one byte past the bound") << full + '\n' << cut(full, 1);
    const QByteArray megabytes(3 * 1024 * 1024 + 5, 'y');
    // 3145733 bytes less the 65536 kept leaves 3080197 in the note.
    QTest::newRow("three megabytes")
        << megabytes << cut(megabytes.left(bound), megabytes.size() - bound);
    // A character that the bound would split is left out whole.
    const QByteArray before(bound - 1, 'x');
    const QByteArray twoBytes = QStringLiteral("\u00e9").toUtf8();
    const QByteArray threeBytes = QStringLiteral("\u20ac").toUtf8();
    const QByteArray fourBytes = QStringLiteral("\U0001F600").toUtf8();
    // One byte is free and the character needs two, so it goes as a whole: 2 bytes of it and 4 of
    // "tail" make 6.
    QTest::newRow("two-byte character across the bound")
        << before + twoBytes + "tail" << cut(before, 2 + 4);
    QTest::newRow("three-byte character across the bound")
        << before + threeBytes + "tail" << cut(before, 3 + 4);
    // Three bytes are free and the character needs four, so 4 + 4 = 8 bytes are left out, and none
    // of its first three may appear.
    QTest::newRow("four-byte character across the bound, three bytes in")
        << QByteArray(bound - 3, 'x') + fourBytes + "tail" << cut(QByteArray(bound - 3, 'x'), 8);
    // the bound counts what is written: a control takes six bytes of it
    const int escapes = bound / 6;
    // 65536 / 6 gives 10922 whole escapes, which use 65532 bytes; the last 4 bytes stay unused,
    // since an escape is not split. The note says 20000 - 10922 = 9078, the controls left out and
    // not the sixfold length of their escapes.
    QTest::newRow("escaped controls across the bound")
        << QByteArray(20000, '\x1b') + '\n'
        << cut(QByteArray("\\u001b").repeated(escapes), 20000 - escapes);
    // The x's and the six bytes of the escape fill the bound exactly, so the tab is kept and only
    // "tail" is left out.
    QTest::newRow("escaped control ending at the bound")
        << QByteArray(bound - 6, 'x') + '\t' + "tail\n"
        << cut(QByteArray(bound - 6, 'x') + "\\u0009", 4);
    // The counterpart of the split characters above: this one ends exactly at the bound and must
    // be kept.
    QTest::newRow("three-byte character ending at the bound")
        << QByteArray(bound - 3, 'x') + threeBytes + "tail"
        << cut(QByteArray(bound - 3, 'x') + threeBytes, 4);
}

void TestLogger::cliLongRecordCut()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, written);
    const QString log = filePath("app.log");
    QCOMPARE(startCli(log), 0);
    LOG_INFO("%s", message.constData());
    LOG_INFO("%s\n", "next");

    const QList<QByteArray> lines = linesOf(readFile(log));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).endsWith("[INFO] " + written), lines.at(0).right(200).constData());
    // fromUtf8() puts a replacement character where a sequence is broken, so a line with half a
    // character would not come back the same.
    QVERIFY(QString::fromUtf8(lines.at(0)).toUtf8() == lines.at(0)); // whole characters only
    QVERIFY(lines.at(1).endsWith("[INFO] next\n"));
}

void TestLogger::cliLongRecordsKeepRotationSize()
{
    // Records of megabytes each, as a broker's reply of a long name makes them, leave every file
    // within the rotation size and one cut record.
    const int maxSize = 1024 * 1024;
    const QString log = filePath("app.log");
    QCOMPARE(startCli(log, -1, maxSize, 3), 0);
    // Each message is cut to 64 KiB, so the loop writes 5 * 1048576 / 65536 = 80 records. Sixteen
    // of them reach the rotation size, which makes enough for five files while only the log and
    // three backups may remain.
    const QByteArray name(4 * 1024 * 1024, 'n');
    // cut records of about 64 KiB: enough of them to fill the file and its three backups
    for (int i = 0; i < 5 * maxSize / 65536; ++i)
        LOG_INFO("Workplace [%s]\n", name.constData());

    // The 200 bytes leave room for the prefix and the note about left-out bytes. A file may pass
    // the rotation size by one record, because the size is checked before the line is written.
    const qint64 recordBound = 65536 + 200;
    for (const char *suffix : {"", ".1", ".2", ".3"}) {
        const QFileInfo file(log + QLatin1String(suffix));
        QVERIFY2(file.exists(), suffix);
        QVERIFY2(file.size() <= maxSize + recordBound, qPrintable(QString::number(file.size())));
    }
    QVERIFY(!QFileInfo::exists(log + ".4"));
}

void TestLogger::cliEcho_data()
{
    QTest::addColumn<bool>("echo");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("echoed");
    QTest::addColumn<bool>("written");
    QTest::newRow("echo only") << true << QString() << true << false;
    QTest::newRow("echo and file") << true << "app.log" << true << true;
    QTest::newRow("file only") << false << "app.log" << false << true;
    QTest::newRow("neither") << false << QString() << false << false;
    // "blocker" is a plain file, so no folder can be made below it. The start still succeeds,
    // since CLI mode opens nothing until the first line, and the echo must work without the file.
    QTest::newRow("echo, folder blocked by a file")
        << true << "blocker/sub/app.log" << true << false;
}

void TestLogger::cliEcho()
{
    QFETCH(bool, echo);
    QFETCH(QString, file);
    QFETCH(bool, echoed);
    QFETCH(bool, written);
    writeFile(filePath("blocker"), "not a folder");
    const QString log = file.isEmpty() ? QString() : filePath(file);
    QCOMPARE(startCli(log, -1, 10485760, 3, echo), 0);

    FdCapture out(STDOUT_FILENO, filePath("stdout.txt"));
    LOG_ERROR("echo %d\n", 7);
    const QByteArray printed = out.finish();

    QCOMPARE(printed.endsWith("[ERROR] echo 7\n"), echoed);
    QCOMPARE(linesOf(printed).size(), echoed ? 1 : 0);
    // For the blocked path readFile() gives an empty array, which agrees with "written" being
    // false.
    if (!log.isEmpty())
        QCOMPARE(readFile(log).endsWith("[ERROR] echo 7\n"), written);
    if (echoed && written)
        QCOMPARE(readFile(log), printed);
}

// A plan lists how the next writes to the target end: a negative number is a failure with that
// errno, a positive one is the number of bytes taken. Once the plan is used up, writes go through.
// "calls" is the number of writes that the troubled line must need, and "whole" tells whether it
// arrives.
void TestLogger::cliWriteRetries_data()
{
    QTest::addColumn<bool>("echo");
    QTest::addColumn<QVector<int>>("plan");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<int>("calls");
    for (const bool echo : {false, true}) {
        const QByteArray target = echo ? "echo" : "file";
        QTest::newRow(target + ", interrupted twice")
            << echo << QVector<int>{-EINTR, -EINTR} << true << 3;
        // 10 bytes go out, one write is interrupted, 5 more bytes go out, and the fourth write
        // takes the rest.
        QTest::newRow(target + ", short writes")
            << echo << QVector<int>{10, -EINTR, 5} << true << 4;
        // Only an interruption is tried again. After EIO the line is given up with its one call,
        // and the next line is written as usual.
        QTest::newRow(target + ", failure stops") << echo << QVector<int>{-EIO} << false << 1;
    }
}

void TestLogger::cliWriteRetries()
{
    QFETCH(bool, echo);
    QFETCH(QVector<int>, plan);
    QFETCH(bool, whole);
    QFETCH(int, calls);
    const QString log = filePath("app.log");
    const QString printedFile = filePath("stdout.txt");
    QCOMPARE(startCli(log, -1, 10485760, 3, echo), 0);

    FdCapture out(STDOUT_FILENO, printedFile);
    LOG_INFO("%s\n", "first");
    // Planned after "first", so that line is not touched. For the echo the target is the file that
    // captures standard output.
    planWriteFaults(echo ? printedFile : log, plan);
    LOG_INFO("%s\n", "troubled line");
    // Read before the plan is cleared and before "after" is logged, so it counts the writes of the
    // troubled line alone.
    const int seen = faultedFileWrites();
    clearWriteFaults();
    LOG_INFO("%s\n", "after");
    const QByteArray printed = out.finish();

    const QList<QByteArray> lines = linesOf(echo ? printed : readFile(log));
    QCOMPARE(lines.size(), whole ? 3 : 2);
    if (whole)
        QVERIFY(lines.at(1).endsWith("[INFO] troubled line\n"));
    QVERIFY(lines.last().endsWith("[INFO] after\n"));
    QCOMPARE(seen, calls);
    // Trouble with the echo must not cost the file its line.
    if (echo)
        QCOMPARE(linesOf(readFile(log)).size(), 3);
}

namespace {

// What a file holds after a rotation: "-" when missing, "line" for just the new line,
// "current" for the old log, "current+line" for the old log with the new line appended, or its
// plain content for a backup.
QString rotationTag(const QString &fileName)
{
    if (!QFile::exists(fileName))
        return QStringLiteral("-");
    const QByteArray data = readFile(fileName);
    // Looked at first, because old content may be followed by zero bytes and then by the new line.
    if (data.startsWith("current"))
        return data.endsWith("[INFO] rotate me\n") ? QStringLiteral("current+line")
                                                   : QStringLiteral("current");
    // The pattern covers the whole text, so "line" also means that the file holds nothing but the
    // new record.
    if (QRegularExpression(LinePattern).match(QString::fromUtf8(data)).hasMatch()
        && data.endsWith("[INFO] rotate me\n"))
        return QStringLiteral("line");
    return QString::fromUtf8(data);
}

} // namespace

// The size on disk is compared with the limit before the line is written, and reaching the limit
// is enough. At 1000 of 1000 the log becomes .1, "one" becomes .2, "two" becomes .3 and "three" is
// dropped. At 999 the line is appended although it takes the file past the limit.
void TestLogger::cliRotation_data()
{
    QTest::addColumn<int>("maxSize");
    QTest::addColumn<int>("backups");
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<QStringList>("expected"); // log, .1, .2, .3, .4

    const QStringList shifted{"line", "current", "one", "two", "-"};
    const QStringList appended{"current+line", "one", "two", "three", "-"};
    QTest::newRow("at limit") << 1000 << 3 << qint64(1000) << shifted;
    QTest::newRow("over limit") << 1000 << 3 << qint64(1500) << shifted;
    QTest::newRow("application's limit") << 10485760 << 3 << qint64(10485760) << shifted;
    QTest::newRow("below limit") << 1000 << 3 << qint64(999) << appended;
    // Only .1 takes part: "current" replaces "one", while .2 and .3, left from a larger setting,
    // are not touched.
    QTest::newRow("one backup") << 1000 << 1 << qint64(1000)
                                << QStringList{"line", "current", "two", "three", "-"};
    // With no backup to move the log to, nothing is renamed or lost, and the file grows past its
    // limit.
    QTest::newRow("zero backups reopen and append") << 1000 << 0 << qint64(1000) << appended;
    QTest::newRow("zero limit never rotates") << 0 << 3 << qint64(1000) << appended;
    QTest::newRow("negative limit never rotates") << -1 << 3 << qint64(1000) << appended;
}

void TestLogger::cliRotation()
{
    QFETCH(int, maxSize);
    QFETCH(int, backups);
    QFETCH(qint64, fileSize);
    QFETCH(QStringList, expected);

    const QString log = filePath("app.log");
    writeFile(log, "current", fileSize);
    writeFile(log + ".1", "one");
    writeFile(log + ".2", "two");
    writeFile(log + ".3", "three");
    QCOMPARE(startCli(log, -1, maxSize, backups), 0);

    // Failed renames and removals are reported on standard error, so an empty capture means that
    // there were none.
    FdCapture err(STDERR_FILENO, filePath("stderr.txt"));
    LOG_INFO("%s\n", "rotate me");
    const QByteArray complaints = err.finish();

    QStringList found;
    for (const char *suffix : {"", ".1", ".2", ".3", ".4"})
        found << rotationTag(log + QLatin1String(suffix));
    QCOMPARE(found, expected);
    QCOMPARE(complaints, QByteArray());
    // rotationTag() looks only at how the old file begins, so the size shows that all of it was
    // moved.
    if (expected.at(1) == QLatin1String("current"))
        QCOMPARE(QFileInfo(log + ".1").size(), fileSize);

    if (expected.at(0) == QLatin1String("line")) {
        // The fresh file takes the following lines without rotating again.
        LOG_INFO("%s\n", "after");
        QVERIFY(readFile(log).endsWith("[INFO] after\n"));
        QCOMPARE(rotationTag(log + ".1"), expected.at(1));
    }
}

void TestLogger::cliRotationReportsFailures()
{
    const QString log = filePath("app.log");
    writeFile(log, "current", 100);
    writeFile(log + ".1", "one");
    writeFile(log + ".2", "two");
    // A non-empty folder where the oldest backup belongs can be neither removed nor replaced.
    QVERIFY(QDir(m_dir->path()).mkpath("app.log.3/keep"));
    QCOMPARE(startCli(log, -1, 100, 3), 0);

    FdCapture err(STDERR_FILENO, filePath("stderr.txt"));
    LOG_INFO("%s\n", "rotate me");
    const QByteArray complaints = err.finish();

    const QByteArray path = QFile::encodeName(log);
    // Removing .3 fails, and so does moving .2 onto it; the complaints come in that order. The two
    // renames that follow succeed and say nothing.
    QCOMPARE(complaints, "ERROR: logger: Failed to remove file: `" + path
                             + ".3`\n"
                               "ERROR: logger: Failed to rename file: `"
                             + path + ".2` -> `" + path + ".3`\n");
    // Rotation went on with the next numbers.
    QCOMPARE(rotationTag(log), QStringLiteral("line"));
    QCOMPARE(rotationTag(log + ".1"), QStringLiteral("current"));
    // .2 could not move away and is then replaced by .1, so "two" is lost and "one" stands in its
    // place.
    QCOMPARE(rotationTag(log + ".2"), QStringLiteral("one"));
    QVERIFY(QFileInfo(log + ".3").isDir());
}

// Backup numbers wrap at 256; the count is capped so that the log itself is never a target.
void TestLogger::cliRotationKeepsLogWithHugeBackupCount()
{
    const QString log = filePath("app.log");
    writeFile(log, "current", 100);
    writeFile(log + ".255", "oldest");
    // 300 is over the cap. Counting up to it would meet 256, which wraps to 0 and so names the log
    // itself; see backupNames_data().
    QCOMPARE(startCli(log, -1, 100, 300), 0);
    LOG_INFO("%s\n", "rotate me");
    QCOMPARE(rotationTag(log), QStringLiteral("line"));
    QCOMPARE(rotationTag(log + ".1"), QStringLiteral("current"));
    // With the cap, .255 is the oldest backup and is removed. There is no .254 to take its place.
    QVERIFY(!QFile::exists(log + ".255"));
}

void TestLogger::cliFileReplaced_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("deleted") << "delete";
    QTest::newRow("moved away") << "move";
    QTest::newRow("replaced by another file") << "replace";
}

// Each line must go to the file that is at the path now. A descriptor kept from the first line
// would go on filling the deleted or moved file, so the logger has to notice the change and open
// the path again, creating the file when it is missing.
void TestLogger::cliFileReplaced()
{
    QFETCH(QString, action);
    const QString log = filePath("app.log");
    const QString moved = filePath("moved.log");
    QCOMPARE(startCli(log), 0);
    LOG_INFO("%s\n", "first");

    if (action == QLatin1String("delete")) {
        QVERIFY(QFile::remove(log));
    } else if (action == QLatin1String("move")) {
        QVERIFY(QFile::rename(log, moved));
    } else {
        QVERIFY(QFile::rename(log, moved));
        writeFile(log, "other\n");
    }
    LOG_INFO("%s\n", "second");

    const QList<QByteArray> lines = linesOf(readFile(log));
    // The replacing file already holds "other", and the new line is appended to it instead of
    // overwriting it.
    const int expectedLines = action == QLatin1String("replace") ? 2 : 1;
    QCOMPARE(lines.size(), expectedLines);
    QVERIFY(lines.last().endsWith("[INFO] second\n"));
    if (action != QLatin1String("delete")) {
        const QList<QByteArray> old = linesOf(readFile(moved));
        // The file that was moved away must not receive the second line.
        QCOMPARE(old.size(), 1);
        QVERIFY(old.first().endsWith("[INFO] first\n"));
    }
}

void TestLogger::cliConcurrentWriters_data()
{
    QTest::addColumn<int>("maxSize");
    QTest::newRow("one file") << 10485760;
    QTest::newRow("rotating") << 8192;
}

void TestLogger::cliConcurrentWriters()
{
    QFETCH(int, maxSize);
    const int threads = 8;
    const int perThread = 250;
    const QString log = filePath("app.log");
    // 2000 lines of roughly 90 bytes make about 180 KB, or some 22 files of 8192 bytes. That is
    // well over the 5 asked for at the end and well under 100 backups, so no line is lost by
    // dropping the oldest.
    QCOMPARE(startCli(log, -1, maxSize, 100), 0);

    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t]() {
            for (int n = 0; n < perThread; ++n)
                LOG_INFO("thread %d line %d %s\n", t, n, "payload-payload-payload");
        });
    }
    // The files are read only after every writer has finished, so no rotation can move one during
    // the check.
    for (std::thread &writer : writers)
        writer.join();

    const QRegularExpression pattern(LinePattern);
    const QRegularExpression message(
        QStringLiteral("^thread (\\d+) line (\\d+) payload-payload-payload$"));
    QSet<QString> seen;
    int files = 0;
    for (int i = 0; i <= 100; ++i) {
        const QString name = i == 0 ? log : log + QLatin1Char('.') + QString::number(i);
        if (!QFile::exists(name))
            continue;
        ++files;
        const QByteArray data = readFile(name);
        // A file is rotated away once it has reached the limit. A smaller backup would mean that
        // two threads both rotated for the same full file.
        if (maxSize > 0 && i > 0)
            QVERIFY(data.size() >= maxSize);
        for (const QByteArray &line : linesOf(data)) {
            const QRegularExpressionMatch whole = pattern.match(QString::fromUtf8(line));
            // Lines of different threads mixed together would fail here or at the message pattern.
            QVERIFY2(whole.hasMatch(), line.constData());
            const QRegularExpressionMatch parts = message.match(whole.captured(14));
            QVERIFY2(parts.hasMatch(), line.constData());
            // The thread and line numbers make each message unique, so a repeat means a record
            // written twice. The count after the loop, 8 * 250 = 2000, shows that none is missing.
            QVERIFY2(!seen.contains(whole.captured(14)), line.constData());
            seen.insert(whole.captured(14));
        }
    }
    QCOMPARE(seen.size(), threads * perThread);
    QVERIFY(maxSize > 100000 ? files == 1 : files > 5);
}

void TestLogger::cliStartErrors()
{
    QCOMPARE(init_logger(nullptr), -EINVAL);

    // A path this long is refused at start with -ENOMEM and not shortened to some other name.
    const QString tooLong = filePath(QString(4100, QLatin1Char('a')));
    QCOMPARE(startCli(tooLong), -ENOMEM);
    // The mode is CLI even after the failed start. A critical line then has nowhere to go and must
    // not turn up on standard output.
    QVERIFY(is_log_cli_mode());
    FdCapture out(STDOUT_FILENO, filePath("stdout.txt"));
    LOG_CRITICAL("%s\n", "lost");
    QCOMPARE(out.finish(), QByteArray());
    deinit_logger();

    // A second start keeps the first settings and says it did not take effect.
    const QString first = filePath("first.log");
    QCOMPARE(startCli(first), 0);
    QCOMPARE(startCli(filePath("second.log")), -EALREADY);
    LOG_INFO("%s\n", "kept");
    QVERIFY(readFile(first).endsWith("[INFO] kept\n"));
    QVERIFY(!QFile::exists(filePath("second.log")));
}

// The number is taken modulo 256 and 0 adds no suffix, so 256 gives the log's own name and 259
// gives 259 - 256 = 3. Code that renames or removes backups must therefore stay at 255 or below.
void TestLogger::backupNames_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("expected");
    QTest::newRow("0 is the log") << 0 << "/var/log/app.log";
    QTest::newRow("1") << 1 << "/var/log/app.log.1";
    QTest::newRow("255") << 255 << "/var/log/app.log.255";
    QTest::newRow("256 wraps to the log") << 256 << "/var/log/app.log";
    QTest::newRow("259 wraps to 3") << 259 << "/var/log/app.log.3";
}

void TestLogger::backupNames()
{
    QFETCH(int, number);
    QFETCH(QString, expected);
    char buffer[4096];
    get_backup_filename(buffer, sizeof(buffer), "/var/log/app.log", number);
    QCOMPARE(QString::fromLatin1(buffer), expected);
}

// The masks are octal. Under 0277 a folder asked for as 0700 would come out as 0500 and a file
// asked for as 0600 as 0400, so nothing could be created in the folder by an ordinary user. The
// modes must hold in spite of the umask.
void TestLogger::missingFolders_data()
{
    QTest::addColumn<bool>("cli");
    QTest::addColumn<bool>("relative");
    QTest::addColumn<int>("mask");
    QTest::newRow("cli absolute") << true << false << 0;
    QTest::newRow("cli relative") << true << true << 0;
    QTest::newRow("plain absolute") << false << false << 0;
    QTest::newRow("plain relative") << false << true << 0;
    QTest::newRow("cli, umask 022") << true << false << 022;
    QTest::newRow("plain, umask 022") << false << false << 022;
    // a umask that would leave the owner without the right to write
    QTest::newRow("cli, umask 0277") << true << false << 0277;
    QTest::newRow("plain, umask 0277") << false << false << 0277;
}

// The log holds tickets and user names: whatever the umask, its folders are 0700 and the file
// 0600.
void TestLogger::missingFolders()
{
    QFETCH(bool, cli);
    QFETCH(bool, relative);
    QFETCH(int, mask);
    QString log = QStringLiteral("logs/deep/er/app.log");
    if (relative)
        QVERIFY(QDir::setCurrent(m_dir->path()));
    else
        log = filePath(log);

    // The umask belongs to the whole process. It covers the first line as well as the start,
    // because CLI mode creates its folders and file only then, and it is put back before the first
    // check that could leave the function.
    const mode_t savedMask = umask(mode_t(mask));
    const int started = cli ? startCli(log) : startPlain(log);
    // Plain mode opens its file at start; CLI mode waits for the first line.
    const bool existedBeforeLine = QFile::exists(log);
    LOG_INFO("%s\n", "made it");
    umask(savedMask);

    QCOMPARE(started, 0);
    QCOMPARE(existedBeforeLine, !cli);
    QVERIFY(readFile(log).endsWith("[INFO] made it\n"));
    // Every folder that had to be made is checked, not just the innermost.
    for (const char *folder : {"logs", "logs/deep", "logs/deep/er"}) {
        struct stat info;
        QCOMPARE(stat(QFile::encodeName(filePath(QLatin1String(folder))).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_mode & 07777, 0700u);
    }
    struct stat info;
    QCOMPARE(stat(QFile::encodeName(filePath("logs/deep/er/app.log")).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, 0600u);
}

void TestLogger::fileModes_data()
{
    QTest::addColumn<bool>("cli");
    QTest::addColumn<int>("leftMode"); // the log an older run left; 0: none
    QTest::addColumn<bool>("rotate");

    for (const bool cli : {true, false}) {
        const QByteArray mode = cli ? "cli, " : "plain, ";
        QTest::newRow(mode + "older log 0644") << cli << 0644 << false;
        QTest::newRow(mode + "older log 0664") << cli << 0664 << false;
        QTest::newRow(mode + "fresh log after a rotation") << cli << 0644 << true;
    }
}

// Under umask 022 a log left open to others is narrowed when it is opened, and the fresh file of
// a rotation is private too; its lines are kept.
void TestLogger::fileModes()
{
    QFETCH(bool, cli);
    QFETCH(int, leftMode);
    QFETCH(bool, rotate);

    const QString log = filePath("app.log");
    // 2000 bytes are over the limit of 1000 used below, so those rows rotate; the other rows keep
    // the short file as it is.
    writeFile(log, "older\n", rotate ? 2000 : -1);
    QCOMPARE(chmod(QFile::encodeName(log).constData(), mode_t(leftMode)), 0);
    const mode_t savedMask = umask(022);
    const int started = cli ? startCli(log, -1, 1000, 3) : startPlain(log, -1, 1000, 3);
    LOG_INFO("%s\n", "first");
    // Plain mode writes first and rotates afterwards: "first" goes into the old file, which then
    // becomes .1. The second line is needed so that the fresh file has one to check.
    if (rotate && !cli) {
        // plain mode counts its own bytes from the file's size at start
        LOG_INFO("%s\n", "second");
    }
    umask(savedMask);
    QCOMPARE(started, 0);

    struct stat info;
    QCOMPARE(stat(QFile::encodeName(log).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, 0600u);
    QVERIFY(readFile(log).contains("] [INFO] "));
    if (rotate) {
        // CLI mode rotates the older file away before opening it: the logger leaves it as it was,
        // and the program's start narrows the backups (ProcessLog::startLogger)
        QCOMPARE(stat(QFile::encodeName(log + ".1").constData(), &info), 0);
        // In plain mode the start had already opened and narrowed the old file, and a rename keeps
        // the mode.
        QCOMPARE(info.st_mode & 07777, cli ? unsigned(leftMode) : 0600u);
        QVERIFY(readFile(log + ".1").startsWith("older\n"));
    } else {
        QVERIFY(readFile(log).startsWith("older\n"));
    }
}

void TestLogger::logBeforeStartWritesNothing()
{
    FdCapture out(STDOUT_FILENO, filePath("stdout.txt"));
    LOG_INFO("before start %d\n", 1);
    LOG_CRITICAL("%s\n", "before start");
    LOG_DEBUG("%s\n", "filtered before start");
    // Calls the CLI writer directly, without the level check of the macros; it must not start the
    // logger by itself.
    cli_log(LOG_LEVEL_CRITICAL, "lazy %s\n", "start");
    const QByteArray printed = out.finish();

    QCOMPARE(printed, QByteArray());
    QVERIFY(!is_log_cli_mode());
    QVERIFY(!get_log_output());
    // The capture's own file is the only one allowed, so no log was created under any name.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{"stdout.txt"});
}

void TestLogger::startAfterEarlyLinesTakesEffect_data()
{
    QTest::addColumn<bool>("cliLine");
    QTest::addColumn<bool>("macroLine");
    QTest::newRow("nothing logged") << false << false;
    QTest::newRow("a log statement") << false << true;
    QTest::newRow("a direct CLI line") << true << false;
    QTest::newRow("both") << true << true;
}

// A library may log while the client starts, before the logger is started; the start must still
// take effect. The early lines have nowhere to go and are dropped.
void TestLogger::startAfterEarlyLinesTakesEffect()
{
    QFETCH(bool, cliLine);
    QFETCH(bool, macroLine);
    FdCapture out(STDOUT_FILENO, filePath("stdout.txt"));
    if (macroLine)
        LOG_CRITICAL("%s\n", "early statement");
    if (cliLine)
        cli_log(LOG_LEVEL_CRITICAL, "%s\n", "early line");

    const QString log = filePath("app.log");
    QCOMPARE(startCli(log, -1, 10485760, 3, true), 0);
    LOG_INFO("%s\n", "started");
    const QByteArray printed = out.finish();

    const QList<QByteArray> lines = linesOf(readFile(log));
    // The early lines are not held back either: after the start only the new line appears.
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().endsWith("[INFO] started\n"));
    QCOMPARE(printed, lines.first());
}

void TestLogger::stoppedLoggerWritesNothing_data()
{
    QTest::addColumn<bool>("cli");
    QTest::newRow("cli") << true;
    QTest::newRow("plain") << false;
}

void TestLogger::stoppedLoggerWritesNothing()
{
    QFETCH(bool, cli);
    const QString log = filePath("app.log");
    QCOMPARE(cli ? startCli(log, -1, 10485760, 3, true) : startPlain(log), 0);
    FdCapture out(STDOUT_FILENO, filePath("stdout.txt"));
    LOG_INFO("%s\n", "running");
    // After this both ways in are tried, the macro and the direct call, because each of them must
    // find the logger stopped.
    deinit_logger();
    LOG_INFO("%s\n", "stopped");
    cli_log(LOG_LEVEL_INFO, "%s\n", "stopped");
    const QByteArray printed = out.finish();

    // Stopping does not change the mode, so a late statement in CLI mode still takes the CLI path
    // and is dropped there.
    QCOMPARE(is_log_cli_mode(), int(cli));
    QCOMPARE(linesOf(readFile(log)).size(), 1);
    // Plain mode with a file prints nothing to standard output, even while it runs.
    QCOMPARE(linesOf(printed).size(), cli ? 1 : 0);
}

void TestLogger::plainLineFormat_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<bool>("leadingNewline");
    QTest::addColumn<bool>("tzOnce");
    QTest::newRow("defaults") << QByteArray() << false << true;
    QTest::newRow("leading new line") << QByteArray() << true << true;
    QTest::newRow("Berlin, offset per line") << QByteArray("Europe/Berlin") << false << false;
    QTest::newRow("St Johns, offset once") << QByteArray("America/St_Johns") << false << true;
}

void TestLogger::plainLineFormat()
{
    QFETCH(QByteArray, zone);
    QFETCH(bool, leadingNewline);
    QFETCH(bool, tzOnce);
    setTimeZone(zone);
    const QString log = filePath("app.log");
    const QByteArray path = QFile::encodeName(log);
    // Filled in here because startPlain() has no arguments for the leading new line and the offset
    // setting.
    log_params params;
    get_default_log_params(&params);
    params.path = path.constData();
    params.leading_newline = leadingNewline;
    params.tz_once = tzOnce;
    QCOMPARE(init_logger(&params), 0);

    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
    LOG_ERROR("plain %d\n", 5);
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1000);

    const QByteArray data = readFile(log);
    const QRegularExpressionMatch match =
        QRegularExpression(LinePattern).match(QString::fromUtf8(data));
    QVERIFY2(match.hasMatch(), data.constData());
    // With the option on, an empty line stands before each record, and group 1 takes it up.
    QCOMPARE(match.captured(1), leadingNewline ? QStringLiteral("\n") : QString());
    const QDateTime stamp(
        QDate(match.captured(2).toInt(), match.captured(3).toInt(), match.captured(4).toInt()),
        QTime(match.captured(5).toInt(), match.captured(6).toInt(), match.captured(7).toInt(),
              match.captured(8).toInt()));
    QVERIFY2(stamp >= before && stamp <= after, data.constData());
    const int sign = match.captured(9) == QLatin1String("-") ? -1 : 1;
    QCOMPARE(sign * (match.captured(10).toInt() * 3600 + match.captured(11).toInt() * 60),
             offsetOfNow());
    QCOMPARE(match.captured(12).toLongLong(), QCoreApplication::applicationPid());
    QCOMPARE(match.captured(13), QStringLiteral("ERROR"));
    QCOMPARE(match.captured(14), QStringLiteral("plain 5"));
}

namespace {

// The numbers of the "line N" messages a plain-mode log holds, "c" first for the old content,
// "-" when the file is missing.
QString plainTag(const QString &fileName)
{
    if (!QFile::exists(fileName))
        return QStringLiteral("-");
    const QByteArray data = readFile(fileName);
    QString tag = data.startsWith("current") ? QStringLiteral("c") : QString();
    // Latin-1 keeps the zero bytes of a truncated-to-size file from ending the text early.
    const QString text = QString::fromLatin1(data.constData(), data.size());
    // Finds every record in the text, unlike LinePattern, which takes the text as one. The number
    // is a single digit, so a test may log no more than nine such lines. A file without any gives
    // an empty text, which is not the "-" of a missing file.
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("\\[INFO\\] line (\\d)\\n")).globalMatch(text);
    while (it.hasNext())
        tag += it.next().captured(1);
    return tag;
}

} // namespace

// Plain mode writes a line first and then rotates if its count has reached the limit, so the log
// can be empty after the last line. With backups the newest one ends up as .1 and no .0 is left;
// with zero backups .0 is the only one.
void TestLogger::plainRotation_data()
{
    QTest::addColumn<int>("maxSize");
    QTest::addColumn<int>("backups");
    QTest::addColumn<qint64>("existingSize");
    QTest::addColumn<QStringList>("expected"); // log, .0, .1, .2, .3

    QTest::newRow("every line rotates")
        << 10 << 2 << qint64(0) << QStringList{"", "-", "3", "2", "-"};
    QTest::newRow("zero backups keep .0")
        << 10 << 0 << qint64(0) << QStringList{"", "3", "-", "-", "-"};
    QTest::newRow("byte counter") << 100 << 3 << qint64(0) << QStringList{"3", "-", "12", "-", "-"};
    QTest::newRow("counter starts at file size")
        << 100 << 3 << qint64(100) << QStringList{"", "-", "23", "c1", "-"};
    QTest::newRow("zero limit never rotates")
        << 0 << 3 << qint64(100) << QStringList{"c123", "-", "-", "-", "-"};
    QTest::newRow("negative limit never rotates")
        << -10 << 3 << qint64(100) << QStringList{"c123", "-", "-", "-", "-"};
}

void TestLogger::plainRotation()
{
    QFETCH(int, maxSize);
    QFETCH(int, backups);
    QFETCH(qint64, existingSize);
    QFETCH(QStringList, expected);

    const QString log = filePath("app.log");
    if (existingSize > 0)
        writeFile(log, "current", existingSize);
    QCOMPARE(startPlain(log, -1, maxSize, backups), 0);
    for (int n = 1; n <= 3; ++n)
        LOG_INFO("line %d\n", n);

    QStringList found;
    for (const char *suffix : {"", ".0", ".1", ".2", ".3"})
        found << plainTag(log + QLatin1String(suffix));
    QCOMPARE(found, expected);
    // The stream in use is the file at the path.
    struct stat atPath;
    struct stat inUse;
    QCOMPARE(stat(QFile::encodeName(log).constData(), &atPath), 0);
    QCOMPARE(fstat(fileno(get_log_output()), &inUse), 0);
    // The same inode number means that a new file was opened after the rename; a stream not opened
    // again would still point at the backup.
    QCOMPARE(inUse.st_ino, atPath.st_ino);
}

void TestLogger::plainRotationRetriesAfterFailedReopen()
{
    const QString log = filePath("app.log");
    QCOMPARE(startPlain(log, -1, 10, 2), 0);

    // No descriptor left: the rotation renames the file but cannot open a new one.
    struct rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit lowered = saved;
    // dup() returns the lowest free number, and the limit is one above the highest number allowed.
    // If dup() gives 7, a limit of 7 leaves 0 to 6 usable and refuses any new descriptor.
    lowered.rlim_cur = static_cast<rlim_t>(dup(STDERR_FILENO));
    close(static_cast<int>(lowered.rlim_cur));
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    QList<int> fillers;
    // Uses up any number below the limit that is still free, until dup() fails.
    for (int fd = dup(STDERR_FILENO); fd >= 0; fd = dup(STDERR_FILENO))
        fillers << fd;
    LOG_INFO("line %d\n", 1);
    for (int fd : fillers)
        close(fd);
    // plainTag() has to open files, so the limit is lifted before the first look at the log.
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &saved), 0);

    // The line is still at the log's own path and no half-done .0 remains.
    QCOMPARE(plainTag(log), QStringLiteral("1"));
    QCOMPARE(plainTag(log + ".0"), QStringLiteral("-"));

    LOG_INFO("line %d\n", 2);
    QStringList found;
    for (const char *suffix : {"", ".0", ".1", ".2"})
        found << plainTag(log + QLatin1String(suffix));
    // The failed rotation is made up for after the second line, and the one backup holds both
    // lines.
    QCOMPARE(found, (QStringList{"", "-", "12", "-"}));
}

void TestLogger::plainStandardOutput()
{
    log_params params;
    get_default_log_params(&params);
    // Any line is over this limit, but standard output is not a file that could be rotated, so the
    // second line must arrive there as well.
    params.max_size = 1;
    params.echo_stdout = 1;
    QCOMPARE(init_logger(&params), 0);
    QCOMPARE(get_log_output(), stdout);
    // The log itself goes to standard output here, so the echo counts as off; otherwise each line
    // could appear twice.
    QCOMPARE(is_log_echo_stdout(), 0);

    FdCapture out(STDOUT_FILENO, filePath("stdout.txt"));
    LOG_WARNING("to %s\n", "stdout");
    LOG_WARNING("again %s\n", "stdout");
    const QByteArray printed = out.finish();
    const QList<QByteArray> lines = linesOf(printed);
    QCOMPARE(lines.size(), 2);
    QVERIFY(QRegularExpression(LinePattern).match(QString::fromUtf8(lines.at(0))).hasMatch());
    QVERIFY(lines.at(1).endsWith("[WARNING] again stdout\n"));

    // With a file the echo flag is reported as given.
    reset_logger_state();
    const QByteArray path = QFile::encodeName(filePath("app.log"));
    params.path = path.constData();
    QCOMPARE(init_logger(&params), 0);
    QCOMPARE(is_log_echo_stdout(), 1);
}

// Plain mode opens its file at start, so a bad path shows in the return value. In CLI mode the
// same blocked path starts with 0, as cliEcho() checks.
void TestLogger::plainStartErrors()
{
    writeFile(filePath("blocker"), "not a folder");
    QCOMPARE(startPlain(filePath("blocker/sub/app.log")), -ENOTDIR);
    QVERIFY(!get_log_output());
    // A failed start does not count as running: this one is tried anew and gives its own error
    // instead of -EALREADY.
    QCOMPARE(startPlain(m_dir->path()), -EISDIR);
    QVERIFY(!get_log_output());
    LOG_CRITICAL("%s\n", "nowhere to go");
    // With no stream open, even the highest level is reported as stopped.
    QCOMPARE(check_log_level(LOG_LEVEL_CRITICAL), 0);
}

// Plain mode writes a record of lines as CLI mode does, counts it for rotation and filters it.
void TestLogger::plainRecordLines()
{
    const QString log = filePath("app.log");
    QCOMPARE(startPlain(log, -1, 10485760, 3), 0);
    const char *lines[] = {"Request ID (reply): 7", "Body: a\nb"};
    const size_t lengths[] = {strlen(lines[0]), strlen(lines[1])};
    log_record_lines(LOG_LEVEL_INFO, lines, lengths, 2);
    // Debug is outside the mask of -1, so only the first call may add lines.
    log_record_lines(LOG_LEVEL_DEBUG, lines, lengths, 2);

    const QByteArray data = readFile(log);
    const QList<QByteArray> written = linesOf(data);
    QCOMPARE(written.size(), 2);
    QVERIFY(QRegularExpression(LinePattern).match(QString::fromUtf8(written.at(0))).hasMatch());
    QVERIFY2(written.at(0).endsWith("[INFO] Request ID (reply): 7\n"), data.constData());
    // The second text is folded with a tab, and the line feed inside it is escaped, so the record
    // takes exactly two lines.
    QCOMPARE(written.at(1), QByteArray("\tBody: a\\u000ab\n"));
}

// Creates a QCoreApplication without any GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
