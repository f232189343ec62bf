#ifndef TOOLTIPPROBE_H
#define TOOLTIPPROBE_H

#include <QPoint>
#include <QString>

class QLabel;
class QWidget;

// Shows the tooltip of `widget` at `pos` (widget coordinates) as a hovering user gets it, and
// returns the text the tooltip window displays: a tooltip that Qt takes for rich text shows its
// rendered text, not its markup. Empty when no tooltip appeared. The tooltip is hidden again.
QString shownToolTip(QWidget *widget, const QPoint &pos);

// What a tooltip with this text displays.
QString toolTipDisplay(const QString &toolTip);

// What the label displays, by its text format: rich text shows its rendered text.
QString labelDisplay(const QLabel *label);

#endif // TOOLTIPPROBE_H
