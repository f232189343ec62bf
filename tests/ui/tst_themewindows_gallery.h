#ifndef TST_THEMEWINDOWS_GALLERY_H
#define TST_THEMEWINDOWS_GALLERY_H

#include "styleinterface.h"

#include <QWidget>

class QLineEdit;

// Every widget class of the templates in its normal, disabled, hover-free, focused and
// warning states, with a line of regular, bold and italic text: one window to look at a theme.
class ThemeGallery : public QWidget, public StyleInterface
{
    Q_OBJECT

public:
    explicit ThemeGallery(QWidget *parent = nullptr);

    void updateStyle() override;

    int restyled = 0;
    // an empty line edit in its normal state, whose inside shows the theme's base colour
    QLineEdit *plainLineEdit = nullptr;
};

#endif // TST_THEMEWINDOWS_GALLERY_H
