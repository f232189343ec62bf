#include "plaintooltip.h"

#include <QTextDocument>

QString plainToolTip(const QString &text)
{
    // The tooltip decides as a label with automatic format does; text it would take for plain
    // stays as it is, so that what the widgets hold reads like the broker's text.
    if (!Qt::mightBeRichText(text))
        return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}
