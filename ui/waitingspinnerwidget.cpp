/*
 * Draws the ring and steps its leading bar round with a timer. The timer calls rotate(), which
 * advances the counter and asks for a repaint; paintEvent() then colours each bar by its distance
 * behind that counter. Settings that change the ring's size or the speed are applied at once
 * through updateSize() and updateTimer(), while the others are simply read at the next paint.
 * Whether the spinner is started and whether its timer runs are separate matters: without a
 * positive speed it is shown but does not turn.
 */
#include "waitingspinnerwidget.h"
#include "waitingspinnerwidget_p.h"

#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>

WaitingSpinnerWidgetPrivate::WaitingSpinnerWidgetPrivate(WaitingSpinnerWidget *q,
                                                         bool centerOnParent,
                                                         bool disableParentWhenSpinning)
    : q(q)
    , centerOnParent(centerOnParent)
    , disableParentWhenSpinning(disableParentWhenSpinning)
{
}

// The timer is a child of the widget and gets its interval here, which start() relies on. The
// explicit hide() keeps a child spinner from appearing together with its parent before start().
void WaitingSpinnerWidgetPrivate::initialize()
{
    timer = new QTimer(q);
    QObject::connect(timer, &QTimer::timeout, q, &WaitingSpinnerWidget::rotate);
    updateSize();
    updateTimer();
    q->hide();
}

// A square that just holds the ring: an inner radius of 10 and bars of 10 give 40 by 40. The bar
// width does not count.
void WaitingSpinnerWidgetPrivate::updateSize()
{
    const int size = (innerRadius + lineLength) * 2;
    q->setFixedSize(size, size);
}

bool WaitingSpinnerWidgetPrivate::rotates() const
{
    // also false for NaN
    return revolutionsPerSecond > 0;
}

void WaitingSpinnerWidgetPrivate::updateTimer()
{
    if (!rotates()) {
        // a spinner that does not turn is drawn standing still
        timer->stop();
        return;
    }
    // One turn takes as many steps as there are bars. The defaults give 1000 / (20 * 1.5708) =
    // 31.8, cut to 31 ms. At 100 turns a second the result 0.5 becomes 0, and the timer fires
    // whenever the event loop is idle.
    const double interval = 1000.0 / (numberOfLines * revolutionsPerSecond);
    // a very slow speed would not fit an int; an interval that long never fires anyway
    timer->setInterval(interval >= double(INT_MAX) ? INT_MAX : int(interval));
    // Lets a started spinner begin to turn when its speed becomes positive; one that is not
    // started only gets the new interval.
    if (isSpinning && !timer->isActive())
        timer->start();
}

void WaitingSpinnerWidgetPrivate::updatePosition()
{
    QWidget *parent = q->parentWidget();
    // A parent 200 wide and a spinner 40 wide give x = 100 - 20 = 80.
    if (centerOnParent && parent)
        q->move(parent->width() / 2 - q->width() / 2, parent->height() / 2 - q->height() / 2);
}

QColor WaitingSpinnerWidgetPrivate::lineColor(int distance) const
{
    QColor result = color;
    if (distance == 0)
        return result;
    const double minAlpha = minimumTrailOpacity / 100.0;
    // The number of steps over which the trail fades. With 20 bars and 80 percent it is 19 * 0.8 =
    // 15.2, rounded up to 16, so bars 17 to 19 steps behind get the minimum opacity.
    const int threshold = int(std::ceil((numberOfLines - 1) * trailFadePercentage / 100.0));
    if (distance > threshold) {
        result.setAlphaF(minAlpha);
    } else {
        const double alphaDiff = color.alphaF() - minAlpha;
        // The extra 1 avoids a division by zero at threshold 0 and keeps the last fading bar above
        // the minimum. For opaque black with the defaults, each step takes off about 0.057.
        const double gradient = alphaDiff / double(threshold + 1);
        result.setAlphaF(std::clamp(color.alphaF() - gradient * distance, 0.0, 1.0));
    }
    return result;
}

WaitingSpinnerWidget::WaitingSpinnerWidget(QWidget *parent, bool centerOnParent,
                                           bool disableParentWhenSpinning)
    : QWidget(parent)
    , d(new WaitingSpinnerWidgetPrivate(this, centerOnParent, disableParentWhenSpinning))
{
    d->initialize();
}

WaitingSpinnerWidget::WaitingSpinnerWidget(Qt::WindowModality modality, QWidget *parent,
                                           bool centerOnParent, bool disableParentWhenSpinning)
    : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , d(new WaitingSpinnerWidgetPrivate(this, centerOnParent, disableParentWhenSpinning))
{
    d->initialize();
    // Set while the widget is hidden, since changing the modality of a visible window has no
    // effect.
    setWindowModality(modality);
    setAttribute(Qt::WA_TranslucentBackground);
}

WaitingSpinnerWidget::~WaitingSpinnerWidget() = default;

QColor WaitingSpinnerWidget::color() const
{
    return d->color;
}

