/*
 * Supplies the dark theme's id, name and palette; lookups made by the inherited methods reach this
 * palette through the virtual getDesignColor().
 */
#include "styledark.h"

#include <QCoreApplication>

namespace {

// Indexed by DesignColor, so the order must match the enum: BaseSurface, 3, is #FF02020E.
const char *const DesignColors[] = {
    "#FF00AAFF", "#FFEC5757", "#FFBA3D3D", "#FF02020E", "#FF0C0B2C", "#FF4F4C7D",
    "#FF909090", "#FFFFFFFF", "#FF4F4C7D", "#FF0C0B2C", "#FFFFFFFF",
};

} // namespace

StyleDark::StyleDark() = default;

StyleDark::~StyleDark() = default;

QString StyleDark::getId() const
{
    return QStringLiteral("dark");
}

QString StyleDark::getName() const
{
    return QCoreApplication::translate("Style", "Dark");
}

QColor StyleDark::getDesignColor(StyleLight::DesignColor color) const
{
    if (color < Primary || color > GradientForeground)
        return QColor(Qt::transparent);
    return QColor(QLatin1String(DesignColors[color]));
}
