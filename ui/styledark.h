#ifndef STYLEDARK_H
#define STYLEDARK_H

#include "stylelight.h"

// The dark theme: the light theme's templates and colour mapping over a darker palette.
class StyleDark : public StyleLight
{
public:
    StyleDark();
    ~StyleDark() override;

    QString getId() const override;
    QString getName() const override;
    QColor getDesignColor(StyleLight::DesignColor color) const override;
};

#endif // STYLEDARK_H
