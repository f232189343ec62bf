/*
 * Runs the dialogs on a real X11 platform, because input blocking, keyboard focus and painted
 * pixels depend on the window system. One test clicks a window behind a dialog before, during and
 * after its showing, one types Return into a message box, and one renders a set of dialogs in both
 * themes and compares sizes and background pixels. Events pass through the X server, so the tests
 * wait for windows to be exposed or active before they act on them.
 */
#include "dialog.h"
#include "dialogdriver.h"
#include "localization.h"
#include "messagebox.h"
#include "operationdialog.h"
#include "screenshot.h"
#include "style.h"
#include "styles.h"
#include "waitingspinnerwidget.h"
#include "xvfbserver.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

namespace {

TranslatableText plain(const QString &text)
{
    return TranslatableText::noTr(text);
}

// A main window with one button in it, to see whether the window takes input.
struct MainWindow
{
    MainWindow()
    {
        button = new QPushButton(QStringLiteral("behind"));
        window.setCentralWidget(button);
        window.resize(640, 480);
        window.move(0, 0);
        window.show();
    }

    // a click through the window system, which refuses input to a blocked window
    void clickButton()
    {
        // The click goes to the native window and not to the button widget, so the centre of the
        // button has to be expressed in window coordinates.
        const QPoint inWindow = button->mapTo(&window, button->rect().center());
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, inWindow);
        QCoreApplication::processEvents();
    }

    // The window owns the button from setCentralWidget() on, so the raw pointer is valid as long
    // as this struct lives.
    QMainWindow window;
    QPushButton *button = nullptr;
};

// Twelve numbered sentences, enough to wrap over many lines in the long message box.
QString longText()
{
    QStringList sentences;
    for (int i = 0; i < 12; ++i)
        sentences.append(QStringLiteral("The broker did not answer the request number %1 in "
                                        "time, and the client will not try again by itself.")
                             .arg(i + 1));
    return sentences.join(' ');
}

} // namespace

class TestDialogScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void windowModalBlocksParent_data();
    void windowModalBlocksParent();
    void firstButtonHasFocus_data();
    void firstButtonHasFocus();
    void screenshots_data();
    void screenshots();
};

void TestDialogScreen::initTestCase()
{
    // Stops the run early on any other platform plugin, where the checks on input and focus would
    // prove nothing.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    QVERIFY(localization->load("en"));
}

void TestDialogScreen::init()
{
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
}

void TestDialogScreen::windowModalBlocksParent_data()
{
    QTest::addColumn<bool>("withParent");
    QTest::newRow("window-modal") << true;
    QTest::newRow("free window") << false;
}

void TestDialogScreen::windowModalBlocksParent()
{
    QFETCH(bool, withParent);

    MainWindow main;
    QVERIFY(QTest::qWaitForWindowExposed(&main.window));
    QSignalSpy clicks(main.button, &QPushButton::clicked);
    main.clickButton();
    // The baseline: the click reaches the button while no dialog is open, so a missing click later
    // can only come from the dialog.
    QCOMPARE(clicks.size(), 1);

    QPointer<Dialog> dialog = new Dialog(withParent ? &main.window : nullptr);
    dialog->resize(300, 120);
    // The main window covers x from 0 to 639. At 700 the dialog does not overlap it, so only
    // modality can keep the click from the button.
    dialog->move(700, 0);
    dialog->openOrShow();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.data()));
    main.clickButton();
    // A window-modal dialog swallows the second click and the count stays at 1; a free window lets
    // it through and the count becomes 2.
    QCOMPARE(clicks.size(), withParent ? 1 : 2);

    dialog->reject();
    main.clickButton();
    // Once the dialog is rejected the parent takes input again, although the dialog object is
    // deleted only by the flush below.
    QCOMPARE(clicks.size(), withParent ? 2 : 3);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(dialog.isNull());
}

void TestDialogScreen::firstButtonHasFocus_data()
{
    QTest::addColumn<bool>("yesFirst");
    QTest::addColumn<int>("first");
    QTest::newRow("yes first") << true << int(QDialogButtonBox::Yes);
    QTest::newRow("no first") << false << int(QDialogButtonBox::No);
}

