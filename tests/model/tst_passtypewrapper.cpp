/*
 * Checks how PassTypeWrapper converts password kinds to names and back, which kinds it offers for
 * a broker version, and how it gets a password from the WinNET library. The library tests write a
 * configuration file that names a test library, build a wrapper that finds it, and steer the
 * library through FAKE_WINNET_ environment variables. Each call the library receives is read back
 * from a record file in a temporary directory. Variables and search paths are process-wide, so
 * init() and cleanup() set and undo them around every test function.
 */
#include "passtypewrapper.h"
#include "passtypewrapper_p.h"
#include "touchmemory_p.h"

#include "logcapture.h"
#include "selvarinerestapi.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <system_error>

class TestPassTypeWrapper : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void conversions_data();
    void conversions();
    void unknownNames();
    void indexValidity();
    void comboTexts();
    void typeList_data();
    void typeList();
    void keyboardPassword();
    void libraryMissing();
    void vendorCall_data();
    void vendorCall();
    void vendorFailure();
    void eventsFlowDuringCall();
    void workerCannotStart();
    void instanceIsShared();

private:
    // A wrapper whose search finds the given library, or nothing for an empty path.
    std::unique_ptr<PassTypeWrapper> makeWrapper(const QString &library);
    QStringList recordedCalls() const;

    std::unique_ptr<QTemporaryDir> dir;
};

void TestPassTypeWrapper::init()
{
    // A new directory for each function and data row, so recordedCalls() sees no calls of an
    // earlier one.
    dir.reset(new QTemporaryDir());
    QVERIFY(dir->isValid());
    qputenv("FAKE_WINNET_RECORD", QFile::encodeName(dir->filePath(QStringLiteral("calls"))));
}

void TestPassTypeWrapper::cleanup()
{
    // A variable left set would steer the next call: with the code 3 of vendorFailure() still in
    // place, eventsFlowDuringCall() could not get its 0.
    for (const char *name :
         {"FAKE_WINNET_RECORD", "FAKE_WINNET_CODE", "FAKE_WINNET_OUTPUT", "FAKE_WINNET_WAIT_FOR"})
        qunsetenv(name);
    // The search paths point into the directory, so they are reset before it is deleted.
    TouchMemoryConfig::resetFiles();
    dir.reset();
}

// The configuration is written and its path set before the wrapper is built, so its search finds
// them whenever it runs.
std::unique_ptr<PassTypeWrapper> TestPassTypeWrapper::makeWrapper(const QString &library)
{
    const QString config = dir->filePath(QStringLiteral("winnet.cfg"));
    QFile file(config);
    if (file.open(QIODevice::WriteOnly))
        file.write("[WINNET_LIB_PATHNAME] = " + QFile::encodeName(library) + "\n");
    // Closing flushes the buffered line; the wrapper reads the file by its path and would
    // otherwise find it empty.
    file.close();
    // No test creates none.cfg, so of the two files only winnet.cfg can name a library.
    TouchMemoryConfig::setFilesForTesting(config, dir->filePath(QStringLiteral("none.cfg")));
    return std::unique_ptr<PassTypeWrapper>(new PassTypeWrapper());
}

QStringList TestPassTypeWrapper::recordedCalls() const
{
    QFile file(dir->filePath(QStringLiteral("calls")));
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    // The record has one line for each call; skipping empty parts drops the piece after the last
    // newline. A missing file gives an empty list, which is how a test sees that no call was made.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestPassTypeWrapper::conversions_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("key");

    QTest::newRow("Keyboard") << 0 << "Keyboard";
    QTest::newRow("TMOnly") << 1 << "TMOnly";
    QTest::newRow("TMCombo") << 2 << "TMCombo";
    QTest::newRow("Undefined") << 3 << "Undefined";
}

void TestPassTypeWrapper::conversions()
{
    QFETCH(int, value);
    QFETCH(QString, key);

    QCOMPARE(PassTypeWrapper::passTypeToString(value), key);
    QCOMPARE(PassTypeWrapper::passTypeToInt(key), value);
}

void TestPassTypeWrapper::unknownNames()
{
    LogCapture log;
    // The log messages contain the enumerator's index, which moves when another enum is added
    // before it, so it is looked up rather than written out.
    const int index = PassTypeWrapper::staticMetaObject.indexOfEnumerator("PassType");
    QVERIFY(index >= 0);

    // Names are matched with their case: "tmcombo" is not "TMCombo" and gives 3, Undefined, as an
    // empty name does.
    QCOMPARE(PassTypeWrapper::passTypeToInt(QStringLiteral("tmcombo")), 3);
    QCOMPARE(PassTypeWrapper::passTypeToInt(QString()), 3);
    QCOMPARE(PassTypeWrapper::passTypeToString(7), QStringLiteral("Undefined"));
    QCOMPARE(PassTypeWrapper::passTypeToString(-1), QStringLiteral("Undefined"));

    QCOMPARE(log.linesContaining(
                    QString("FAILED PassTypeWrapper::PassType keyToValue index %1, key tmcombo")
                        .arg(index))
                 .size(),
             1);
    QCOMPARE(
        log.linesContaining(
               QString("FAILED PassTypeWrapper::PassType valueToKey index %1, value 7").arg(index))
            .size(),
        1);
    QCOMPARE(PassTypeWrapper::defaultPassType(), 0);
}

