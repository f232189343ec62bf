/*
 * Ties a widget to the theme: a private QObject listens for Styles::styleChanged and calls the
 * virtual updateStyle() of its owner, which hands the widget to the current style. Destroying the
 * owner destroys that object and so ends the connection.
 */
#include "styleinterface.h"

#include "style.h"
#include "styles.h"

#include <QPointer>
#include <QWidget>

class StyleInterfacePrivate : public QObject
{
    Q_OBJECT

public:
    StyleInterfacePrivate(StyleInterface *owner, QWidget *widget)
        : q(owner)
        , widget(widget)
    {
        // Direct, so that every window is restyled before the theme switch returns.
        connect(Styles::getInstance(), &Styles::styleChanged, this,
                &StyleInterfacePrivate::updateStyle, Qt::DirectConnection);
    }

    StyleInterface *const q;
    QPointer<QWidget> widget;

private slots:
    void updateStyle() { q->updateStyle(); }
};

StyleInterface::StyleInterface(QWidget *widget)
    : d(new StyleInterfacePrivate(this, widget))
{
}

StyleInterface::~StyleInterface() = default;

Style *StyleInterface::currentStyle() const
{
    return Styles::getInstance()->getCurrentStyle();
}

void StyleInterface::updateStyle()
{
    // The QPointer becomes null once the widget is deleted, and a later theme change then does
    // nothing.
    QWidget *widget = d->widget;
    Style *style = currentStyle();
    if (!widget || !style)
        return;
    style->restyleRecursive(widget);
}

#include "styleinterface.moc"
