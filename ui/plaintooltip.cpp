#include "plaintooltip.h"

#include "displaytext.h"

#include <QTextDocument>
#include <QWidget>

QString plainToolTip(const QString &text)
{
    const QString shown = displayText(text);
    // The tooltip decides as a label with automatic format does; text it would take for plain
    // stays as it is, so that what the widgets hold reads like the broker's text.
    if (!Qt::mightBeRichText(shown))
        return shown;
    return Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal);
}

PlainToolTipTranslator::PlainToolTipTranslator(QWidget *target, const TranslatableText &text)
    : PropertyTranslator(target, QStringLiteral("toolTip"), text)
{
    // the base sets the text as it is while this part does not exist yet
    retranslate();
}

void PlainToolTipTranslator::retranslate()
{
    if (auto *target = qobject_cast<QWidget *>(parent()))
        target->setToolTip(plainToolTip(getText().tr()));
}
