/*
 * Declares a theme as style sheet getters over a small palette. A derived theme overrides
 * getDesignColor(), and both the colour lookups and the sheets follow it. Sheets are built on
 * first request and kept as long as the theme object lives.
 */
#ifndef STYLELIGHT_H
#define STYLELIGHT_H

#include "style.h"

#include <memory>

class StyleLightPrivate;

// The light theme. Its colours come from a palette of design colours through the virtual
// getDesignColor(), so a theme that only changes the palette inherits every template.
class StyleLight : public Style
{
public:
    // The values index the palette arrays of both themes, so a new entry needs a colour in each of
    // them. The range checks name Primary and GradientForeground as the ends and must follow if
    // either end changes.
    enum DesignColor {
        Primary = 0,
        Danger = 1,
        DangerDark = 2,
        BaseSurface = 3,
        WindowSurface = 4,
        MutedText = 5,
        FrameLine = 6,
        MainText = 7,
        GradientStart = 8,
        GradientStop = 9,
        GradientForeground = 10,
    };

    StyleLight();
    ~StyleLight() override;

    QColor getColor(Style::Color color) const override;
    QString fill(const QString &text) const override;
    QString getId() const override;
    QString getName() const override;
    QString getFontFamily() const override;
    int getFontPixelSize() const override;

    QString getQLabel() const override;
    QString getQPushButton() const override;
    QString getQCheckBox() const override;
    QString getQRadioButton() const override;
    QString getQToolButton() const override;
    QString getQLineEdit() const override;
    QString getQTextEdit() const override;
    QString getQPlainTextEdit() const override;
    QString getQComboBox() const override;
    QString getQSpinBox() const override;
    QString getQWidget() const override;
    QString getQFrame() const override;
    QString getQStackedWidget() const override;
    QString getQGroupBox() const override;
    QString getQScrollBar() const override;
    QString getQHeaderView() const override;
    QString getQMenu() const override;
    QString getQTabWidget() const override;
    QString getQTreeView() const override;

    virtual QColor getDesignColor(StyleLight::DesignColor color) const;
    QString getDesignColorHex(StyleLight::DesignColor color) const;

    // Building blocks for the sheet getters; both return filled text and build it anew on each
    // call.
    QString generalStyle(const QString &widgetClass) const;
    QString focusStyle(const QString &widgetClass) const;

private:
    friend class StyleLightPrivate;
    // Holds the sheet cache, one for each theme object.
    const std::unique_ptr<StyleLightPrivate> d;
};

#endif // STYLELIGHT_H
