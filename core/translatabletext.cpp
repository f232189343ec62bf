#include "translatabletext.h"

#include <QCoreApplication>
#include <QSharedData>

class TranslatableTextPrivate : public QSharedData
{
public:
    bool translatable = true;
    QByteArray context;
    QByteArray source;
    QList<TranslatableText> args;
};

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

    // One argument at a time: each fills the lowest placeholder left after the previous one.
    for (const TranslatableText &arg : d->args)
        result = result.arg(arg.getText(translate), 0, QLatin1Char(' '));
    return result;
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
