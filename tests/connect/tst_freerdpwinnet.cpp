#include "remoteviewerfreerdp.h"
#include "tst_remoteviewerfreerdp_cases.h"

#include "freerdpprobe.h"
#include "settingsfile.h"
#include "touchmemorystate.h"
#include "xvfbserver.h"

#include <QtTest>

// The FreeRDP command line with the WinNet touch-memory library loaded: its dynamic channel in
// both dialects, and Debian's FreeRDP 2 taking it. The library is looked for once per process,
// so the missing library is the other program's (tst_remoteviewerfreerdp).
class TestFreeRdpWinnet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void channel_data();
    void channel();
    void realParser();

private:
    // every temporary file of the test and of the programs it starts lands here
    QTemporaryDir tmp;
    SettingsFile settings;
    // the broker-independent fixture of the other program, with the library loaded
    const FreeRdpCase loaded{QStringLiteral("winnet-loaded"),
                             freeRdpCase(QStringLiteral("no-policies")).fill, QString()};
};

void TestFreeRdpWinnet::initTestCase()
{
    QVERIFY2(tmp.isValid(), "no temporary folder");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    QVERIFY2(settings.isValid(), "no temporary settings folder");
    QString error;
    QVERIFY2(TouchMemoryState::useLibrary(QStringLiteral(FAKE_WINNET_V2), &error),
             qPrintable(error));
}

void TestFreeRdpWinnet::channel_data()
{
    QTest::addColumn<int>("dialect");
    QTest::newRow("FreeRDP 3") << 3;
    QTest::newRow("FreeRDP 2") << 2;
}

void TestFreeRdpWinnet::channel()
{
    QFETCH(int, dialect);

    const QString failure = checkAgainstGolden(loaded, dialect);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestFreeRdpWinnet::realParser()
{
    QVERIFY2(!FreeRdpProbe::programPath().isEmpty(),
             "this test needs Debian's xfreerdp (package freerdp2-x11)");
    XvfbServer xvfb;
    QVERIFY2(xvfb.start(), qPrintable(QStringLiteral("this test needs an X server for xfreerdp: %1")
                                          .arg(xvfb.errorString())));
    // FreeRDP loads the channel only once the session runs, so the line connects
    const QString failure = checkWithRealFreeRdp(loaded);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

QTEST_MAIN(TestFreeRdpWinnet)

#include "tst_freerdpwinnet.moc"
