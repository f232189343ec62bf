/*
 * Tests the turning busy indicator through its public methods and, by way of the private header,
 * its timer and its step counter. Where a known position is needed, rotate is called by hand, so
 * the sweep moves without waiting for the timer; one check waits for the real timer. Painting is
 * checked by rendering the spinner into a transparent image. Where there is a parent, it is
 * declared first: locals are destroyed in reverse order, so the spinner goes before a parent that
 * would otherwise delete it.
 */
#include "waitingspinnerwidget.h"
#include "waitingspinnerwidget_p.h"

#include <QtTest>
#include <QtWidgets>

#include <climits>
#include <cmath>

namespace {

// The expected defaults use it twice: a minimum opacity of pi percent and pi / 2 revolutions per
// second.
const double pi = 3.141592653589793;

QTimer *timerOf(WaitingSpinnerWidget &spinner)
{
    return WaitingSpinnerWidgetPrivate::get(&spinner)->timer;
}

int counterOf(WaitingSpinnerWidget &spinner)
{
    return WaitingSpinnerWidgetPrivate::get(&spinner)->currentCounter;
}

// the settings of the busy dialog, in its order
void setUpLikeBusyDialog(WaitingSpinnerWidget &spinner)
{
    spinner.setRoundness(64);
    spinner.setMinimumTrailOpacity(16);
    spinner.setTrailFadePercentage(64);
    spinner.setNumberOfLines(12);
    spinner.setLineLength(18);
    spinner.setLineWidth(6);
    spinner.setInnerRadius(12);
    spinner.setRevolutionsPerSecond(1);
}

// the spinner alone on a transparent image
QImage paint(WaitingSpinnerWidget &spinner)
{
    // The format keeps alpha, so bars and empty space can be told apart; with DrawChildren as the
    // sole flag, render leaves out the window background that would fill the image.
    QImage image(spinner.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    spinner.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

class TestWaitingSpinnerWidget : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void intervalAndSize_data();
    void intervalAndSize();
    void notRotatingSpeedKeepsSpinnerDrawn_data();
    void notRotatingSpeedKeepsSpinnerDrawn();
    void fade_data();
    void fade();
    void startTwiceKeepsTimerAndSweep();
    void startStopParentState_data();
    void startStopParentState();
    void changingBarsRestartsSweep();
    void centring();
    void roundnessClamped_data();
    void roundnessClamped();
    void ownWindow();
    void paintsLeadingBarInColour();
};

void TestWaitingSpinnerWidget::defaults()
{
    QWidget parent;
    WaitingSpinnerWidget spinner(&parent, true, false);
    QCOMPARE(spinner.color(), QColor(Qt::black));
    QCOMPARE(spinner.roundness(), 100.0);
    QCOMPARE(spinner.minimumTrailOpacity(), pi);
    QCOMPARE(spinner.trailFadePercentage(), 80.0);
    QCOMPARE(spinner.revolutionsPersSecond(), pi / 2);
    QCOMPARE(spinner.numberOfLines(), 20);
    QCOMPARE(spinner.lineLength(), 10);
    QCOMPARE(spinner.lineWidth(), 2);
    QCOMPARE(spinner.innerRadius(), 10);
    QVERIFY(!spinner.isSpinning());
    QVERIFY(spinner.isHidden());
    QCOMPARE(spinner.parentWidget(), &parent);
    QVERIFY(!spinner.isWindow());
    QCOMPARE(timerOf(spinner)->parent(), &spinner);
    QVERIFY(!timerOf(spinner)->isActive());
    QCOMPARE(counterOf(spinner), 0);
}

void TestWaitingSpinnerWidget::intervalAndSize_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<double>("speed");
    QTest::addColumn<int>("storedLines");
    QTest::addColumn<int>("interval");

    QTest::newRow("defaults") << 20 << pi / 2 << 20 << 31;
    QTest::newRow("busy dialog") << 12 << 1.0 << 12 << 83;
    QTest::newRow("no bars counts as one") << 0 << 1.0 << 1 << 1000;
    QTest::newRow("negative bars count as one") << -7 << 2.0 << 1 << 500;
    QTest::newRow("fast") << 100 << 100.0 << 100 << 0;
    QTest::newRow("too slow for an int") << 1 << 1e-12 << 1 << INT_MAX;
}

void TestWaitingSpinnerWidget::intervalAndSize()
{
    QFETCH(int, lines);
    QFETCH(double, speed);
    QFETCH(int, storedLines);
    QFETCH(int, interval);

    WaitingSpinnerWidget spinner(nullptr, false, false);
    // The side is twice the sum of line length and inner radius: (10 + 10) * 2 = 40 at first, then
    // (18 + 10) * 2 = 56 and (18 + 12) * 2 = 60. Line width plays no part, so 50 leaves the size
    // alone.
    QCOMPARE(spinner.size(), QSize(40, 40));
    spinner.setNumberOfLines(lines);
    spinner.setRevolutionsPerSecond(speed);
    QCOMPARE(spinner.numberOfLines(), storedLines);
    QCOMPARE(timerOf(spinner)->interval(), interval);

    spinner.setLineLength(18);
    QCOMPARE(spinner.size(), QSize(56, 56));
    spinner.setInnerRadius(12);
    QCOMPARE(spinner.size(), QSize(60, 60));
    spinner.setLineWidth(50);
    QCOMPARE(spinner.size(), QSize(60, 60));

    // painting divides by the count as well
    spinner.start();
    QVERIFY(!paint(spinner).isNull());
    spinner.stop();
}

// None of these is greater than zero. NaN is the odd one, as it fails both speed > 0 and speed <=
// 0, so a test for the second would let it through.
void TestWaitingSpinnerWidget::notRotatingSpeedKeepsSpinnerDrawn_data()
{
    QTest::addColumn<double>("speed");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative") << -1.0;
    QTest::newRow("not a number") << std::nan("");
    QTest::newRow("minus infinity") << -HUGE_VAL;
}

void TestWaitingSpinnerWidget::notRotatingSpeedKeepsSpinnerDrawn()
{
    QFETCH(double, speed);

    QWidget parent;
    WaitingSpinnerWidget spinner(&parent, true, false);
    spinner.setRevolutionsPerSecond(speed);
    spinner.start();
    // isSpinning must not be read from the timer, which stands still here although the spinner is
    // shown.
    QVERIFY(spinner.isSpinning());
    QVERIFY(!spinner.isHidden());
    QVERIFY(!timerOf(spinner)->isActive());
    QVERIFY(!paint(spinner).isNull());

    // turning again while spinning starts the timer; stopping the turn stops it
    spinner.setRevolutionsPerSecond(2);
    QVERIFY(timerOf(spinner)->isActive());
    // 20 default bars * 2 revolutions make 40 steps a second, hence 25 ms.
    QCOMPARE(timerOf(spinner)->interval(), 25);
    spinner.setRevolutionsPerSecond(speed);
    QVERIFY(!timerOf(spinner)->isActive());
    QVERIFY(!spinner.isHidden());

    spinner.stop();
    QVERIFY(spinner.isHidden());
    QVERIFY(!timerOf(spinner)->isActive());
}

// Expected opacity falls in equal steps from 1 at the leader to the minimum, pi / 100 or about
// 0.031. The step is 0.9686 / 17, about 0.057, so distance 8 gives about 0.544, distance 16 about
// 0.088, and from 17 on the minimum holds.
void TestWaitingSpinnerWidget::fade_data()
{
    QTest::addColumn<int>("distance");
    QTest::addColumn<double>("alpha");

    const double minAlpha = pi / 100;
    const double step = (1.0 - minAlpha) / 17;
    QTest::newRow("leader") << 0 << 1.0;
    QTest::newRow("1") << 1 << 1.0 - step;
    QTest::newRow("8") << 8 << 1.0 - 8 * step;
    QTest::newRow("16 is the last to fade") << 16 << 1.0 - 16 * step;
    QTest::newRow("17 stays at the minimum") << 17 << minAlpha;
    QTest::newRow("18") << 18 << minAlpha;
    QTest::newRow("19") << 19 << minAlpha;
}

void TestWaitingSpinnerWidget::fade()
{
    QFETCH(int, distance);
    QFETCH(double, alpha);

    WaitingSpinnerWidget spinner(nullptr, false, false);
    spinner.setColor(QColor(10, 20, 30));
    const QColor colour = WaitingSpinnerWidgetPrivate::get(&spinner)->lineColor(distance);
    // rgb() reports an opaque value, so this compares the colour alone; alpha is checked next.
    QCOMPARE(colour.rgb(), QColor(10, 20, 30).rgb());
    // QColor keeps alpha in 16 bits
    QVERIFY2(std::abs(colour.alphaF() - alpha) < 1e-4,
             qPrintable(QStringLiteral("%1 != %2").arg(colour.alphaF()).arg(alpha)));
}

void TestWaitingSpinnerWidget::startTwiceKeepsTimerAndSweep()
{
    QWidget parent;
    WaitingSpinnerWidget spinner(&parent, true, false);
    spinner.start();
    QTimer *timer = timerOf(spinner);
    QVERIFY(timer->isActive());
    // Starting an active QTimer stops it and registers it anew, so an unchanged id after the
    // second start shows that the timer was left running.
    const int timerId = timer->timerId();
    spinner.rotate();
    spinner.rotate();
    // No event loop runs between these calls, so the timer cannot add steps of its own.
    QCOMPARE(counterOf(spinner), 2);

    spinner.start();
    QCOMPARE(timer->timerId(), timerId);
    QCOMPARE(counterOf(spinner), 2);

    // the counter wraps at the number of bars
    for (int i = 0; i < 18; ++i)
        spinner.rotate();
    // 2 + 18 = 20 steps, the default number of bars, bring it back to 0.
    QCOMPARE(counterOf(spinner), 0);

    spinner.rotate();
    spinner.stop();
    QCOMPARE(counterOf(spinner), 0);
    QVERIFY(!timer->isActive());
    // stop on a stopped spinner only hides it
    spinner.stop();
    QVERIFY(spinner.isHidden());

    // the timer really drives the sweep
    spinner.start();
    // QTRY_VERIFY runs the event loop while it waits, which lets the timer fire; the interval is
    // about 31 ms.
    QTRY_VERIFY(counterOf(spinner) > 0);
}

void TestWaitingSpinnerWidget::startStopParentState_data()
{
    QTest::addColumn<bool>("disableParent");
    QTest::addColumn<bool>("enabledWhileSpinning");
    QTest::newRow("disables the parent") << true << false;
    QTest::newRow("leaves the parent") << false << true;
}

void TestWaitingSpinnerWidget::startStopParentState()
{
    QFETCH(bool, disableParent);
    QFETCH(bool, enabledWhileSpinning);

    QWidget parent;
    WaitingSpinnerWidget spinner(&parent, false, disableParent);
    spinner.start();
    QCOMPARE(parent.isEnabled(), enabledWhileSpinning);
    spinner.stop();
    QVERIFY(parent.isEnabled());

    // a parent disabled by someone else is enabled at stop only by a spinner that disables it
    parent.setEnabled(false);
    spinner.start();
    spinner.stop();
    QCOMPARE(parent.isEnabled(), disableParent);

    // without a parent there is nothing to disable
    WaitingSpinnerWidget lonely(nullptr, true, disableParent);
    lonely.start();
    QVERIFY(lonely.isEnabled());
    lonely.stop();
}

void TestWaitingSpinnerWidget::changingBarsRestartsSweep()
{
    QWidget parent;
    WaitingSpinnerWidget spinner(&parent, true, false);
    spinner.start();
    spinner.rotate();
    spinner.rotate();
    spinner.rotate();
    // A step counted among 20 bars may lie beyond the end of 12, so the sweep starts over at 0
    // while the timer stays active. The new interval is 1000 / 18.85, cut to 53.
    spinner.setNumberOfLines(12);
    QCOMPARE(counterOf(spinner), 0);
    QVERIFY(timerOf(spinner)->isActive());
    QCOMPARE(timerOf(spinner)->interval(), int(1000 / (12 * pi / 2)));
}

void TestWaitingSpinnerWidget::centring()
{
    QWidget parent;
    parent.resize(101, 77);
    WaitingSpinnerWidget spinner(&parent, true, false);
    spinner.start();
    // Half the parent less half the spinner, in whole numbers: 101 / 2 = 50 and 77 / 2 = 38, minus
    // 20 each, gives (30, 18).
    QCOMPARE(spinner.pos(), QPoint(50 - 20, 38 - 20));

    // every paint centres again
    parent.resize(33, 200);
    paint(spinner);
    // The parent is now narrower than the spinner's 40 pixels, so x becomes -4 and the spinner
    // sticks out on both sides.
    QCOMPARE(spinner.pos(), QPoint(16 - 20, 100 - 20));

    // Centring is off, so neither start nor painting may move it.
    WaitingSpinnerWidget free(&parent, false, false);
    free.move(3, 4);
    free.start();
    paint(free);
    QCOMPARE(free.pos(), QPoint(3, 4));
}

void TestWaitingSpinnerWidget::roundnessClamped_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("stored");
    QTest::newRow("above") << 150.0 << 100.0;
    QTest::newRow("below") << -5.0 << 0.0;
    QTest::newRow("inside") << 64.0 << 64.0;
}

