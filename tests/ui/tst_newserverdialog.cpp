/*
 * Drives the dialog that asks for a connection server address and checks its layout, texts,
 * address rule, ways of closing and look in both themes. Each test creates a dialog, collects its
 * child widgets through Form, acts on the field or the buttons where needed, and compares what the
 * dialog shows, returns or emits. Language and theme live in process-wide singletons, so init()
 * sets both again before every test and data row. A closed dialog deletes itself, and cleanup()
 * removes those a test left open.
 */
#include "localization.h"
#include "newserverdialog.h"
#include "screenshot.h"
#include "style.h"
#include "styles.h"
#include "xvfbserver.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// Gathers the dialog's widgets by object name and button role, so the tests do not depend on
// translated captions. The raw pointers dangle once the dialog is deleted; only the QPointer may
// still be asked then.
struct Form
{
    explicit Form(NewServerDialog *dialog)
        : dialog(dialog)
    {
        label = dialog->findChild<QLabel *>(QStringLiteral("serverUrlLabel"));
        field = dialog->findChild<QLineEdit *>(QStringLiteral("serverUrl"));
        buttonBox = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        if (buttonBox) {
            for (QAbstractButton *button : buttonBox->buttons()) {
                // The role tells OK from Cancel in any language. If two buttons shared a role the
                // later one would win, which is why form() also checks that the box holds exactly
                // two.
                if (buttonBox->buttonRole(button) == QDialogButtonBox::AcceptRole)
                    ok = qobject_cast<QPushButton *>(button);
                else if (buttonBox->buttonRole(button) == QDialogButtonBox::RejectRole)
                    cancel = qobject_cast<QPushButton *>(button);
            }
        }
    }

    // findChild() returns null for a name it does not find. Calling this first makes a test fail
    // cleanly instead of crashing on a null widget.
    bool complete() const { return label && field && buttonBox && ok && cancel; }

    QPointer<NewServerDialog> dialog;
    QLabel *label = nullptr;
    QLineEdit *field = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
    QPushButton *ok = nullptr;
    QPushButton *cancel = nullptr;
};

} // namespace

// QtTest calls a slot ending in _data once to fill a table, then runs the slot of the same name
// for each row, with init() before it and cleanup() after it.
class TestNewServerDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void form();
    void typedAddress_data();
    void typedAddress();
    void buttons_data();
    void buttons();
    void returnKey_data();
    void returnKey();
    void russian();
    void screenshots_data();
    void screenshots();
};

void TestNewServerDialog::initTestCase()
{
    // A failure here makes QtTest skip all the tests, so none of them runs on another platform
    // plugin, where window activation and rendering could differ.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Localization *localization = Localization::getInstance();
    localization->init();
    // Registered once for the whole run; the load() calls in init() and russian() pick a language
    // by the code given here.
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
}

void TestNewServerDialog::init()
{
    // If the load fails, QtTest does not run the test function, so no caption is compared in the
    // wrong language.
    QVERIFY(Localization::getInstance()->load("en"));
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
}

void TestNewServerDialog::cleanup()
{
    // The list is a snapshot, so deleting while looping over it is fine. The cast gives null for
    // other widgets, and deleting null does nothing.
    for (QWidget *widget : QApplication::topLevelWidgets())
        delete qobject_cast<NewServerDialog *>(widget);
}

