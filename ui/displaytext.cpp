#include "displaytext.h"

#include <QVariant>

QString displayText(const QString &text)
{
    if (text.size() <= DisplayTextMaxLength)
        return text;
    int length = DisplayTextMaxLength;
    // never half of a character outside the basic plane
    if (text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length) + QChar(0x2026);
}

DisplayTextTranslator::DisplayTextTranslator(QObject *target, const QString &property,
                                             const TranslatableText &text)
    // the base would set the whole text while this part does not exist yet
    : PropertyTranslator(target, QString(), text)
    , property(property)
{
    retranslate();
}

void DisplayTextTranslator::retranslate()
{
    if (QObject *target = parent())
        target->setProperty(property.toLatin1().constData(), QVariant(displayText(getText().tr())));
}