void TestWaitingSpinnerWidget::roundnessClamped()
{
    QFETCH(double, value);
    QFETCH(double, stored);
    WaitingSpinnerWidget spinner;
    spinner.setRoundness(value);
    QCOMPARE(spinner.roundness(), stored);
}

void TestWaitingSpinnerWidget::ownWindow()
{
    QWidget parent;
    // This constructor takes a modality and makes the spinner a window of its own, although it has
    // a parent.
    WaitingSpinnerWidget spinner(Qt::ApplicationModal, &parent, false, false);
    QVERIFY(spinner.isWindow());
    QVERIFY(spinner.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(spinner.windowType(), Qt::Dialog);
    QCOMPARE(spinner.windowModality(), Qt::ApplicationModal);
    QVERIFY(spinner.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(spinner.isHidden());
}

void TestWaitingSpinnerWidget::paintsLeadingBarInColour()
{
    QWidget parent;
    WaitingSpinnerWidget spinner(&parent, false, false);
    setUpLikeBusyDialog(spinner);
    QCOMPARE(spinner.size(), QSize(60, 60));
    QCOMPARE(timerOf(spinner)->interval(), 83);
    spinner.setColor(QColor(200, 0, 0));
    spinner.start();

    // bar 0 points right from the centre (30, 30): x 42..60, y 27..33
    QImage image = paint(spinner);
    // The counter is 0 after start, so bar 0 leads and is fully opaque, which allows an exact
    // colour match.
    QCOMPARE(image.pixelColor(50, 30), QColor(200, 0, 0));
    // the centre stays empty
    QCOMPARE(image.pixelColor(30, 30).alpha(), 0);

    // one step on, bar 0 is one behind the leader and fainter
    spinner.rotate();
    image = paint(spinner);
    const QColor faded = image.pixelColor(50, 30);
    QVERIFY2(faded.alpha() < 255 && faded.alpha() > 100, qPrintable(faded.name(QColor::HexArgb)));
}

QTEST_MAIN(TestWaitingSpinnerWidget)
#include "tst_waitingspinnerwidget.moc"
