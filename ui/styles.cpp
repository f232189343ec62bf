/*
 * Owns the theme objects and tracks which one is current. The constructor registers light before
 * dark, which makes light both the initial theme and the fallback. Switching stores the new theme
 * and then emits styleChanged(), whose listeners read the current theme back from here.
 */
#include "styles.h"

#include "logs_cli.h"
#include "style.h"
#include "styledark.h"
#include "stylelight.h"

class StylesPrivate
{
public:
    explicit StylesPrivate(Styles *owner)
        : q(owner)
    {
    }

    void registerStyle(Style *style)
    {
        styles.append(style);
        if (!current)
            current = style;
    }

    Styles *const q;
    QList<Style *> styles;
    Style *current = nullptr;
};

Styles::Styles(QObject *parent)
    : QObject(parent)
    , d(new StylesPrivate(this))
{
    qRegisterMetaType<Style *>("Style*");
    d->registerStyle(new StyleLight());
    d->registerStyle(new StyleDark());
}

Styles::~Styles()
{
    qDeleteAll(d->styles);
}

Styles *Styles::getInstance()
{
    // Created on the first call and destroyed at program exit together with its themes.
    static Styles instance;
    return &instance;
}

QList<Style *> Styles::getStyles() const
{
    return d->styles;
}

Style *Styles::getDefaultStyle() const
{
    return d->styles.isEmpty() ? nullptr : d->styles.first();
}

Style *Styles::findStyle(const QString &id) const
{
    for (Style *style : d->styles) {
        if (style->getId() == id)
            return style;
    }
    return nullptr;
}

Style *Styles::getCurrentStyle() const
{
    return d->current;
}

void Styles::setCurrentStyle(const QString &id, bool useDefault)
{
    Style *style = findStyle(id);
    if (!style) {
        // An unknown id leaves the theme as it is unless the caller asked for the default.
        if (!useDefault)
            return;
        style = getDefaultStyle();
        if (!style)
            return;
    }
    // Choosing the current theme again emits nothing, which spares the listeners a restyle.
    if (style == d->current)
        return;
    Style *previous = d->current;
    // Set before the signal, because directly connected listeners call getCurrentStyle() while it
    // is being emitted.
    d->current = style;
    const QByteArray previousName = previous ? previous->getName().toUtf8() : QByteArray();
    const QByteArray previousId = previous ? previous->getId().toUtf8() : QByteArray();
    LOG_WARNING("Changed Style from '%s'[%s] to '%s'[%s]\n", previousName.constData(),
                previousId.constData(), style->getName().toUtf8().constData(),
                style->getId().toUtf8().constData());
    emit styleChanged();
}
