#ifndef STYLEINTERFACE_H
#define STYLEINTERFACE_H

#include <QObject>

#include <memory>

class QWidget;
class Style;
class StyleInterfacePrivate;

// Mix-in for windows, pages and widget controllers: updateStyle() runs on every theme change,
// in the order the mix-ins were created, so a controller made inside a dialog restyles after
// the dialog and its result stays. The owner calls updateStyle() once at the end of its own
// construction.
class StyleInterface
{
    Q_GADGET

public:
    explicit StyleInterface(QWidget *widget);
    virtual ~StyleInterface();

    Style *currentStyle() const;

    // Class sheets of the whole tree first, the widgets' own templates last. Overrides call
    // this (or their own variant) first, then set what a style sheet cannot express.
    Q_INVOKABLE virtual void updateStyle();

private:
    Q_DISABLE_COPY(StyleInterface)

    friend class StyleInterfacePrivate;
    const std::unique_ptr<StyleInterfacePrivate> d;
};

#endif // STYLEINTERFACE_H
