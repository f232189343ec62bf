#ifndef PLAINTOOLTIP_H
#define PLAINTOOLTIP_H

#include <QString>

// A tooltip that shows `text` as it is written. Qt renders a tooltip as rich text whenever it
// looks like HTML, and the broker chooses names, comments and error texts: markup in them
// must neither style the tooltip nor hide what it says.
QString plainToolTip(const QString &text);

#endif // PLAINTOOLTIP_H