void TestPassTypeWrapper::indexValidity()
{
    QVERIFY(PassTypeWrapper::isPassTypeIndexValid(0));
    QVERIFY(PassTypeWrapper::isPassTypeIndexValid(1));
    QVERIFY(PassTypeWrapper::isPassTypeIndexValid(2));
    // Undefined has a number and a name of its own but is no valid choice; the valid range is 0 to
    // 2.
    QVERIFY(!PassTypeWrapper::isPassTypeIndexValid(3));
    QVERIFY(!PassTypeWrapper::isPassTypeIndexValid(-1));
}

void TestPassTypeWrapper::comboTexts()
{
    const QList<TranslatableText> &texts = PassTypeWrapper::PassTypesListForComboBox;
    // The position in the list is the number of the kind, so the texts must keep the order of the
    // enum; Undefined has no text.
    QCOMPARE(texts.size(), 3);
    QCOMPARE(texts.at(0).noTr(), QStringLiteral("Keyboard Password"));
    QCOMPARE(texts.at(1).noTr(), QStringLiteral("Touch Memory Password"));
    QCOMPARE(texts.at(2).noTr(), QStringLiteral("Touch Memory Password (Combo)"));
}

void TestPassTypeWrapper::typeList_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("serverVersion");
    QTest::addColumn<int>("entries");
    QTest::addColumn<bool>("warned");

    QTest::newRow("loaded, broker 5") << true << "5" << 3 << false;
    QTest::newRow("loaded, broker 7.0.2") << true << "7.0.2" << 3 << false;
    // Below the first supported version, 5, only the keyboard entry is left and the log says why.
    QTest::newRow("loaded, broker 4.3") << true << "4.3" << 1 << true;
    // An unknown version also leaves one entry, but without the warning, as there is no version to
    // call too old.
    QTest::newRow("loaded, version unknown") << true << "" << 1 << false;
    QTest::newRow("not loaded, broker 7") << false << "7" << 1 << false;
}

void TestPassTypeWrapper::typeList()
{
    QFETCH(bool, loaded);
    QFETCH(QString, serverVersion);
    QFETCH(int, entries);
    QFETCH(bool, warned);

    auto wrapper = makeWrapper(loaded ? QStringLiteral(FAKE_WINNET_V2) : QString());
    QCOMPARE(wrapper->isWinnetLoaded(), loaded);
    QVERIFY(!wrapper->isVitaminFound());

    // Capturing starts after the wrapper is built, so only messages from the list call are
    // counted.
    LogCapture log;
    const QStringList list = wrapper->getCurrPasstypeList(serverVersion);
    QCOMPARE(list.size(), entries);
    QCOMPARE(list.first(), QStringLiteral("Keyboard Password"));
    if (entries == 3)
        QCOMPARE(list.last(), QStringLiteral("Touch Memory Password (Combo)"));

    const QString from = SelvarineRestApi::getInfo(SelvarineRestApi::TouchMemoryFeature).from;
    QCOMPARE(from, QStringLiteral("5"));
    // Has to match the logged text letter for letter, spelling included.
    const QString warning =
        QString("Use of the WinNET library is only avalible with server version %1 and above")
            .arg(from);
    QCOMPARE(log.linesContaining(warning).size(), warned ? 1 : 0);
}

void TestPassTypeWrapper::keyboardPassword()
{
    auto wrapper = makeWrapper(QString());
    QVERIFY(!wrapper->isWinnetLoaded());
    QString out;
    // A keyboard password needs no library: the typed text is handed on as it is with code 0.
    QCOMPARE(wrapper->hashPassViaWinnet("ivan", "CORP", "typed", PassTypeWrapper::Keyboard, out),
             0);
    QCOMPARE(out, QStringLiteral("typed"));
}

void TestPassTypeWrapper::libraryMissing()
{
    LogCapture log;
    auto wrapper = makeWrapper(QStringLiteral(FAKE_WINNET_BROKEN));
    QString out = QStringLiteral("untouched");
    // The failure has a code of its own, 11, and the caller's output string keeps its old text.
    QCOMPARE(wrapper->hashPassViaWinnet("ivan", "CORP", "typed", PassTypeWrapper::TMCombo, out),
             11);
    QCOMPARE(out, QStringLiteral("untouched"));
    QCOMPARE(log.linesContaining("PassTypeWrapper : WinNET library is not loaded").size(), 1);
}

