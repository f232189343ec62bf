/*
 * Writes a translated text into a named property of the parent object, at construction, on
 * setText() and on each retranslate(). The TranslatableText is kept as given, so that every call
 * translates it afresh.
 */
#include "propertytranslator.h"

#include <QVariant>

class PropertyTranslatorPrivate
{
public:
    PropertyTranslator *q = nullptr;
    QString property;
    TranslatableText text;
};

PropertyTranslator::PropertyTranslator(QObject *target, const QString &property,
                                       const TranslatableText &text)
    : QObject(target)
    , d(new PropertyTranslatorPrivate)
{
    d->q = this;
    d->property = property;
    d->text = text;
    retranslate();
}

PropertyTranslator::~PropertyTranslator() = default;

void PropertyTranslator::setText(const TranslatableText &text)
{
    d->text = text;
    retranslate();
}

TranslatableText PropertyTranslator::getText() const
{
    return d->text;
}

void PropertyTranslator::retranslate()
{
    if (d->property.isEmpty())
        return;
    // Without a parent nothing is set, yet the text stays stored.
    if (QObject *target = parent())
        target->setProperty(d->property.toLatin1().constData(), QVariant(d->text.tr()));
}
