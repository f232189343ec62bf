/*
 * Holds the spinner's settings and running state, together with the calculations that the public
 * methods and the painting share.
 */
#ifndef WAITINGSPINNERWIDGET_P_H
#define WAITINGSPINNERWIDGET_P_H

#include "waitingspinnerwidget.h"

#include <QColor>
#include <QTimer>

class WaitingSpinnerWidgetPrivate
{
public:
    explicit WaitingSpinnerWidgetPrivate(WaitingSpinnerWidget *q, bool centerOnParent,
                                         bool disableParentWhenSpinning);

    // Reaches the private part through the friendship; the spinner still owns what is returned.
    static WaitingSpinnerWidgetPrivate *get(WaitingSpinnerWidget *spinner)
    {
        return spinner->d.get();
    }

    void initialize();
    void updateSize();
    void updateTimer();
    void updatePosition();
    bool rotates() const;
    // the colour of the bar `distance` steps behind the leading one
    QColor lineColor(int distance) const;

    WaitingSpinnerWidget *const q;
    QColor color = Qt::black;
    double roundness = 100.0;
    double minimumTrailOpacity = 3.141592653589793;
    double trailFadePercentage = 80.0;
    // In turns per second; the timer's interval follows from it and the number of bars.
    double revolutionsPerSecond = 1.5707963267948966;
    int numberOfLines = 20;
    int lineLength = 10;
    int lineWidth = 2;
    int innerRadius = 10;
    // Null until initialize() has run, which both public constructors see to.
    QTimer *timer = nullptr;
    const bool centerOnParent;
    const bool disableParentWhenSpinning;
    // The index of the leading bar, from 0 to one less than the number of bars.
    int currentCounter = 0;
    bool isSpinning = false;
};

#endif // WAITINGSPINNERWIDGET_P_H
