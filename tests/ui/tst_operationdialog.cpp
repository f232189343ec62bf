/*
 * Checks the dialog shown while an operation runs: its fixed layout, its text, its Cancel button
 * and the spinner that may turn only while the dialog is visible. The helpers reach the spinner
 * through the dialog and its timer and counter through the widget's private class, so the tests
 * see whether the animation really runs. There is no cleanup() here: a test deletes its dialog
 * itself or lets the close do it. Language and theme are shared by the whole process and are set
 * again in init().
 */
#include "dialogdriver.h"
#include "localization.h"
#include "operationdialog.h"
#include "styles.h"
#include "waitingspinnerwidget.h"
#include "waitingspinnerwidget_p.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// Searches by type alone, which is enough as long as the dialog holds one spinner. The result is
// null if there is none, and timerOf() and counterOf() use it unchecked, so form() verifies it
// first.
WaitingSpinnerWidget *spinnerOf(OperationDialog *dialog)
{
    return dialog->findChild<WaitingSpinnerWidget *>();
}

// Goes through the private header because isSpinning() is only what the widget reports; an active
// timer shows that it is really being driven.
QTimer *timerOf(OperationDialog *dialog)
{
    return WaitingSpinnerWidgetPrivate::get(spinnerOf(dialog))->timer;
}

// The animation step. It grows only when the timer fires, so it moves only while events are
// handled.
int counterOf(OperationDialog *dialog)
{
    return WaitingSpinnerWidgetPrivate::get(spinnerOf(dialog))->currentCounter;
}

} // namespace

class TestOperationDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void form();
    void spinnerRunsWhileVisible();
    void acceptedCloseStopsSpinner();
    void rejectedBy_data();
    void rejectedBy();
    void untranslatedAndTranslatedText();
    void spinnerColourFollowsTheme();
};

void TestOperationDialog::initTestCase()
{
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
}

void TestOperationDialog::init()
{
    // An earlier test that failed halfway may have left Russian or the dark theme behind.
    QVERIFY(Localization::getInstance()->load("en"));
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
}

void TestOperationDialog::form()
{
    QPointer<OperationDialog> dialog = new OperationDialog;
    QCOMPARE(dialog->objectName(), QStringLiteral("OperationDialog"));
    // Size, minimum and maximum agree, so the dialog keeps these dimensions whatever its text.
    QCOMPARE(dialog->size(), QSize(440, 148));
    QCOMPARE(dialog->minimumSize(), QSize(440, 148));
    QCOMPARE(dialog->maximumSize(), QSize(440, 148));
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(dialog->findChild<QGridLayout *>("gridLayout"));
    auto *placeholder = dialog->findChild<QWidget *>("spinnerPlaceholder");
    QVERIFY(placeholder);
    QCOMPARE(placeholder->minimumSize(), QSize(60, 60));
    QCOMPARE(placeholder->maximumSize(), QSize(60, 60));
    auto *text = dialog->findChild<QLabel *>("text");
    QVERIFY(text && text->wordWrap());
    QVERIFY(text->text().isEmpty());
    auto *buttonBox = dialog->findChild<QDialogButtonBox *>("buttonBox");
    QVERIFY(buttonBox);
    QCOMPARE(buttonBox->buttons().size(), 1);
    // The only button rejects, so the user can cancel the operation but has no way to accept the
    // dialog.
    QCOMPARE(buttonBox->buttonRole(buttonBox->buttons().first()), QDialogButtonBox::RejectRole);
    QCOMPARE(buttonBox->buttons().first()->text(), QStringLiteral("Cancel"));

    WaitingSpinnerWidget *spinner = spinnerOf(dialog);
    QVERIFY(spinner);
    QCOMPARE(spinner->parentWidget(), placeholder);
    // The size follows from the values below: inner radius 12 plus line length 18 is a radius of
    // 30, so 60 across, exactly the placeholder.
    QCOMPARE(spinner->size(), QSize(60, 60));
    // In milliseconds: 12 lines at one revolution per second give 1000 / 12 = 83.3, cut to 83.
    // Changing the line count or the speed changes this number too.
    QCOMPARE(timerOf(dialog)->interval(), 83);
    QCOMPARE(spinner->roundness(), 64.0);
    QCOMPARE(spinner->minimumTrailOpacity(), 16.0);
    QCOMPARE(spinner->trailFadePercentage(), 64.0);
    QCOMPARE(spinner->numberOfLines(), 12);
    QCOMPARE(spinner->lineLength(), 18);
    QCOMPARE(spinner->lineWidth(), 6);
    QCOMPARE(spinner->innerRadius(), 12);
    QCOMPARE(spinner->revolutionsPersSecond(), 1.0);
    // constructed but never shown: the timer never ran
    QVERIFY(!spinner->isSpinning());
    QVERIFY(!timerOf(dialog)->isActive());
    delete dialog;
}