void TestNewServerDialog::form()
{
    auto *dialog = new NewServerDialog;
    Form form(dialog);
    QVERIFY(form.complete());
    QCOMPARE(dialog->objectName(), QStringLiteral("NewServerDialog"));
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(!dialog->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Adding a new server"));
    QCOMPARE(form.label->text(), QStringLiteral("Enter the connection server address"));
    QCOMPARE(form.ok->text(), QStringLiteral("OK"));
    QCOMPARE(form.cancel->text(), QStringLiteral("Cancel"));
    QCOMPARE(form.buttonBox->buttons().size(), 2);
    QVERIFY(form.field->text().isEmpty());
    QVERIFY(!form.ok->isEnabled());
    QVERIFY(form.cancel->isEnabled());
    QCOMPARE(dialog->width(), 440);
    // Equal limits mean the user cannot resize the dialog.
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    // Three rows stand one above the other: label, field, buttons. Two gaps between them plus the
    // top and bottom margins make 4 * 12 = 48 pixels on top of the height hints, so nothing is
    // squeezed.
    QVERIFY(dialog->height() >= form.label->sizeHint().height() + form.field->sizeHint().height()
                                    + form.ok->sizeHint().height() + 4 * 12);
    auto *grid = dialog->findChild<QGridLayout *>(QStringLiteral("gridLayout"));
    QVERIFY(grid);
    QCOMPARE(grid->spacing(), 12);
    QCOMPARE(grid->contentsMargins(), QMargins(12, 12, 12, 12));
}

void TestNewServerDialog::typedAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("okEnabled");
    QTest::addColumn<QString>("serverUrl");

    QTest::newRow("empty") << "" << false << "https://";
    QTest::newRow("blanks") << "   " << false << "https://";
    QTest::newRow("bare host") << "broker.example" << true << "https://broker.example";
    QTest::newRow("host in blanks") << "  broker.example  " << true << "https://broker.example";
    QTest::newRow("port and path")
        << "broker.example:8443/vdi" << true << "https://broker.example:8443/vdi";
    QTest::newRow("http stays http") << "http://broker.example" << true << "http://broker.example";
    QTest::newRow("scheme in capitals")
        << "HTTPS://Broker.Example" << true << "HTTPS://Broker.Example";
    QTest::newRow("ftp") << "ftp://broker.example" << false << "ftp://broker.example";
    QTest::newRow("user name") << "https://user@broker.example" << false
                               << "https://user@broker.example";
    QTest::newRow("user and password")
        << "https://user:pw@broker.example" << false << "https://user:pw@broker.example";
    QTest::newRow("query") << "https://broker.example/?a=1" << false
                           << "https://broker.example/?a=1";
    QTest::newRow("fragment") << "https://broker.example/#x" << false
                              << "https://broker.example/#x";
    QTest::newRow("scheme only") << "https://" << false << "https://";
    QTest::newRow("blank inside the host") << "broker example" << false << "https://broker example";
}

// Typed on the keyboard: every keystroke validates again, and OK follows the last one.
void TestNewServerDialog::typedAddress()
{
    QFETCH(QString, typed);
    QFETCH(bool, okEnabled);
    QFETCH(QString, serverUrl);

    auto *dialog = new NewServerDialog;
    Form form(dialog);
    QVERIFY(form.complete());
    dialog->show();
    dialog->activateWindow();
    // Focus and keyboard input need an active window, and activation arrives asynchronously from
    // the window system.
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    form.field->setFocus();
    QTest::keyClicks(form.field, typed);
    // Shows that every key arrived, so a mismatch below comes from the address rule and not from
    // lost input.
    QCOMPARE(form.field->text(), typed);
    QCOMPARE(form.ok->isEnabled(), okEnabled);
    QCOMPARE(dialog->getServerUrl(), serverUrl);

    // and back to nothing
    form.field->selectAll();
    // In the "empty" row nothing is selected and the key changes nothing; OK must simply stay
    // disabled.
    QTest::keyClick(form.field, Qt::Key_Delete);
    QVERIFY(!form.ok->isEnabled());
}

void TestNewServerDialog::buttons_data()
{
    QTest::addColumn<bool>("clickOk");
    QTest::addColumn<int>("result");
    QTest::newRow("OK") << true << int(QDialog::Accepted);
    QTest::newRow("Cancel") << false << int(QDialog::Rejected);
}

void TestNewServerDialog::buttons()
{
    QFETCH(bool, clickOk);
    QFETCH(int, result);

    // With a parent, openOrShow() must give a window-modal dialog. The parent also owns it, so a
    // check that fails early leaves no dialog behind.
    QWidget parent;
    parent.resize(600, 400);
    parent.show();
    auto *dialog = new NewServerDialog(&parent);
    Form form(dialog);
    QSignalSpy finished(dialog, &QDialog::finished);
    QSignalSpy accepted(dialog, &QDialog::accepted);
    dialog->openOrShow();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    form.field->setText(QStringLiteral("broker.example"));
    QString urlAtAccept;
    // Reads the address inside the signal, as a caller would, while the dialog is certain to
    // exist. After a Cancel the string stays empty.
    connect(dialog, &QDialog::accepted, this, [&] { urlAtAccept = dialog->getServerUrl(); });
    QTest::mouseClick(clickOk ? form.ok : form.cancel, Qt::LeftButton);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toInt(), result);
    // finished comes with both buttons, accepted with OK alone.
    QCOMPARE(accepted.size(), clickOk ? 1 : 0);
    if (clickOk)
        QCOMPARE(urlAtAccept, QStringLiteral("https://broker.example"));
    QVERIFY(!dialog->isVisible());
    // Closing only posts the deletion. No event loop runs here, so the posted event is delivered
    // by hand before the QPointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(form.dialog.isNull());
}

