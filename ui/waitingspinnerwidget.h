/*
 * Offers the spinner as a widget that stays hidden until start() and hides again on stop(). Its
 * settings can be changed before or during the spinning, as they are kept in the private part that
 * the timer and the painting read.
 */
#ifndef WAITINGSPINNERWIDGET_H
#define WAITINGSPINNERWIDGET_H

#include <QColor>
#include <QWidget>

#include <memory>

class WaitingSpinnerWidgetPrivate;

// The busy indicator: a ring of rounded bars, the leading one in full colour and the ones
// behind it fading, the lead stepping along the ring on a timer.
class WaitingSpinnerWidget : public QWidget
{
    Q_OBJECT

public:
    // A child widget inside its parent. By default the parent is disabled from start() to stop().
    explicit WaitingSpinnerWidget(QWidget *parent = nullptr, bool centerOnParent = true,
                                  bool disableParentWhenSpinning = true);
    // A frameless window of its own with a translucent background and the given modality.
    WaitingSpinnerWidget(Qt::WindowModality modality, QWidget *parent = nullptr,
                         bool centerOnParent = true, bool disableParentWhenSpinning = true);
    ~WaitingSpinnerWidget() override;

    QColor color() const;
    double roundness() const;
    // In percent, like the roundness and the trail fade.
    double minimumTrailOpacity() const;
    double trailFadePercentage() const;
    double revolutionsPersSecond() const;
    int numberOfLines() const;
    int lineLength() const;
    int lineWidth() const;
    int innerRadius() const;
    // True from start() to stop(), even at a speed of zero, when nothing moves.
    bool isSpinning() const;

    void setColor(QColor color);
    void setRoundness(double roundness);
    void setMinimumTrailOpacity(double minimumTrailOpacity);
    void setTrailFadePercentage(double trail);
    void setRevolutionsPerSecond(double revolutionsPerSecond);
    // A count below 1 is raised to 1.
    void setNumberOfLines(int lines);
    void setLineLength(int length);
    void setLineWidth(int width);
    void setInnerRadius(int radius);

public slots:
    void start();
    void stop();
    // Moves the lead on by one bar; the timer calls it.
    void rotate();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    friend class WaitingSpinnerWidgetPrivate;
    const std::unique_ptr<WaitingSpinnerWidgetPrivate> d;
};

#endif // WAITINGSPINNERWIDGET_H
