/*
 * Switches the theme while windows are open on screen and checks that they follow. SmallWindow and
 * ThemeGallery restyle themselves through StyleInterface and count each restyle, so a test can
 * tell one switch from none or from two. The switch is watched from three sides: the styleChanged
 * signal, the log and the sheets on the widgets. A second test grabs the gallery in both themes
 * and compares pixels with the theme's colours. The theme lives in the shared Styles object, so
 * init puts it back to light before each test row.
 */
#include "logcapture.h"
#include "screenshot.h"
#include "style.h"
#include "styleinterface.h"
#include "styles.h"
#include "tst_themewindows_gallery.h"
#include "xvfbserver.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

namespace {

// A small prompt-like window, styled the way the kit's dialogs are.
class SmallWindow : public QDialog, public StyleInterface
{
public:
    // The object name has to be set before updateStyle, as the window's sheet is addressed to
    // QDialog#name. The children have to exist by then too: in rows where nothing changes, the
    // sheets set here are the ones compared.
    explicit SmallWindow(const QString &name)
        : StyleInterface(this)
    {
        setObjectName(name);
        auto *layout = new QVBoxLayout(this);
        label = new QLabel(QStringLiteral("Login"), this);
        edit = new QLineEdit(this);
        button = new QPushButton(QStringLiteral("OK"), this);
        layout->addWidget(label);
        layout->addWidget(edit);
        layout->addWidget(button);
        updateStyle();
    }

    void updateStyle() override
    {
        StyleInterface::updateStyle();
        ++restyled;
    }

    QLabel *label;
    QLineEdit *edit;
    QPushButton *button;
    // 1 after construction, 2 after one switch that took effect.
    int restyled = 0;
};

// The QColor constructor for a packed pixel ignores alpha and makes the colour opaque, so the
// result compares equal to an opaque theme colour.
QColor pixelAt(const QImage &image, const QPoint &point)
{
    return QColor(image.pixel(point)).toRgb();
}

} // namespace

class TestThemeWindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void switchWithWindowsOpen_data();
    void switchWithWindowsOpen();
    void galleryScreenshots();
};

void TestThemeWindows::initTestCase()
{
    QVERIFY(QGuiApplication::platformName() == QLatin1String("xcb"));
    QString error;
    QVERIFY2(Screenshot::registerClientFonts(&error), qPrintable(error));
}

void TestThemeWindows::init()
{
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), false);
}

void TestThemeWindows::cleanupTestCase()
{
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), false);
}

// id is what is asked for, expected what must be current afterwards. With dark active, the unknown
// id blue leaves dark in place when useDefault is false and ends in light when it is true.
void TestThemeWindows::switchWithWindowsOpen_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("useDefault");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("changes");

    QTest::newRow("light to dark") << "light"
                                   << "dark" << false << "dark" << true;
    QTest::newRow("same theme") << "dark"
                                << "dark" << true << "dark" << false;
    QTest::newRow("unknown, no fallback") << "dark"
                                          << "blue" << false << "dark" << false;
    QTest::newRow("unknown, fallback to light") << "dark"
                                                << "blue" << true << "light" << true;
}