void TestNewServerDialog::returnKey_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("finishedCount");
    QTest::newRow("valid address") << "broker.example" << 1;
    QTest::newRow("refused address") << "ftp://broker.example" << 0;
}

// Return in the field presses OK while it is enabled, and nothing while it is not.
void TestNewServerDialog::returnKey()
{
    QFETCH(QString, typed);
    QFETCH(int, finishedCount);

    auto *dialog = new NewServerDialog;
    Form form(dialog);
    QSignalSpy accepted(dialog, &QDialog::accepted);
    dialog->show();
    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    form.field->setFocus();
    QTest::keyClicks(form.field, typed);
    // Sent to the window rather than to the field, so the key takes the normal route through the
    // focus widget to the dialog's default button.
    QTest::keyPress(dialog->windowHandle(), Qt::Key_Return);
    // For the refused address the expected count is 0, which the next line would accept at once.
    // Handling pending events first gives an unwanted accept the chance to show up.
    QCoreApplication::processEvents();
    QTRY_COMPARE(accepted.size(), finishedCount);
    // An accepted dialog may already have been deleted while events were handled; one that refused
    // the address must still be visible.
    if (form.dialog)
        QCOMPARE(dialog->isVisible(), finishedCount == 0);
}

void TestNewServerDialog::russian()
{
    // Loaded before the dialog is built, so this half checks the texts set at construction; the
    // second half checks retranslation of an open dialog.
    QVERIFY(Localization::getInstance()->load("ru"));
    auto *dialog = new NewServerDialog;
    Form form(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Добавление нового сервера"));
    QCOMPARE(form.label->text(), QStringLiteral("Введите адрес сервера подключения"));
    QCOMPARE(form.ok->text(), QStringLiteral("ОК"));
    QCOMPARE(form.cancel->text(), QStringLiteral("Отмена"));

    // a switch with the dialog open
    form.field->setText(QStringLiteral("broker.example"));
    QVERIFY(Localization::getInstance()->load("en"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Adding a new server"));
    QCOMPARE(form.label->text(), QStringLiteral("Enter the connection server address"));
    QCOMPARE(form.ok->text(), QStringLiteral("OK"));
    // Retranslation must touch the captions alone: the typed address and the OK state that follows
    // from it stay.
    QCOMPARE(form.field->text(), QStringLiteral("broker.example"));
    QVERIFY(form.ok->isEnabled());
}

void TestNewServerDialog::screenshots_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("name");
    // Both themes share a picture name; the theme goes to Screenshot::take() as a separate
    // argument.
    QTest::newRow("light, valid") << "light"
                                  << "broker.example:8443"
                                  << "newserverdialog-valid";
    QTest::newRow("dark, valid") << "dark"
                                 << "broker.example:8443"
                                 << "newserverdialog-valid";
    QTest::newRow("light, refused") << "light"
                                    << "ftp://broker.example"
                                    << "newserverdialog-refused";
    QTest::newRow("dark, refused") << "dark"
                                   << "ftp://broker.example"
                                   << "newserverdialog-refused";
}

void TestNewServerDialog::screenshots()
{
    QFETCH(QString, theme);
    QFETCH(QString, typed);
    QFETCH(QString, name);

    // Replaces the light theme set by init(), and comes before the dialog is built.
    Styles::getInstance()->setCurrentStyle(theme, true);
    auto *dialog = new NewServerDialog;
    Form form(dialog);
    form.field->setText(typed);
    QString error;
    const QImage image = Screenshot::take(dialog, name, theme, &error);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QCOMPARE(image.width(), 440);
    const QString background =
        Styles::getInstance()->getCurrentStyle()->getColor(Style::Background).name();
    // x = 2 at half height lies inside the 12 pixel margin, where no child widget covers the
    // dialog's own background. Comparing names leaves out alpha and the colour's internal format.
    QCOMPARE(image.pixelColor(2, image.height() / 2).name(), background);
}

SLVN_XVFB_TEST_MAIN(TestNewServerDialog)
#include "tst_newserverdialog.moc"
