/*
 * Works out the text a user reads in a tooltip or label. shownToolTip() sends the widget a help
 * event and passes what Qt shows to toolTipDisplay(), which renders markup only if Qt itself would
 * take it for rich text; labelDisplay() goes by the label's format first.
 */
#include "tooltipprobe.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTest>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QWidget>

namespace {

QString renderedHtml(const QString &html)
{
    QString shown = QTextDocumentFragment::fromHtml(html).toPlainText();
    // Separators left over from line breaks become newlines, so tests compare ordinary strings.
    shown.replace(QChar::LineSeparator, QLatin1Char('\n'));
    shown.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return shown;
}

} // namespace

QString toolTipDisplay(const QString &toolTip)
{
    // the tooltip window is a label with automatic format
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    return renderedHtml(toolTip);
}

QString labelDisplay(const QLabel *label)
{
    switch (label->textFormat()) {
    case Qt::PlainText:
        return label->text();
    case Qt::RichText:
        return renderedHtml(label->text());
    // With automatic format the text itself decides, as in a tooltip.
    default:
        return toolTipDisplay(label->text());
    }
}

QString shownToolTip(QWidget *widget, const QPoint &pos)
{
    // A tooltip left from before would satisfy the wait below.
    QToolTip::hideText();
    QHelpEvent event(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &event);
    if (!QTest::qWaitFor([] { return QToolTip::isVisible(); }, 5000))
        return QString();
    const QString shown = toolTipDisplay(QToolTip::text());
    QToolTip::hideText();
    return shown;
}
