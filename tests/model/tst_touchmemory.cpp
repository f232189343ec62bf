/*
 * Runs TouchMemory against test vendor libraries that are picked through configuration files
 * written for each test. init() makes a temporary folder and points the library's call record into
 * it; useConfigs() must then run before a TouchMemory is constructed, because the tests expect the
 * new object to have done its library search already. The FAKE_WINNET_* environment variables tell
 * the library what to return or write, and recordedCalls() reads back how it was called. cleanup()
 * undoes the process-wide state (environment, configuration paths, release observer, list of
 * released buffers) so that one row cannot affect the next.
 */
#include "touchmemory.h"
#include "touchmemory_p.h"

#include "logcapture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// Configuration texts name the test libraries by these placeholders.
QString withLibraries(QString text)
{
    // The library paths are macros that expand to string literals, so they are fixed when the test
    // is built. Text without a placeholder passes through unchanged.
    text.replace(QLatin1String("%V1"), QStringLiteral(FAKE_WINNET_V1));
    text.replace(QLatin1String("%V2"), QStringLiteral(FAKE_WINNET_V2));
    text.replace(QLatin1String("%BROKEN"), QStringLiteral(FAKE_WINNET_BROKEN));
    return text;
}

// What the release observer saw of one buffer. Only the verdict on its bytes is kept, not the
// pointer, because the memory is about to be freed.
struct ReleasedBuffer
{
    size_t size;
    bool zeroed;
};

// Filled by recordRelease(), which is a free function and has no test object to store its results
// in. cleanup() empties it between rows.
QList<ReleasedBuffer> releasedBuffers;

// Must inspect the bytes during the call, while the buffer still exists. A single non-zero byte
// makes zeroed false; a buffer of size 0 would count as zeroed.
void recordRelease(const char *buffer, size_t size)
{
    releasedBuffers.append({size, std::all_of(buffer, buffer + size, [](char c) { return !c; })});
}

// The variables cleanup() unsets after each row. One that a test sets but that is not listed here
// would stay in the process and steer the library in later rows.
QList<QByteArray> vendorEnvironment()
{
    return {"FAKE_WINNET_RECORD", "FAKE_WINNET_CODE", "FAKE_WINNET_OUTPUT", "FAKE_WINNET_FILL",
            "FAKE_WINNET_WAIT_FOR"};
}

} // namespace

// QtTest runs each slot once per row of its _data partner, with init() before and cleanup() after
// every row, so rows share no folder, call record or environment.
class TestTouchMemory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void search_data();
    void search();
    void vitamin_data();
    void vitamin();
    void entryPoints_data();
    void entryPoints();
    void vendorCodes_data();
    void vendorCodes();
    void notLoaded();
    void buffer_data();
    void buffer();
    void buffersWipedBeforeRelease_data();
    void buffersWipedBeforeRelease();
    void errorTexts_data();
    void errorTexts();
    void closeLibrary();

private:
    // Returns the full path of the written file, or a null string when the file cannot be opened.
    QString writeConfig(const QString &name, const QString &text);
    // A null text means that the configuration file does not exist, which is also the default for
    // the second one.
    void useConfigs(const QString &winnetText, const QString &vitaminText = QString());
    QStringList recordedCalls() const;

    // Replaced for each row; destroying it removes the configuration files and the call record
    // together.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestTouchMemory::init()
{
    dir.reset(new QTemporaryDir());
    // A failure here makes QtTest skip the test function, so no test runs without a usable folder.
    QVERIFY(dir->isValid());
    // encodeName() gives the bytes the file system expects for the path, since the environment
    // holds bytes and not a QString.
    qputenv("FAKE_WINNET_RECORD", QFile::encodeName(dir->filePath(QStringLiteral("calls"))));
}

void TestTouchMemory::cleanup()
{
    for (const QByteArray &name : vendorEnvironment())
        qunsetenv(name.constData());
    TouchMemoryConfig::resetFiles();
    // The observer is removed before the list is cleared, so that no later release can add an
    // entry that the next row would count.
    TouchMemoryConfig::setBufferReleaseObserverForTesting(nullptr);
    releasedBuffers.clear();
    dir.reset();
}

