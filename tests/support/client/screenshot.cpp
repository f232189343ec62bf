/*
 * Turns a live widget into a PNG in the test artefacts folder and hands the same image back.
 * take() has the fonts registered first, then brings the window to the front, paints it and grabs
 * it from the screen. A step that fails ends the call with a null image and a reason for the
 * caller.
 */
#include "screenshot.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtTest>

namespace {

const char *const FontFiles[] = {
    ":/fonts/PTVemraFact-Regular.ttf",
    ":/fonts/PTVemraFact-Bold.ttf",
    ":/fonts/PTVemraFact-Italic.ttf",
};

// Returns false so that a caller can report and return in one statement; with a null `error` the
// message is dropped.
bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

} // namespace

bool Screenshot::registerClientFonts(QString *error)
{
    // Set only after every file has passed, so a call after a failed one goes through the files
    // again.
    static bool registered = false;
    if (registered)
        return true;
    for (const char *file : FontFiles) {
        const QString path = QString::fromLatin1(file);
        if (!QFile::exists(path)) {
            return fail(error, QStringLiteral("%1 is not among the resources (is a theme "
                                              "constructed, which loads them?)")
                                   .arg(path));
        }
        // Qt answers -1 for a font it cannot load. The family check below catches a file that
        // loads under another name, for which Qt would quietly draw with a substitute font.
        const int id = QFontDatabase::addApplicationFont(path);
        if (id < 0)
            return fail(error, QStringLiteral("%1 does not register as a font").arg(path));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.contains(QStringLiteral("PT Vemra Fact"))) {
            return fail(error, QStringLiteral("%1 registers the families %2, not PT Vemra Fact")
                                   .arg(path, families.join(QStringLiteral(", "))));
        }
    }
    registered = true;
    return true;
}

QString Screenshot::folder()
{
    return QStringLiteral(SLVN_TEST_ARTIFACTS_DIR "/screenshots");
}

QImage Screenshot::take(QWidget *widget, const QString &name, const QString &theme, QString *error)
{
    if (!widget) {
        fail(error, QStringLiteral("no widget"));
        return QImage();
    }
    if (!registerClientFonts(error))
        return QImage();
    // A child widget is pictured with its whole top-level window.
    QWidget *window = widget->window();
    // The pointer would hover whatever lies under it; the screen's far corner is off the window.
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
    window->move(0, 0);
    window->show();
    // The grab copies pixels from the screen, so a window lying above this one would end up in the
    // picture.
    window->raise();
    window->activateWindow();
    if (!QTest::qWaitForWindowExposed(window)) {
        fail(error, QStringLiteral("the window of %1 was not exposed").arg(name));
        return QImage();
    }
    // Focused widgets show their focus frame only in an active window; a window that stays
    // inactive is still worth its picture.
    const bool active = QTest::qWaitForWindowActive(window, 2000);
    Q_UNUSED(active);
    // Paint now and let the X server have every drawing request before the image is read.
    window->repaint();
    QCoreApplication::processEvents();
    QScreen *screen = window->windowHandle() ? window->windowHandle()->screen()
                                             : QGuiApplication::primaryScreen();
    if (!screen) {
        fail(error, QStringLiteral("no screen"));
        return QImage();
    }
    const QImage image = screen->grabWindow(window->winId()).toImage();
    if (image.isNull()) {
        fail(error, QStringLiteral("the screen gave no image of %1").arg(name));
        return QImage();
    }
    // The name "login" with the theme "dark" gives login-dark.png; a later call with the same pair
    // overwrites it.
    const QString path = QStringLiteral("%1/%2-%3.png").arg(folder(), name, theme);
    if (!QDir().mkpath(folder()) || !image.save(path)) {
        fail(error, QStringLiteral("cannot write %1").arg(path));
        return QImage();
    }
    return image;
}
