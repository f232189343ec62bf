#ifndef SCREENSHOT_H
#define SCREENSHOT_H

#include <QImage>
#include <QString>
#include <QStringList>

class QWidget;

// Screenshots of real windows for review, kept as test artefacts and never compared pixel by
// pixel. Needs a real screen: run the test with SLVN_XVFB_TEST_MAIN.
class Screenshot
{
public:
    // The client's three font files, as the application registers them at start-up; false,
    // with the reason, when one of them does not register as the client's family.
    static bool registerClientFonts(QString *error = nullptr);
    // <build>/test-artifacts/screenshots
    static QString folder();
    // Registers the fonts, shows the widget's window, waits until it is on the screen, grabs
    // it from the screen and writes <folder>/<name>-<theme>.png. Returns the grabbed image, a
    // null one (and the reason) on failure.
    static QImage take(QWidget *widget, const QString &name, const QString &theme,
                       QString *error = nullptr);
};

#endif // SCREENSHOT_H
