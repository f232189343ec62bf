#ifndef PROPERTYTRANSLATOR_H
#define PROPERTYTRANSLATOR_H

#include "localizationinterface.h"
#include "translatabletext.h"

#include <QObject>
#include <QString>

#include <memory>

class PropertyTranslatorPrivate;

// Binds one property of its parent (a label's text, a window title) to a translatable text and
// sets it again after every language switch. Dies with the parent.
class PropertyTranslator : public QObject, public LocalizationInterface
{
    Q_OBJECT

public:
    PropertyTranslator(QObject *target, const QString &property, const TranslatableText &text);
    ~PropertyTranslator() override;

    void setText(const TranslatableText &text);
    TranslatableText getText() const;

public slots:
    void retranslate() override;

private:
    const std::unique_ptr<PropertyTranslatorPrivate> d;
};

#endif // PROPERTYTRANSLATOR_H