QString TestTouchMemory::writeConfig(const QString &name, const QString &text)
{
    const QString path = dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // The file is closed when the function returns, which flushes it, so the text is on disk
    // before the caller passes the path on.
    file.write(withLibraries(text).toLocal8Bit());
    return path;
}

void TestTouchMemory::useConfigs(const QString &winnetText, const QString &vitaminText)
{
    // The check is isNull() and not isEmpty(): a null text gives the path of a file that is never
    // created, while an empty but non-null text would still write an empty file.
    const QString winnet = winnetText.isNull() ? dir->filePath(QStringLiteral("absent.cfg"))
                                               : writeConfig("winnet.cfg", winnetText);
    const QString vitamin = vitaminText.isNull() ? dir->filePath(QStringLiteral("absent.cfg"))
                                                 : writeConfig("vitamin.cfg", vitaminText);
    // Both paths are always replaced, so a configuration installed on the machine cannot influence
    // the result.
    TouchMemoryConfig::setFilesForTesting(winnet, vitamin);
}

QStringList TestTouchMemory::recordedCalls() const
{
    QFile file(dir->filePath(QStringLiteral("calls")));
    // No record file means that the library was not called, which is a valid result and gives an
    // empty list.
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    // The record holds one call per line; skipping empty parts drops the piece after the last line
    // break.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestTouchMemory::search_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("logLine");

    // Covers a comment line before the key and blanks on both sides of "=" and after the path. The
    // library loads only if those blanks are not taken as part of the path.
    QTest::newRow("second generation, spaces around the value")
        << "# vendor settings\n[WINNET_LIB_PATHNAME]   =   %V2   \n"
        << true << "Found WinNet library version 2 or newer";
    QTest::newRow("first generation") << "[WINNET_LIB_PATHNAME]=%V1\n"
                                      << true << "Found WinNet library version 1 or older";
    // The two lines name different generations, so the logged version shows which was used: "2 or
    // newer" would mean that the last line had won.
    QTest::newRow("first key line wins") << "[WINNET_LIB_PATHNAME]=%V1\n[WINNET_LIB_PATHNAME]=%V2\n"
                                         << true << "Found WinNet library version 1 or older";
    QTest::newRow("library found is logged")
        << "[WINNET_LIB_PATHNAME]=%V2\n"
        << true << QString("Found Winnet library at \"%1\"").arg(FAKE_WINNET_V2);
    // This library file exists but lacks a required function, so it is refused after being found,
    // unlike the rows below where nothing is found.
    QTest::newRow("setPasswd missing") << "[WINNET_LIB_PATHNAME]=%BROKEN\n"
                                       << false << "WinNet::setPasswd function not found";
    // An empty logLine means that search() checks no particular message for this row.
    QTest::newRow("key missing") << "[OTHER_LIB_PATHNAME]=%V2\n" << false << QString();
    QTest::newRow("key in lower case") << "[winnet_lib_pathname]=%V2\n" << false << QString();
    QTest::newRow("no configuration file")
        << QString() << false << "Winnet library is not installed";
    QTest::newRow("library file missing")
        << "[WINNET_LIB_PATHNAME]=/nonexistent/libwinnet.so\n"
        << false << "Winnet library \"/nonexistent/libwinnet.so\" did not found";
    // The path exists but is a folder, and it is expected to be reported just like a missing file.
    QTest::newRow("path names a folder") << "[WINNET_LIB_PATHNAME]=/tmp\n"
                                         << false << "Winnet library \"/tmp\" did not found";
}

void TestTouchMemory::search()
{
    QFETCH(QString, config);
    QFETCH(bool, loaded);
    QFETCH(QString, logLine);

    // The capture has to be in place before the TouchMemory is constructed, because the search
    // logs its lines during construction.
    LogCapture log;
    QVERIFY(log.isValid());
    useConfigs(config);
    TouchMemory memory;
    QCOMPARE(memory.getIsWinnetLoaded(), loaded);
    if (!logLine.isEmpty())
        QCOMPARE(log.linesContaining(logLine).size(), 1);
    // Applies to the rows without a logLine too: the version line appears once for a loaded
    // library and not at all otherwise.
    QVERIFY(log.linesContaining("Found WinNet library").size() == (loaded ? 1 : 0));
}

