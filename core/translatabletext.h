#ifndef TRANSLATABLETEXT_H
#define TRANSLATABLETEXT_H

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

class TranslatableTextPrivate;

// A user-visible text kept unresolved, so that it can be shown again in whatever language
// is loaded at the moment it is shown.
class TranslatableText
{
public:
    TranslatableText();
    TranslatableText(const QByteArray &context, const QByteArray &source,
                     const QList<TranslatableText> &args = QList<TranslatableText>());
    TranslatableText(const TranslatableText &other);
    TranslatableText &operator=(const TranslatableText &other);
    ~TranslatableText();

    // For texts from outside (server details, file names) shown through the same channels.
    static TranslatableText noTr(const QString &text,
                                 const QList<TranslatableText> &args = QList<TranslatableText>());

    QString tr() const;
    QString noTr() const;
    QString getText(bool translate) const;

    bool isEqual(const TranslatableText &other) const;

private:
    QSharedDataPointer<TranslatableTextPrivate> d;
};

Q_DECLARE_METATYPE(TranslatableText)

#endif // TRANSLATABLETEXT_H
