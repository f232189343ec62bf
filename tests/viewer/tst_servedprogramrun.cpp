// The end of a run of vdi-proxy or the own viewer where the programs' own tests cannot time it:
// a signal from outside that comes before the program they serve was started.

#include "logcapture.h"
#include "servedprogramrun.h"
#include "signalpassing.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>

class TestServedProgramRun : public QObject
{
    Q_OBJECT

private slots:
    void signalBeforeStartEndsRun_data();
    void signalBeforeStartEndsRun();
};

void TestServedProgramRun::signalBeforeStartEndsRun_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("text");

    QTest::newRow("SIGUSR1") << int(SIGUSR1) << QStringLiteral("%1 (User defined signal 1)");
    QTest::newRow("SIGRTMIN+2") << SIGRTMIN + 2 << QStringLiteral("%1 (Real-time signal 2)");
}

// The run ends as the program would have ended by the signal, once, whatever comes after it.
void TestServedProgramRun::signalBeforeStartEndsRun()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, text);

    LogCapture log;
    QVERIFY(log.isValid());
    ServedProgramRun run;
    run.setProgramName(QStringLiteral("xfreerdp"));
    QVERIFY2(run.catchSignals(), qPrintable(run.errorString()));
    QSignalSpy finished(&run, &ServedProgramRun::finished);
    const auto *passing = run.findChild<SignalPassing *>();
    QVERIFY(passing);
    QSignalSpy handled(passing, &SignalPassing::received);

    // both are waiting before the run reads either
    QCOMPARE(::raise(signalNumber), 0);
    QCOMPARE(::raise(SIGUSR2), 0);
    // the second one has been handled too, so a second end would have come by now
    QTRY_COMPARE(handled.count(), 2);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 128 + signalNumber);
    const QStringList received = log.linesContaining(QStringLiteral("Received signal"));
    QCOMPARE(received, QStringList{QStringLiteral("Received signal %1 before xfreerdp was started")
                                       .arg(text.arg(signalNumber))});
    // nothing was passed on
    QCOMPARE(run.lastPassedSignal(), 0);
}

QTEST_GUILESS_MAIN(TestServedProgramRun)
#include "tst_servedprogramrun.moc"