void TestTouchMemory::vitamin_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<bool>("found");

    QTest::newRow("loadable library") << "[VITAMIN_CLIENT_FREERDP_LIB_PATHNAME] = %V1\n" << true;
    // An existing file that is no shared library shows that being present is not enough; it has to
    // be loadable.
    QTest::newRow("not a library") << "[VITAMIN_CLIENT_FREERDP_LIB_PATHNAME]=/etc/hostname\n"
                                   << false;
    QTest::newRow("no key") << "[WINNET_LIB_PATHNAME]=%V1\n" << false;
    QTest::newRow("no configuration file") << QString() << false;
}

void TestTouchMemory::vitamin()
{
    QFETCH(QString, config);
    QFETCH(bool, found);

    // The text goes into the second configuration file and the first one stays absent. In the "no
    // key" row this puts a valid WinNet line into the wrong file, and the last check below proves
    // that it is not picked up from there.
    useConfigs(QString(), config);
    TouchMemory memory;
    QCOMPARE(memory.getIsVitaminFound(), found);
    QVERIFY(!memory.getIsWinnetLoaded());
}

void TestTouchMemory::entryPoints_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<bool>("get");
    QTest::addColumn<QString>("expectedCall");

    // Each expected call is the function name, login, domain and password, then two numbers. The
    // fifth field is 1 for the Ext functions and -1 for the first generation. The last is 0 when
    // the bytes behind the password are all zero, as buffer() also checks.
    QTest::newRow("second generation, get")
        << "%V2" << true << "getPasswdExt|ivan|CORP|typed pw|1|0";
    QTest::newRow("second generation, set")
        << "%V2" << false << "setPasswdExt|ivan|CORP|typed pw|1|0";
    QTest::newRow("first generation, get") << "%V1" << true << "getPasswd|ivan|CORP|typed pw|-1|0";
    QTest::newRow("first generation, set") << "%V1" << false << "setPasswd|ivan|CORP|typed pw|-1|0";
}

void TestTouchMemory::entryPoints()
{
    QFETCH(QString, library);
    QFETCH(bool, get);
    QFETCH(QString, expectedCall);

    useConfigs("[WINNET_LIB_PATHNAME]=" + library + "\n");
    // The library writes this text as its result, so finding it in out shows that the answer was
    // copied back to the caller.
    qputenv("FAKE_WINNET_OUTPUT", "from the key");
    TouchMemory memory;
    QVERIFY(memory.getIsWinnetLoaded());

    std::string login = "ivan", domain = "CORP", password = "typed pw", out;
    const int code = get ? memory.getPassword(login, domain, password, out, false)
                         : memory.setPassword(login, domain, password, out, false);
    QCOMPARE(code, 0);
    QCOMPARE(QString::fromStdString(out), QStringLiteral("from the key"));
    // Comparing the whole list also proves that there was exactly one call and that no other entry
    // point was tried.
    QCOMPARE(recordedCalls(), QStringList{expectedCall});
}

// vendorCode is what the library returns and code is what TouchMemory makes of it. For example 2
// becomes 6, 3 becomes 4 and 9 becomes 5, while 7 and 8 keep their value. 1, 4, 12 and -1 all end
// as the general error 10.
void TestTouchMemory::vendorCodes_data()
{
    QTest::addColumn<int>("vendorCode");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("0 success") << 0 << 0 << QString();
    QTest::newRow("2 no password") << 2 << 6 << "Password not found on TM";
    QTest::newRow("3 read/write") << 3 << 4 << "TM read/write error";
    QTest::newRow("7 unit") << 7 << 7 << "Password unit not found on TM";
    QTest::newRow("8 driver") << 8 << 8 << "Usb device driver not installed in OS";
    QTest::newRow("9 not for WinNet") << 9 << 5 << "TM not intended for work with WinNet";
    QTest::newRow("1 general") << 1 << 10 << "General error";
    QTest::newRow("4 general") << 4 << 10 << "General error";
    QTest::newRow("12 unknown") << 12 << 10 << "General error";
    QTest::newRow("-1 unknown") << -1 << 10 << "General error";
}

