/*
 * Rewrites text one code point at a time so that it stays on one log line and shows what it holds.
 */
#include "escapedforlog.h"

#include <QVector>

QString escapedForLog(const QString &words)
{
    QString escaped;
    // UCS-4 joins surrogate pairs, so U+E0001 is judged whole and becomes \U000e0001.
    for (const uint c : words.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (c == '\\')
            escaped += QStringLiteral("\\\\");
        else if (category == QChar::Other_Control || category == QChar::Other_Format
                 || category == QChar::Other_Surrogate || category == QChar::Other_PrivateUse
                 || category == QChar::Other_NotAssigned || category == QChar::Separator_Line
                 || category == QChar::Separator_Paragraph)
            escaped += c > 0xffff ? QStringLiteral("\\U%1").arg(c, 8, 16, QLatin1Char('0'))
                                  : QStringLiteral("\\u%1").arg(c, 4, 16, QLatin1Char('0'));
        else
            escaped += QString::fromUcs4(&c, 1);
    }
    return escaped;
}
