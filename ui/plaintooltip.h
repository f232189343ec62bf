#ifndef PLAINTOOLTIP_H
#define PLAINTOOLTIP_H

#include "propertytranslator.h"

#include <QString>

class QWidget;

// A tooltip that shows `text` as it is written. Qt renders a tooltip as rich text whenever it
// looks like HTML, and the broker chooses names, comments and error texts: markup in them
// must neither style the tooltip nor hide what it says. A long text is cut as displayText cuts it.
QString plainToolTip(const QString &text);

// Binds the tooltip of its parent to a translatable text that may carry the broker's words, and
// sets it again as a plain tooltip after every language switch.
class PlainToolTipTranslator : public PropertyTranslator
{
    Q_OBJECT

public:
    PlainToolTipTranslator(QWidget *target, const TranslatableText &text);

public slots:
    void retranslate() override;
};

#endif // PLAINTOOLTIP_H
