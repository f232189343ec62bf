#ifndef DISPLAYTEXT_H
#define DISPLAYTEXT_H

#include "propertytranslator.h"

#include <QString>

#include <functional>

class QFontMetrics;

// The most characters of one text from outside (a broker's name, comment, status or message)
// that a widget is given to lay out; longer texts end in an ellipsis there.
constexpr int DisplayTextMaxLength = 4096;

// `text` as a widget, tooltip or notification shows it. Laying out a text costs time along its
// whole length on the GUI thread, and a broker may send names of many megabytes: cut here, before
// any layout, it leaves the window answering. What is stored and sent back stays whole.
QString displayText(const QString &text);

// `text` with a break opportunity (U+200B, of no width) between the characters of each piece that
// cannot be broken and is wider than `width` in `metrics`. A label that wraps at the usual places
// only runs such a piece (a broker's host name) past its edge, where the user never reads the end
// of it; the end of a host is the part that says whose it is.
QString breakableText(const QString &text, const QFontMetrics &metrics, int width);
// `text` without the break opportunities of breakableText: what a user copies of it. The marks
// have no width, so a host copied with them, pasted into a browser or a resolver, fails for no
// reason anyone can see.
QString withoutBreakOpportunities(const QString &text);

// Binds a property of its parent to a translatable text that may carry a broker's words, and
// sets it, cut for display, again after every language switch.
class DisplayTextTranslator : public PropertyTranslator
{
    Q_OBJECT

public:
    // What the property gets of the cut text, for a target that lays it out in its own way.
    using Shape = std::function<QString(const QString &)>;

    DisplayTextTranslator(QObject *target, const QString &property, const TranslatableText &text,
                          Shape shape = Shape());

public slots:
    void retranslate() override;

private:
    const QString property;
    const Shape shape;
};

#endif // DISPLAYTEXT_H