void TestDialogScreen::firstButtonHasFocus()
{
    QFETCH(bool, yesFirst);
    QFETCH(int, first);

    MainWindow main;
    QVERIFY(QTest::qWaitForWindowExposed(&main.window));
    auto *box = new MessageBox(
        MessageParams::getYesNo(plain("Remove the server?"), {}, MessageParams::Question, yesFirst),
        &main.window);
    QSignalSpy finished(box, &QDialog::finished);
    box->openOrShow();
    DialogDriver driver = DialogDriver::waitForMessageBox();
    QCOMPARE(driver.dialog(), box);
    // Widgets get keyboard focus only in an active window, and it can arrive a little later, hence
    // the retrying comparison that follows.
    QVERIFY(QTest::qWaitForWindowActive(box));
    QTRY_COMPARE(QApplication::focusWidget(), driver.button(first));
    QCOMPARE(driver.defaultButton(), first);

    // Return typed on the keyboard, through the window system; the press answers, and the
    // release would go to a window that may be gone by then
    QTest::keyPress(box->windowHandle(), Qt::Key_Return);
    QTRY_COMPARE(finished.size(), 1);
    // The result is the value of the first button in either order, so Return answered with the
    // focused button and not with a fixed one.
    QCOMPARE(finished.first().first().toInt(), first);
    QVERIFY(driver.waitForDeleted());
}

void TestDialogScreen::screenshots_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("background");
    // Six digits without alpha, because QColor::name() leaves alpha out and the pixels below are
    // compared with its result.
    QTest::newRow("light") << "light"
                           << "#f5f5f5";
    QTest::newRow("dark") << "dark"
                          << "#0c0b2c";
}

void TestDialogScreen::screenshots()
{
    QFETCH(QString, theme);
    QFETCH(QString, background);

    Styles::getInstance()->setCurrentStyle(theme, true);
    // Makes sure the switch took effect before images are taken under this theme's name.
    QCOMPARE(Styles::getInstance()->getCurrentStyle()->getId(), theme);

    // Does not own the dialog: each one deletes itself after the close() at the end of its turn.
    struct Shot
    {
        QString name;
        Dialog *dialog;
    };
    QList<Shot> shots;

    const struct
    {
        const char *name;
        MessageParams::Type type;
    } types[] = {
        {"messagebox-information", MessageParams::Information},
        {"messagebox-warning", MessageParams::Warning},
        {"messagebox-critical", MessageParams::Critical},
        {"messagebox-question", MessageParams::Question},
    };
    for (const auto &entry : types) {
        MessageParams params =
            MessageParams::getOk(plain("The workplace list was refreshed."), {}, entry.type);
        params.title = plain("Selvarine Client");
        shots.append({QString::fromLatin1(entry.name), new MessageBox(params)});
    }
    MessageParams longParams = MessageParams::getOk(plain(longText()),
                                                    plain("Check the connection to the broker and "
                                                          "try again later."),
                                                    MessageParams::Critical);
    longParams.title = plain("Connection error");
    // Replaces the single OK button from getOk() with two.
    longParams.buttons = {ButtonInfo::getButton(QDialogButtonBox::Retry),
                          ButtonInfo::getButton(QDialogButtonBox::Cancel)};
    shots.append({QStringLiteral("messagebox-long"), new MessageBox(longParams)});
    MessageParams question = MessageParams::getYesNo(
        plain("Close the connection to the workplace?"), {}, MessageParams::Question, true);
    question.title = plain("Workplace");
    shots.append({QStringLiteral("messagebox-yesno"), new MessageBox(question)});

    auto *busy = new OperationDialog;
    busy->setWindowTitleTr(plain("broker.example"));
    busy->setText(QStringLiteral("Requesting data."));
    shots.append({QStringLiteral("operationdialog"), busy});

    for (const Shot &shot : qAsConst(shots)) {
        // Only the busy dialog is shown beforehand, because its spinner must be running and moved
        // on before the picture is taken.
        if (shot.dialog == busy) {
            busy->show();
            // mid-sweep: the leading bar a few steps on
            auto *spinner = busy->findChild<WaitingSpinnerWidget *>();
            QVERIFY(spinner->isSpinning());
            for (int i = 0; i < 5; ++i)
                spinner->rotate();
        }
        QString error;
        const QImage image = Screenshot::take(shot.dialog, shot.name, theme, &error);
        QVERIFY2(!image.isNull(), qPrintable(error));
        // Even the long message box has to keep the usual width of 440 here; its extra text may
        // only add height.
        QCOMPARE(image.width(), 440);
        QVERIFY(image.height() >= 148);
        // One pixel at the left edge at half height and one near the top right corner, at x = 437.
        // Both lie in the margin, clear of text and buttons, so they show the plain background.
        QCOMPARE(image.pixelColor(2, image.height() / 2).name(), background);
        QCOMPARE(image.pixelColor(image.width() - 3, 2).name(), background);
        // With this attribute set, close() also schedules the deletion. It is carried out after
        // the loop, when none of the pointers in the list are used any more.
        shot.dialog->setAttribute(Qt::WA_DeleteOnClose, true);
        shot.dialog->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

SLVN_XVFB_TEST_MAIN(TestDialogScreen)
#include "tst_dialogscreen.moc"