void TestPassTypeWrapper::vendorCall_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<int>("passType");
    QTest::addColumn<QString>("expectedCall");

    // The fields between the bars start with the function called, the user, the domain and the
    // password. Kind 1 leaves the password field empty although "пароль 1" was typed; kind 2
    // passes it on.
    QTest::newRow("key alone: no typed password")
        << FAKE_WINNET_V2 << 1 << "getPasswdExt|иван|КОРП||1|0";
    QTest::newRow("key and typed password")
        << FAKE_WINNET_V2 << 2 << "getPasswdExt|иван|КОРП|пароль 1|1|0";
    // This library is called through getPasswd instead of getPasswdExt, with the same user, domain
    // and password.
    QTest::newRow("first generation") << FAKE_WINNET_V1 << 2 << "getPasswd|иван|КОРП|пароль 1|-1|0";
}

void TestPassTypeWrapper::vendorCall()
{
    QFETCH(QString, library);
    QFETCH(int, passType);
    QFETCH(QString, expectedCall);

    auto wrapper = makeWrapper(library);
    QVERIFY(wrapper->isWinnetLoaded());
    qputenv("FAKE_WINNET_OUTPUT", QStringLiteral("ключ-7f3a").toUtf8());
    QString out;
    QCOMPARE(wrapper->hashPassViaWinnet(QStringLiteral("иван"), QStringLiteral("КОРП"),
                                        QStringLiteral("пароль 1"), passType, out),
             0);
    QCOMPARE(out, QStringLiteral("ключ-7f3a"));
    QCOMPARE(recordedCalls(), QStringList{expectedCall});
}

void TestPassTypeWrapper::vendorFailure()
{
    auto wrapper = makeWrapper(QStringLiteral(FAKE_WINNET_V2));
    qputenv("FAKE_WINNET_CODE", "3");
    qputenv("FAKE_WINNET_OUTPUT", "partial");
    QString out = QStringLiteral("untouched");
    // The library's 3 comes back as 4, so callers do not see its code as it stands. The output it
    // had already written is dropped.
    QCOMPARE(wrapper->hashPassViaWinnet("ivan", "CORP", "typed", PassTypeWrapper::TMOnly, out), 4);
    QCOMPARE(out, QStringLiteral("untouched"));
}

void TestPassTypeWrapper::eventsFlowDuringCall()
{
    auto wrapper = makeWrapper(QStringLiteral(FAKE_WINNET_V2));
    const QString release = dir->filePath(QStringLiteral("release"));
    // The library holds its call until this file exists; the third timer tick, after about 15 ms,
    // creates it.
    qputenv("FAKE_WINNET_WAIT_FOR", QFile::encodeName(release));
    qputenv("FAKE_WINNET_OUTPUT", "from the key");

    // The vendor call only returns once a timer of this thread has fired: the call cannot
    // succeed unless the waiting thread keeps serving its events.
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&] {
        // Tests for equality because the timer goes on ticking, and the file is to be made once.
        if (++ticks == 3) {
            QFile file(release);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    });
    // Has to start before the call, which does not return to this function until the file is
    // there.
    timer.start(5);

    QString out;
    QCOMPARE(wrapper->hashPassViaWinnet("ivan", "CORP", QString(), PassTypeWrapper::TMOnly, out),
             0);
    QCOMPARE(out, QStringLiteral("from the key"));
    QVERIFY(ticks >= 3);
}

void TestPassTypeWrapper::workerCannotStart()
{
    LogCapture log;
    auto wrapper = makeWrapper(QStringLiteral(FAKE_WINNET_V2));
    const PassTypeWrapperPrivate::ThreadStarter original = PassTypeWrapperPrivate::threadStarter;
    // Throws what std::thread throws when the system can give no more threads, so the failure path
    // runs without using them up.
    PassTypeWrapperPrivate::threadStarter = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    QString out = QStringLiteral("untouched");
    const int code =
        wrapper->hashPassViaWinnet("ivan", "CORP", "typed", PassTypeWrapper::TMCombo, out);
    // Restored before the first check, because a failing QCOMPARE returns from the function and
    // would leave the throwing starter to later tests.
    PassTypeWrapperPrivate::threadStarter = original;

    // 10 tells a thread that could not start from a library that is not loaded, 11 in
    // libraryMissing().
    QCOMPARE(code, 10);
    QCOMPARE(out, QStringLiteral("untouched"));
    QVERIFY(recordedCalls().isEmpty());
    QCOMPARE(log.linesContaining("PassTypeWrapper : cannot start the WinNET call").size(), 1);
    QVERIFY(!log.contents().contains("typed"));
}

void TestPassTypeWrapper::instanceIsShared()
{
    // The shared wrapper is to find no library, so both paths name a file that does not exist
    // before instance() is called.
    TouchMemoryConfig::setFilesForTesting(dir->filePath("none.cfg"), dir->filePath("none.cfg"));
    PassTypeWrapper *first = PassTypeWrapper::instance();
    QVERIFY(first);
    QCOMPARE(PassTypeWrapper::instance(), first);
    QVERIFY(!first->parent());
    QVERIFY(!first->isWinnetLoaded());
}

QTEST_MAIN(TestPassTypeWrapper)
#include "tst_passtypewrapper.moc"
