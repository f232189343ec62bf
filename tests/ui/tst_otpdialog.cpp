/*
 * Checks the dialog that asks for a one-time code: the masked field, when OK is enabled, how
 * blanks are treated, texts under a language change, growth with a long prompt and the result of
 * each button. init() builds a fresh dialog for every test and row, and the small accessors look
 * its widgets up on each call. A test may let the dialog delete itself, so it is held in a
 * QPointer that cleanup() can delete either way.
 */
#include "localization.h"
#include "otpdialog.h"
#include "styles.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// Long enough to wrap over several lines at the dialog's width of 440, which
// longPromptGrowsDialog() depends on.
QString longPrompt()
{
    return QStringLiteral("Open the authenticator application on your phone, find the entry of "
                          "this broker and type the six digits it shows now. The code changes "
                          "every thirty seconds; if it changes while you type, use the new one.");
}

} // namespace

class TestOTPDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void form();
    void okRule_data();
    void okRule();
    void trimming();
    void titleSurvivesLanguageChange();
    void promptFollowsLanguage();
    void longPromptGrowsDialog();
    void okAndCancel_data();
    void okAndCancel();

private:
    // Turns null when the dialog deletes itself. The accessors below use it unchecked, so they
    // must not be called after that.
    QPointer<OTPDialog> dialog;
    QLineEdit *field() const
    {
        return dialog->findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"));
    }
    QLabel *prompt() const { return dialog->findChild<QLabel *>(QStringLiteral("passwordLabel")); }
    QPushButton *ok() const { return dialog->findChild<QPushButton *>(QStringLiteral("okButton")); }
};

void TestOTPDialog::initTestCase()
{
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
}

void TestOTPDialog::init()
{
    QVERIFY(Localization::getInstance()->load("en"));
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
    dialog = new OTPDialog(nullptr);
}

void TestOTPDialog::cleanup()
{
    // Null after okAndCancel(), where the close has already deleted the dialog; deleting null does
    // nothing.
    delete dialog.data();
}

void TestOTPDialog::form()
{
    QCOMPARE(dialog->objectName(), QStringLiteral("OTPDialog"));
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(dialog->width(), 440);
    // The dialog brings no title of its own; the caller gives one with setWindowTitleTr().
    QVERIFY(dialog->windowTitle().isEmpty());
    QCOMPARE(prompt()->text(), QStringLiteral("Please enter the OTP"));
    QVERIFY(prompt()->wordWrap());
    QCOMPARE(field()->echoMode(), QLineEdit::Password);
    // The button that reveals the code sits inside the line edit, so it is looked up there and not
    // in the dialog.
    QVERIFY(field()->findChild<QToolButton *>(QStringLiteral("showPassword")));
    QCOMPARE(ok()->text(), QStringLiteral("OK"));
    QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->text(),
             QStringLiteral("Cancel"));
    QVERIFY(dialog->findChild<QWidget *>(QStringLiteral("content"))->isAncestorOf(field()));
}

void TestOTPDialog::okRule_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("empty") << "" << false;
    QTest::newRow("one digit") << "1" << true;
    // The rule asks only for a text that is not empty. Two blanks enable OK, since typed input is
    // not trimmed here.
    QTest::newRow("blanks count") << "  " << true;
}

void TestOTPDialog::okRule()
{
    QFETCH(QString, typed);
    QFETCH(bool, enabled);

    QVERIFY(!ok()->isEnabled());
    // The dialog is never shown in this test; QTest delivers the keys straight to the field, so
    // neither focus nor an active window is needed.
    QTest::keyClicks(field(), typed);
    QCOMPARE(ok()->isEnabled(), enabled);
    field()->clear();
    QVERIFY(!ok()->isEnabled());
}

void TestOTPDialog::trimming()
{
    // Only a code set by the program is trimmed: "  123456 \t" becomes "123456". Typed blanks, as
    // in the second half, reach getPassword() untouched.
    dialog->setPassword(QStringLiteral("  123456 \t"));
    QCOMPARE(field()->text(), QStringLiteral("123456"));
    QVERIFY(ok()->isEnabled());

    field()->clear();
    QTest::keyClicks(field(), QStringLiteral(" 654321 "));
    QCOMPARE(dialog->getPassword(), QStringLiteral(" 654321 "));
}

void TestOTPDialog::titleSurvivesLanguageChange()
{
    // Both the pattern and its argument are marked as not translatable. %1 must be filled in again
    // after every language switch, or the title would lose the address.
    const TranslatableText title =
        TranslatableText::noTr(QStringLiteral("Connecting to %1"),
                               {TranslatableText::noTr(QStringLiteral("127.0.0.1:8443"))});
    dialog->setWindowTitleTr(title);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Connecting to 127.0.0.1:8443"));
    QVERIFY(Localization::getInstance()->load("ru"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Connecting to 127.0.0.1:8443"));
    QVERIFY(Localization::getInstance()->load("en"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Connecting to 127.0.0.1:8443"));
}

void TestOTPDialog::promptFollowsLanguage()
{
    QVERIFY(Localization::getInstance()->load("ru"));
    QCOMPARE(prompt()->text(), QStringLiteral("Введите одноразовый код"));
    QCOMPARE(ok()->text(), QStringLiteral("ОК"));

    // the broker's prompt is shown as it came
    dialog->setPasswordLabel(TranslatableText::noTr(QStringLiteral("Code from the SMS")));
    // The switch must not bring back the default prompt, which did follow the language above.
    QVERIFY(Localization::getInstance()->load("en"));
    QCOMPARE(prompt()->text(), QStringLiteral("Code from the SMS"));
}

void TestOTPDialog::longPromptGrowsDialog()
{
    const int before = dialog->height();
    // The height is fixed as well, so the dialog can grow only if setPasswordLabel() raises the
    // limit itself.
    QCOMPARE(dialog->maximumHeight(), before);
    dialog->setPasswordLabel(TranslatableText::noTr(longPrompt()));
    // The growth must exceed one line of text, so a prompt that wrapped once and was cut off there
    // would fail. No events are handled in between: the new size has to be in place when the
    // setter returns.
    QVERIFY2(dialog->height() > before + prompt()->fontMetrics().height(),
             qPrintable(QString("%1 -> %2").arg(before).arg(dialog->height())));
    QCOMPARE(dialog->width(), 440);
    // the whole prompt fits: the label got the height its text needs at its width
    QVERIFY(prompt()->height() >= prompt()->heightForWidth(prompt()->width()));
}

void TestOTPDialog::okAndCancel_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    // The first column is the object name by which okAndCancel() finds the button.
    QTest::newRow("OK") << "okButton" << int(QDialog::Accepted);
    QTest::newRow("Cancel") << "cancelButton" << int(QDialog::Rejected);
}

void TestOTPDialog::okAndCancel()
{
    QFETCH(QString, button);
    QFETCH(int, result);

    // Without a code OK would be disabled and the click on it would do nothing.
    dialog->setPassword(QStringLiteral("123456"));
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    dialog->openOrShow();
    QTest::mouseClick(dialog->findChild<QPushButton *>(button), Qt::LeftButton);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toInt(), result);
    // The close only posts the deletion, so it is carried out here by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(dialog.isNull());
}

QTEST_MAIN(TestOTPDialog)
#include "tst_otpdialog.moc"