void TestTouchMemory::vendorCodes()
{
    QFETCH(int, vendorCode);
    QFETCH(int, code);
    QFETCH(QString, text);

    // The conversion is checked alone first, then again through a whole getPassword() call, so a
    // failure shows which of the two is at fault.
    QCOMPARE(TouchMemory::convertWinNetError(vendorCode), code);

    LogCapture log;
    useConfigs("[WINNET_LIB_PATHNAME]=%V2\n");
    qputenv("FAKE_WINNET_CODE", QByteArray::number(vendorCode));
    // The output is set for the error rows as well: whatever the vendor wrote is expected to reach
    // the caller even when the call fails.
    qputenv("FAKE_WINNET_OUTPUT", "partial");
    TouchMemory memory;
    std::string login = "ivan", domain = "CORP", password, out;
    QCOMPARE(memory.getPassword(login, domain, password, out, false), code);
    QCOMPARE(QString::fromStdString(out), QStringLiteral("partial"));
    const QStringList errors = log.linesContaining("WinNet getPassword return error");
    if (code == 0) {
        QVERIFY(errors.isEmpty());
    } else {
        QCOMPARE(errors.size(), 1);
        // endsWith() ties the text to the end of the line, so a longer or different message would
        // fail.
        QVERIFY(errors.first().endsWith("WinNet getPassword return error: " + text));
    }
}

void TestTouchMemory::notLoaded()
{
    LogCapture log;
    useConfigs("[WINNET_LIB_PATHNAME]=%BROKEN\n");
    TouchMemory memory;
    std::string login = "ivan", domain = "CORP", password = "pw", out = "untouched";
    // 11 is the code that errorTexts_data() lists as "WinNet library did not loaded". It is
    // returned before any vendor call, so out keeps its old content.
    QCOMPARE(memory.getPassword(login, domain, password, out, false), 11);
    QCOMPARE(memory.setPassword(login, domain, password, out, false), 11);
    QCOMPARE(QString::fromStdString(out), QStringLiteral("untouched"));
    // Two lines, one for each of the two refused calls above.
    QCOMPARE(log.linesContaining("WinNet library did not loaded ").size(), 2);
    QVERIFY(recordedCalls().isEmpty());
}

// fill is the number of bytes the library writes, and out must come back with exactly that length.
void TestTouchMemory::buffer_data()
{
    QTest::addColumn<int>("passwordLength");
    QTest::addColumn<int>("fill");

    // The vendor is told nothing of the size; what it may write is bounded by the 256 bytes
    // always handed over, or by the password's own length when that is larger.
    QTest::newRow("empty password, vendor writes 255") << 0 << 255;
    QTest::newRow("20 characters, vendor writes 255") << 20 << 255;
    // 256 written bytes take up the whole buffer and leave no place for a zero, so the length
    // cannot come from searching for a terminator alone.
    QTest::newRow("vendor leaves no terminator") << 0 << 256;
    // The password needs 400 characters plus a terminator, 401 bytes in all, and the vendor fills
    // every one of them.
    QTest::newRow("long password, no terminator") << 400 << 401;
}

void TestTouchMemory::buffer()
{
    QFETCH(int, passwordLength);
    QFETCH(int, fill);

    useConfigs("[WINNET_LIB_PATHNAME]=%V1\n");
    qputenv("FAKE_WINNET_FILL", QByteArray::number(fill));
    TouchMemory memory;
    std::string login = "ivan", domain = "CORP", password(size_t(passwordLength), 'p'), out;
    QCOMPARE(memory.getPassword(login, domain, password, out, false), 0);
    // The length is compared first, so a wrong one is reported as a number and not as two long
    // runs of characters.
    QCOMPARE(int(out.size()), fill);
    QCOMPARE(out, std::string(size_t(fill), 'x'));

    // The vendor found nothing but zeros after the password in the promised 256 bytes.
    const QStringList calls = recordedCalls();
    QCOMPARE(calls.size(), 1);
    QVERIFY2(calls.first().endsWith("|0"), qPrintable(calls.first()));
}

