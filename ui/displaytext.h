#ifndef DISPLAYTEXT_H
#define DISPLAYTEXT_H

#include "propertytranslator.h"

#include <QString>

// The most characters of one text from outside (a broker's name, comment, status or message)
// that a widget is given to lay out; longer texts end in an ellipsis there.
constexpr int DisplayTextMaxLength = 4096;

// `text` as a widget, tooltip or notification shows it. Laying out a text costs time along its
// whole length on the GUI thread, and a broker may send names of many megabytes: cut here, before
// any layout, it leaves the window answering. What is stored and sent back stays whole.
QString displayText(const QString &text);

// Binds a property of its parent to a translatable text that may carry a broker's words, and
// sets it, cut for display, again after every language switch.
class DisplayTextTranslator : public PropertyTranslator
{
    Q_OBJECT

public:
    DisplayTextTranslator(QObject *target, const QString &property, const TranslatableText &text);

public slots:
    void retranslate() override;

private:
    const QString property;
};

#endif // DISPLAYTEXT_H
