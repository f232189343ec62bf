/*
 * Runs FreeRDP command lines through FreeRdpProbe and checks two verdicts on each: whether the
 * program refused the line, and whether it went on to connect. initTestCase comes first and stops
 * the run when the program or the X server is missing. verdict then runs once per row of
 * verdict_data, with a new probe each time.
 */
#include "freerdpprobe.h"
#include "xvfbserver.h"

#include <QtTest>

// The probe that tells whether Debian's FreeRDP 2 took a command line: a refusal must show, or
// the FreeRDP tests would pass on lines the program never read.
class TestFreeRdpProbe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void verdict_data();
    void verdict();

private:
    XvfbServer xvfb;
};

void TestFreeRdpProbe::initTestCase()
{
    QVERIFY2(!FreeRdpProbe::programPath().isEmpty(),
             "this test needs Debian's xfreerdp (package freerdp2-x11)");
    QVERIFY2(xvfb.start(), qPrintable(QStringLiteral("this test needs an X server for xfreerdp: %1")
                                          .arg(xvfb.errorString())));
}

void TestFreeRdpProbe::verdict_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("connected");

    QTest::newRow("taken, connects")
        << QStringList{"/cert-ignore", "/v:10.0.0.5:3389"} << false << true;
    QTest::newRow("unknown option")
        << QStringList{"/no-such-option", "/v:10.0.0.5"} << true << false;
    QTest::newRow("FreeRDP 3 option")
        << QStringList{"/gateway:g:gw.example", "/v:10.0.0.5"} << true << false;
    QTest::newRow("unknown value")
        << QStringList{"/network:satellite", "/v:10.0.0.5"} << true << false;
}

void TestFreeRdpProbe::verdict()
{
    QFETCH(QStringList, arguments);

    const FreeRdpProbe::Result result = FreeRdpProbe().run(arguments);
    // Comes before the verdicts, because refused and connected say nothing about a line whose
    // program never started.
    QVERIFY2(result.started, result.output.constData());
    // QTEST compares with the current row's column of that name.
    QTEST(result.refused, "refused");
    QTEST(result.connected, "connected");
}

QTEST_GUILESS_MAIN(TestFreeRdpProbe)

#include "tst_freerdpprobe.moc"
