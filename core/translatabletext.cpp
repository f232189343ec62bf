/*
 * Keeps a text as a translation context, a source string and nested arguments, and turns it into a
 * QString only when asked. Both tr() and noTr() go through getText(), which resolves the text,
 * then its arguments recursively with the same flag, and hands the results to fillPlaceholders().
 * Copies share one private object through QSharedDataPointer, and isEqual() compares the stored
 * parts rather than the text they resolve to.
 */
#include "translatabletext.h"

#include <QCoreApplication>
#include <QSharedData>
#include <QStringList>
#include <QVector>

#include <algorithm>

class TranslatableTextPrivate : public QSharedData
{
public:
    // False for a text made by the static noTr(): its source is then shown as it stands, even when
    // a translation is asked for.
    bool translatable = true;
    QByteArray context;
    QByteArray source;
    QList<TranslatableText> args;
};

namespace {

// The n-th value fills every "%N" (or "%LN") of the n-th lowest number N in the text, as a chain of
// QString::arg calls would, but in one pass: a value that itself holds "%2" (a farm name typed by
// an administrator) is shown as it is instead of pulling in the next value.
QString fillPlaceholders(const QString &text, const QStringList &values)
{
    struct Placeholder
    {
        int position;
        int length;
        int number;
    };
    QVector<Placeholder> found;
    // Distinct numbers, sorted below, because a value is matched to the rank of its number: in "%5
    // of %3" the first value fills %3 and the second %5.
    QVector<int> numbers;
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('%'))
            continue;
        int j = i + 1;
        if (j < text.size() && text.at(j) == QLatin1Char('L'))
            ++j;
        if (j >= text.size() || text.at(j).digitValue() < 0)
            continue;
        // At most two digits count, so "%123" is number 12 followed by a plain 3.
        int number = text.at(j++).digitValue();
        if (j < text.size() && text.at(j).digitValue() >= 0)
            number = number * 10 + text.at(j++).digitValue();
        found.append({i, j - i, number});
        if (!numbers.contains(number))
            numbers.append(number);
        i = j - 1;
    }
    std::sort(numbers.begin(), numbers.end());

    QString result;
    result.reserve(text.size());
    int copied = 0;
    for (const Placeholder &p : found) {
        const int index = numbers.indexOf(p.number);
        // With fewer values than numbers the placeholder stays visible: copied does not move past
        // it, so the next append takes it along as ordinary text.
        if (index >= values.size())
            continue;
        result.append(text.midRef(copied, p.position - copied));
        result.append(values.at(index));
        copied = p.position + p.length;
    }
    result.append(text.midRef(copied));
    return result;
}

} // namespace

TranslatableText::TranslatableText()
    : d(new TranslatableTextPrivate)
{
}

TranslatableText::TranslatableText(const QByteArray &context, const QByteArray &source,
                                   const QList<TranslatableText> &args)
    : d(new TranslatableTextPrivate)
{
    d->context = context;
    d->source = source;
    d->args = args;
}

// Defaulted here because the header only forward-declares TranslatableTextPrivate, and the shared
// pointer needs the complete type to copy or delete it.
TranslatableText::TranslatableText(const TranslatableText &other) = default;
TranslatableText &TranslatableText::operator=(const TranslatableText &other) = default;
TranslatableText::~TranslatableText() = default;

TranslatableText TranslatableText::noTr(const QString &text, const QList<TranslatableText> &args)
{
    TranslatableText result;
    result.d->translatable = false;
    result.d->source = text.toUtf8();
    result.d->args = args;
    return result;
}

QString TranslatableText::tr() const
{
    return getText(true);
}

QString TranslatableText::noTr() const
{
    return getText(false);
}

QString TranslatableText::getText(bool translate) const
{
    QString result;
    if (translate && d->translatable)
        result =
            QCoreApplication::translate(d->context.constData(), d->source.constData(), nullptr, -1);
    else if (!d->source.isNull())
        result = QString::fromUtf8(d->source.constData());

    if (d->args.isEmpty())
        return result;
    QStringList values;
    values.reserve(d->args.size());
    // The flag is passed on unchanged, so an untranslatable text can still carry arguments that
    // are translated.
    for (const TranslatableText &arg : d->args)
        values.append(arg.getText(translate));
    return fillPlaceholders(result, values);
}

bool TranslatableText::isEqual(const TranslatableText &other) const
{
    if (d->translatable != other.d->translatable || d->context != other.d->context
        || d->source != other.d->source || d->args.size() != other.d->args.size())
        return false;
    for (int i = 0; i < d->args.size(); ++i) {
        if (!d->args.at(i).isEqual(other.d->args.at(i)))
            return false;
    }
    return true;
}