double WaitingSpinnerWidget::roundness() const
{
    return d->roundness;
}

double WaitingSpinnerWidget::minimumTrailOpacity() const
{
    return d->minimumTrailOpacity;
}

double WaitingSpinnerWidget::trailFadePercentage() const
{
    return d->trailFadePercentage;
}

double WaitingSpinnerWidget::revolutionsPersSecond() const
{
    return d->revolutionsPerSecond;
}

int WaitingSpinnerWidget::numberOfLines() const
{
    return d->numberOfLines;
}

int WaitingSpinnerWidget::lineLength() const
{
    return d->lineLength;
}

int WaitingSpinnerWidget::lineWidth() const
{
    return d->lineWidth;
}

int WaitingSpinnerWidget::innerRadius() const
{
    return d->innerRadius;
}

bool WaitingSpinnerWidget::isSpinning() const
{
    return d->isSpinning;
}

void WaitingSpinnerWidget::setColor(QColor color)
{
    d->color = color;
}

void WaitingSpinnerWidget::setRoundness(double roundness)
{
    // A percentage, as the relative size mode of drawRoundedRect() expects.
    d->roundness = std::clamp(roundness, 0.0, 100.0);
}

void WaitingSpinnerWidget::setMinimumTrailOpacity(double minimumTrailOpacity)
{
    d->minimumTrailOpacity = minimumTrailOpacity;
}

void WaitingSpinnerWidget::setTrailFadePercentage(double trail)
{
    d->trailFadePercentage = trail;
}

void WaitingSpinnerWidget::setRevolutionsPerSecond(double revolutionsPerSecond)
{
    // Zero or less halts a turning spinner but leaves it visible; a positive speed sets it going
    // again.
    d->revolutionsPerSecond = revolutionsPerSecond;
    d->updateTimer();
}

void WaitingSpinnerWidget::setNumberOfLines(int lines)
{
    // the timer interval and the bar angles divide by the count
    d->numberOfLines = std::max(lines, 1);
    // The old position might lie beyond the new count.
    d->currentCounter = 0;
    d->updateTimer();
}

void WaitingSpinnerWidget::setLineLength(int length)
{
    d->lineLength = length;
    d->updateSize();
}

void WaitingSpinnerWidget::setLineWidth(int width)
{
    d->lineWidth = width;
    d->updateSize();
}

void WaitingSpinnerWidget::setInnerRadius(int radius)
{
    d->innerRadius = radius;
    d->updateSize();
}

void WaitingSpinnerWidget::start()
{
    // Placed before it is shown, so it does not appear at an old position first.
    d->updatePosition();
    d->isSpinning = true;
    show();
    QWidget *parent = parentWidget();
    if (d->disableParentWhenSpinning && parent)
        parent->setEnabled(false);
    // A further start() while it turns leaves the lead where it is.
    if (!d->timer->isActive() && d->rotates()) {
        d->timer->start();
        d->currentCounter = 0;
    }
}

// One call ends the spinning however often start() was called, because nothing is counted.
void WaitingSpinnerWidget::stop()
{
    d->isSpinning = false;
    hide();
    QWidget *parent = parentWidget();
    if (d->disableParentWhenSpinning && parent)
        parent->setEnabled(true);
    if (d->timer->isActive()) {
        d->timer->stop();
        d->currentCounter = 0;
    }
}

void WaitingSpinnerWidget::rotate()
{
    ++d->currentCounter;
    if (d->currentCounter >= d->numberOfLines)
        d->currentCounter = 0;
    update();
}

void WaitingSpinnerWidget::paintEvent(QPaintEvent *)
{
    // Placing it at each paint lets the spinner follow a parent that has been resized.
    d->updatePosition();
    QPainter painter(this);
    painter.fillRect(rect(), Qt::transparent);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (d->currentCounter >= d->numberOfLines)
        d->currentCounter = 0;
    painter.setPen(Qt::NoPen);
    // Half the widget's side, so the ring is centred.
    const int centre = d->innerRadius + d->lineLength;
    for (int i = 0; i < d->numberOfLines; ++i) {
        // The moves and turns of the painter add up, so each bar starts again from the saved
        // state.
        painter.save();
        painter.translate(centre, centre);
        // With 20 bars they stand 18 degrees apart. The floating-point factor keeps the fraction
        // for counts that do not divide 360.
        painter.rotate(360.0 * i / d->numberOfLines);
        painter.translate(d->innerRadius, 0);
        int distance = d->currentCounter - i;
        // Wraps round the ring: with the lead at 2, bar 19 gives -17 + 20, three steps behind.
        if (distance < 0)
            distance += d->numberOfLines;
        painter.setBrush(d->lineColor(distance));
        // The bar runs outwards from the inner circle, and half its width upwards centres it on
        // the radius.
        painter.drawRoundedRect(QRect(0, -d->lineWidth / 2, d->lineLength, d->lineWidth),
                                d->roundness, d->roundness, Qt::RelativeSize);
        painter.restore();
    }
}