void TestThemeWindows::switchWithWindowsOpen()
{
    QFETCH(QString, from);
    QFETCH(QString, id);
    QFETCH(bool, useDefault);
    QFETCH(QString, expected);
    QFETCH(bool, changes);

    Styles *styles = Styles::getInstance();
    // Set before the windows are built, so that they start in this theme with a count of 1.
    styles->setCurrentStyle(from, false);
    SmallWindow first(QStringLiteral("FirstPrompt"));
    SmallWindow second(QStringLiteral("SecondPrompt"));
    ThemeGallery gallery;
    for (QWidget *window : {static_cast<QWidget *>(&first), static_cast<QWidget *>(&second),
                            static_cast<QWidget *>(&gallery)}) {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }

    // Both recorders start after the first switch: going from init's light to a dark start is a
    // change of its own and would be counted with the one under test.
    LogCapture log;
    QSignalSpy changed(styles, &Styles::styleChanged);
    styles->setCurrentStyle(id, useDefault);

    const Style *style = styles->getCurrentStyle();
    QCOMPARE(style->getId(), expected);
    QCOMPARE(changed.count(), changes ? 1 : 0);
    QCOMPARE(log.linesContaining(QStringLiteral("Changed Style")).size(), changes ? 1 : 0);
    for (SmallWindow *window : {&first, &second}) {
        // The sheets below are compared with the style that is current now, so a window that
        // missed the switch still carries the old colours and fails.
        QCOMPARE(window->restyled, changes ? 2 : 1);
        QCOMPARE(
            window->styleSheet(),
            style->fill(QStringLiteral("QDialog#%1:window { background-color: {C_Background}; }")
                            .arg(window->objectName())));
        QCOMPARE(window->label->styleSheet(), style->getQLabel());
        QCOMPARE(window->edit->styleSheet(), style->getQLineEdit());
        QCOMPARE(window->button->styleSheet(), style->getQPushButton());
    }
    QCOMPARE(gallery.restyled, changes ? 2 : 1);
    QCOMPARE(
        gallery.styleSheet(),
        style->fill(QStringLiteral("ThemeGallery:window { background-color: {C_Background}; }")));
    QCOMPARE(gallery.plainLineEdit->styleSheet(), style->getQLineEdit());
    for (QTreeView *tree : gallery.findChildren<QTreeView *>())
        QCOMPARE(tree->styleSheet(), style->getQTreeView());
    // drawn in the new colours, not only given new sheets
    QCOMPARE(first.label->palette().color(QPalette::WindowText),
             style->getColor(Style::Foreground));
}

// The gallery opens in the light theme and follows the switch to the dark one while open;
// the grabbed screen shows the theme's window background and, inside an empty line edit, its
// base colour.
void TestThemeWindows::galleryScreenshots()
{
    Styles *styles = Styles::getInstance();
    ThemeGallery gallery;
    for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        styles->setCurrentStyle(theme, false);
        const Style *style = styles->getCurrentStyle();
        QString error;
        const QImage image =
            Screenshot::take(&gallery, QStringLiteral("theme-gallery"), theme, &error);
        QVERIFY2(!image.isNull(), qPrintable(error));
        QVERIFY(QFile::exists(Screenshot::folder()
                              + QStringLiteral("/theme-gallery-%1.png").arg(theme)));
        // Widget positions are in logical pixels, image positions in device pixels: at a ratio of
        // 2, (4, 4) is read at (8, 8). That point lies within the gallery's 12 pixel margin, where
        // no child covers the background.
        const qreal ratio = image.devicePixelRatio();
        QCOMPARE(pixelAt(image, QPoint(4, 4) * ratio), style->getColor(Style::Background));
        QLineEdit *edit = gallery.plainLineEdit;
        // Ten pixels from the right edge at half height is clear of the frame, and the empty field
        // has no text there.
        const QPoint inside = edit->mapTo(&gallery, QPoint(edit->width() - 10, edit->height() / 2));
        QCOMPARE(pixelAt(image, inside * ratio), style->getColor(Style::Base));

        // The editor of an editable box has room for a whole line of its text, as the box
        // that is not editable has.
        for (QComboBox *box : gallery.findChildren<QComboBox *>()) {
            QLineEdit *editor = box->lineEdit();
            if (!editor)
                continue;
            // QLineEdit keeps its own initStyleOption protected, so the option is put together
            // here. The frame width matters, because the style takes it off the contents rectangle
            // that is measured next.
            QStyleOptionFrame option;
            option.initFrom(editor);
            option.rect = editor->rect();
            option.lineWidth =
                editor->hasFrame()
                    ? editor->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, editor)
                    : 0;
            const QRect text =
                editor->style()->subElementRect(QStyle::SE_LineEditContents, &option, editor);
            QVERIFY2(text.height() >= editor->fontMetrics().height(),
                     qPrintable(QStringLiteral("%1 theme: %2 px for text %3 px high")
                                    .arg(theme)
                                    .arg(text.height())
                                    .arg(editor->fontMetrics().height())));
        }
    }
}

SLVN_XVFB_TEST_MAIN(TestThemeWindows)
#include "tst_themewindows.moc"