void TestTouchMemory::buffersWipedBeforeRelease_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<bool>("get");
    QTest::addColumn<int>("vendorCode");

    // The rows cover reading, a failed call and writing, because the wipe must happen on each of
    // these paths.
    QTest::newRow("second generation, read") << "%V2" << true << 0;
    QTest::newRow("second generation, vendor error") << "%V2" << true << 3;
    QTest::newRow("first generation, write") << "%V1" << false << 0;
}

void TestTouchMemory::buffersWipedBeforeRelease()
{
    QFETCH(QString, library);
    QFETCH(bool, get);
    QFETCH(int, vendorCode);

    useConfigs("[WINNET_LIB_PATHNAME]=" + library + "\n");
    qputenv("FAKE_WINNET_CODE", QByteArray::number(vendorCode));
    qputenv("FAKE_WINNET_OUTPUT", "canary-key-7f3a");
    TouchMemory memory;
    QVERIFY(memory.getIsWinnetLoaded());
    // Set only after the library has loaded, so the list holds just the buffers released from here
    // on.
    TouchMemoryConfig::setBufferReleaseObserverForTesting(recordRelease);

    // The domain is longer than in the other tests on purpose: "CORP" would need 5 bytes, the same
    // as "ivan", and the two buffers could not be told apart by size.
    std::string login = "ivan", domain = "CORPORATE", password = "canary-pw-7f3a", out;
    if (get)
        memory.getPassword(login, domain, password, out, false);
    else
        memory.setPassword(login, domain, password, out, false);
    // The answer must have been copied out before the buffer was wiped.
    QCOMPARE(QString::fromStdString(out), QStringLiteral("canary-key-7f3a"));

    // Login, domain and the password buffer: each freed only after it was wiped.
    QCOMPARE(releasedBuffers.size(), 3);
    QList<size_t> sizes;
    for (const ReleasedBuffer &released : qAsConst(releasedBuffers)) {
        QVERIFY(released.zeroed);
        sizes.append(released.size);
    }
    // Sorting makes the check independent of the order in which the buffers are released.
    std::sort(sizes.begin(), sizes.end());
    // "ivan" and its terminator take 5 bytes, "CORPORATE" takes 10, and the 14-character password
    // gets the minimum of 256.
    QCOMPARE(sizes, QList<size_t>({5, 10, 256}));
}

// Codes 4 to 8 are not repeated here; vendorCodes() checks their texts through the log.
void TestTouchMemory::errorTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("0") << 0 << "No error";
    QTest::newRow("1") << 1 << "User or Domain is invalid";
    QTest::newRow("2") << 2 << "TM USB reader not found";
    QTest::newRow("3") << 3 << "Reading TM error";
    QTest::newRow("9") << 9 << "Function not avaliable for current system";
    QTest::newRow("10") << 10 << "General error";
    QTest::newRow("11") << 11 << "WinNet library did not loaded";
    // The values just outside the known range, 12 and -1, put the number itself into the text.
    QTest::newRow("12") << 12 << "12 error code unrecognized";
    QTest::newRow("-1") << -1 << "-1 error code unrecognized";
}

void TestTouchMemory::errorTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(TouchMemory::errorToString(code), text);
}

void TestTouchMemory::closeLibrary()
{
    useConfigs("[WINNET_LIB_PATHNAME]=%V2\n");
    TouchMemory memory;
    QVERIFY(memory.getIsWinnetLoaded());
    // Closing reports 0 both for the loaded library and for the repeated call below, so callers
    // may close twice.
    QCOMPARE(memory.closeWinnetDll(), 0);
    QVERIFY(!memory.getIsWinnetLoaded());
    std::string login = "ivan", domain = "CORP", password, out;
    // After closing, a call behaves as if no library had ever been loaded and gives the same code
    // as in notLoaded().
    QCOMPARE(memory.getPassword(login, domain, password, out, false), 11);
    QCOMPARE(memory.closeWinnetDll(), 0);
    QVERIFY(getWinnetVersion().isEmpty());
}

QTEST_GUILESS_MAIN(TestTouchMemory)
#include "tst_touchmemory.moc"
