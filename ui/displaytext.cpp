#include "displaytext.h"

#include <QFontMetrics>
#include <QTextBoundaryFinder>
#include <QVariant>

namespace {

const QChar BreakOpportunity(0x200B);

void appendEveryCharacterBreakable(QString &result, const QString &word)
{
    // between whole characters only: never inside a surrogate pair or before a combining mark
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    int from = 0;
    while (finder.toNextBoundary() > 0) {
        const int to = finder.position();
        if (from > 0)
            result += BreakOpportunity;
        result += word.midRef(from, to - from);
        from = to;
    }
}

// After each dot first, so that the labels of a host that fit on a line stay whole; a label
// wider than a line anywhere.
void appendBreakable(QString &result, const QString &piece, const QFontMetrics &metrics, int width)
{
    const QStringList parts = piece.split(QLatin1Char('.'));
    for (int i = 0; i < parts.size(); ++i) {
        const QString part = i + 1 < parts.size() ? parts.at(i) + QLatin1Char('.') : parts.at(i);
        if (i > 0)
            result += BreakOpportunity;
        if (metrics.horizontalAdvance(part.trimmed()) > width)
            appendEveryCharacterBreakable(result, part);
        else
            result += part;
    }
}

} // namespace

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

QString breakableText(const QString &text, const QFontMetrics &metrics, int width)
{
    // Only a piece that Unicode's own places to break leave too wide is broken anywhere: the
    // scheme and the path of an address stay whole, and the host, whose letters copied out of
    // the box lose the marks again when read as a URL, takes them.
    QString result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    int from = 0;
    while (finder.toNextBoundary() > 0) {
        const int to = finder.position();
        const QString piece = text.mid(from, to - from);
        if (piece.size() > 1 && metrics.horizontalAdvance(piece.trimmed()) > width)
            appendBreakable(result, piece, metrics, width);
        else
            result += piece;
        from = to;
    }
    return result;
}

QString withoutBreakOpportunities(const QString &text)
{
    return QString(text).remove(BreakOpportunity);
}

DisplayTextTranslator::DisplayTextTranslator(QObject *target, const QString &property,
                                             const TranslatableText &text, Shape shape)
    // the base would set the whole text while this part does not exist yet
    : PropertyTranslator(target, QString(), text)
    , property(property)
    , shape(std::move(shape))
{
    retranslate();
}

void DisplayTextTranslator::retranslate()
{
    QObject *target = parent();
    if (!target)
        return;
    const QString shown = displayText(getText().tr());
    target->setProperty(property.toLatin1().constData(), QVariant(shape ? shape(shown) : shown));
}