void TestOperationDialog::spinnerRunsWhileVisible()
{
    QMainWindow window;
    window.show();
    auto *dialog = new OperationDialog(&window);
    // This test hides the dialog, shows it again and deletes it by hand, so the dialog must not
    // delete itself in between.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->openOrShow();
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QVERIFY(spinnerOf(dialog)->isSpinning());
    QVERIFY(timerOf(dialog)->isActive());
    // the parent of the spinner stays usable
    QVERIFY(dialog->findChild<QWidget *>("spinnerPlaceholder")->isEnabled());
    // Waits with events being handled, since the timer cannot fire otherwise. It also makes the
    // reset to 0 after hide() meaningful, because the counter has left 0 by then.
    QTRY_VERIFY(counterOf(dialog) > 0);

    dialog->hide();
    QVERIFY(!spinnerOf(dialog)->isSpinning());
    QVERIFY(!timerOf(dialog)->isActive());
    QCOMPARE(counterOf(dialog), 0);

    dialog->show();
    QVERIFY(timerOf(dialog)->isActive());
    // Still 0, as no events have been handled since show(): the animation starts again from its
    // first step instead of going on where it stopped.
    QCOMPARE(counterOf(dialog), 0);
    delete dialog;
}

void TestOperationDialog::acceptedCloseStopsSpinner()
{
    // QPointers, because the dialog deletes itself after accept() and takes the spinner with it.
    QPointer<OperationDialog> dialog = new OperationDialog;
    QPointer<WaitingSpinnerWidget> spinner = spinnerOf(dialog);
    QSignalSpy rejected(dialog.data(), &QDialog::rejected);
    dialog->show();
    QVERIFY(spinner->isSpinning());
    dialog->accept();
    // Checked before the posted deletion is delivered: the spinner has to stop as the dialog
    // closes, not merely because it is destroyed.
    QVERIFY(!spinner->isSpinning());
    // An operation that ended normally must not look like one the user cancelled.
    QCOMPARE(rejected.size(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(dialog.isNull());
    QVERIFY(spinner.isNull());
}

// The three ways a user can dismiss the dialog; each must end in the same single rejection.
void TestOperationDialog::rejectedBy_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel") << "cancel";
    QTest::newRow("escape") << "escape";
    QTest::newRow("close button") << "close";
}

void TestOperationDialog::rejectedBy()
{
    QFETCH(QString, how);

    QMainWindow window;
    window.show();
    auto *dialog = new OperationDialog(&window);
    dialog->setWindowTitleTr(TranslatableText::noTr("Server"));
    dialog->setText(QStringLiteral("Requesting data."));
    QSignalSpy finished(dialog, &QDialog::finished);
    QSignalSpy rejected(dialog, &QDialog::rejected);
    dialog->openOrShow();

    DialogDriver driver = DialogDriver::waitForOperationDialog(1000);
    // The driver looks for the dialog on its own, so this makes sure it found the one created
    // above before anything is pressed.
    QCOMPARE(driver.dialog(), dialog);
    QVERIFY(driver.isOperationDialog());
    QCOMPARE(driver.title(), QStringLiteral("Server"));
    QCOMPARE(driver.text(), QStringLiteral("Requesting data."));
    QCOMPARE(driver.buttons(), QList<int>{QDialogButtonBox::Cancel});
    QCOMPARE(driver.buttonText(QDialogButtonBox::Cancel), QStringLiteral("Cancel"));
    QPointer<WaitingSpinnerWidget> spinner = spinnerOf(dialog);

    if (how == "cancel")
        QVERIFY(driver.click(QDialogButtonBox::Cancel));
    else if (how == "escape")
        driver.pressEscape();
    else
        driver.closeWindow();

    // Exactly one of each: a second signal would make a caller handle the same cancellation twice.
    QCOMPARE(rejected.size(), 1);
    QCOMPARE(finished.size(), 1);
    // 0 is QDialog::Rejected.
    QCOMPARE(finished.first().first().toInt(), 0);
    // Has to come before waitForDeleted(), after which the spinner no longer exists.
    QVERIFY(!spinner->isSpinning());
    QVERIFY(driver.waitForDeleted());
}

void TestOperationDialog::untranslatedAndTranslatedText()
{
    auto *dialog = new OperationDialog;
    auto *label = dialog->findChild<QLabel *>("text");
    // A plain string is shown as it is. "Cancel" is chosen because the Russian catalogue does
    // translate this word for the button, so a wrong lookup would show up as "Отмена".
    dialog->setText(QStringLiteral("Cancel"));
    QVERIFY(Localization::getInstance()->load("ru"));
    QCOMPARE(label->text(), QStringLiteral("Cancel"));
    // The same word with a translation context is looked up at once in the current language, and
    // again at every later switch.
    dialog->setText(TranslatableText("StandardButtonsRetranslator", "Cancel"));
    QCOMPARE(label->text(), QStringLiteral("Отмена"));
    QCOMPARE(dialog->findChild<QPushButton *>()->text(), QStringLiteral("Отмена"));
    QVERIFY(Localization::getInstance()->load("en"));
    QCOMPARE(label->text(), QStringLiteral("Cancel"));
    delete dialog;
}

void TestOperationDialog::spinnerColourFollowsTheme()
{
    auto *dialog = new OperationDialog;
    dialog->show();
    // The spinner paints itself in one colour, so it needs black on the light theme and white on
    // the dark one. The dialog stays open through both switches, which proves that it follows the
    // change and does not just read the theme when built.
    QCOMPARE(spinnerOf(dialog)->color(), QColor(Qt::black));
    Styles::getInstance()->setCurrentStyle(QStringLiteral("dark"), true);
    QCOMPARE(spinnerOf(dialog)->color(), QColor(Qt::white));
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
    QCOMPARE(spinnerOf(dialog)->color(), QColor(Qt::black));
    delete dialog;
}

QTEST_MAIN(TestOperationDialog)
#include "tst_operationdialog.moc"
