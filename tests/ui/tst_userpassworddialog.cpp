/*
 * Tests the user name and password dialog from the outside, finding its fields by object name. A
 * new dialog is made for each test row after English and the light theme have been loaded, because
 * language and theme live in shared objects and outlast a test. The tests cover which field is
 * enabled and focused, when OK can be pressed, where blanks are trimmed and how the texts follow a
 * language change. The dialog is never shown, so focus is asked of the dialog and not of the
 * application.
 */
#include "localization.h"
#include "styles.h"
#include "userpassworddialog.h"

#include <QtTest>
#include <QtWidgets>

class TestUserPasswordDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void form();
    void userField_data();
    void userField();
    void okRule_data();
    void okRule();
    void trimming();
    void pinLabelSurvivesLanguageChange();
    void texts_data();
    void texts();

private:
    // The dialog has WA_DeleteOnClose, so it may delete itself; QPointer then turns null, and the
    // delete in cleanup does nothing.
    QPointer<UserPasswordDialog> dialog;
    // Searches all levels below the dialog and gives null when type and name do not both match, so
    // the object names used here must stay in step with the dialog.
    template <class T> T *child(const char *name) const
    {
        return dialog->findChild<T *>(QLatin1String(name));
    }
};

void TestUserPasswordDialog::initTestCase()
{
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
}

void TestUserPasswordDialog::init()
{
    QVERIFY(Localization::getInstance()->load("en"));
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
    dialog = new UserPasswordDialog(nullptr);
}

void TestUserPasswordDialog::cleanup()
{
    delete dialog.data();
}

void TestUserPasswordDialog::form()
{
    QCOMPARE(dialog->objectName(), QStringLiteral("UserPasswordDialog"));
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(dialog->width(), 440);
    QVERIFY(dialog->windowTitle().isEmpty());
    QVERIFY(!dialog->isUserEditable());
    auto *password = child<QLineEdit>("passwordLineEdit");
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QVERIFY(password->findChild<QToolButton *>(QStringLiteral("showPassword")));
    QCOMPARE(child<QLineEdit>("userLineEdit")->echoMode(), QLineEdit::Normal);
    // with no user name the field is disabled and the password has the focus
    QVERIFY(!child<QLineEdit>("userLineEdit")->isEnabled());
    QCOMPARE(dialog->focusWidget(), password);
    QVERIFY(!child<QPushButton>("okButton")->isEnabled());

    // Follows the tab order from the user field, passing over widgets that Tab does not reach; the
    // first stop has to be the password. The chain is a ring, so the walk ends at the user field
    // at the latest.
    QWidget *next = child<QWidget>("userLineEdit")->nextInFocusChain();
    while (next && !(next->focusPolicy() & Qt::TabFocus))
        next = next->nextInFocusChain();
    QCOMPARE(next, password);
}

// enabled is not the same as editable: a name of blanks trims to nothing, so its field stays
// disabled and the password gets the focus even with editable set.
void TestUserPasswordDialog::userField_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("focus");

    QTest::newRow("name, read-only") << "alice" << false << false << "passwordLineEdit";
    QTest::newRow("name, editable") << "alice" << true << true << "userLineEdit";
    QTest::newRow("blanks, editable") << "   " << true << false << "passwordLineEdit";
    QTest::newRow("empty, editable") << "" << true << false << "passwordLineEdit";
    QTest::newRow("empty, read-only") << "" << false << false << "passwordLineEdit";
}

void TestUserPasswordDialog::userField()
{
    QFETCH(QString, user);
    QFETCH(bool, editable);
    QFETCH(bool, enabled);
    QFETCH(QString, focus);

    // The added blanks make each row a trimming case too: alice goes in with a blank on either
    // side and has to come back as alice.
    dialog->setUser(QStringLiteral(" ") + user + QStringLiteral(" "));
    dialog->setUserEditable(editable);
    QCOMPARE(dialog->isUserEditable(), editable);
    QCOMPARE(child<QLineEdit>("userLineEdit")->isEnabled(), enabled);
    QCOMPARE(dialog->focusWidget(), child<QWidget>(qPrintable(focus)));
    QCOMPARE(dialog->getUser(), user.trimmed());
    QCOMPARE(child<QLineEdit>("userLineEdit")->text(), user.trimmed());
}

// The password counts after trimming: three blanks leave OK disabled, while pw with blanks around
// it enables the button. An empty user disables it even with a password.
void TestUserPasswordDialog::okRule_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("both") << "alice"
                          << "pw" << true;
    QTest::newRow("blank password") << "alice"
                                    << "   " << false;
    QTest::newRow("no password") << "alice"
                                 << "" << false;
    QTest::newRow("no user") << ""
                             << "pw" << false;
    QTest::newRow("padded password") << "alice"
                                     << " pw " << true;
}

void TestUserPasswordDialog::okRule()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, enabled);

    dialog->setUser(user);
    // Typed key by key, as a user would, and not passed through setPassword, which trims.
    QTest::keyClicks(child<QLineEdit>("passwordLineEdit"), password);
    QCOMPARE(child<QPushButton>("okButton")->isEnabled(), enabled);
}

// setPassword trims on the way in, as the field's text shows; typed text comes back trimmed from
// getPassword. The blank inside "typed pw" is kept.
void TestUserPasswordDialog::trimming()
{
    dialog->setUser(QStringLiteral("  alice  "));
    dialog->setPassword(QStringLiteral("  pw  "));
    QCOMPARE(child<QLineEdit>("passwordLineEdit")->text(), QStringLiteral("pw"));

    auto *password = child<QLineEdit>("passwordLineEdit");
    // keyClicks adds to what is there, so the pw set above must go first.
    password->clear();
    QTest::keyClicks(password, QStringLiteral(" typed pw "));
    QCOMPARE(dialog->getPassword(), QStringLiteral("typed pw"));
    QCOMPARE(dialog->getUser(), QStringLiteral("alice"));

    dialog->setUserEditable(true);
    auto *user = child<QLineEdit>("userLineEdit");
    QCOMPARE(dialog->focusWidget(), user);
    user->setText(QStringLiteral("\tbob "));
    QCOMPARE(dialog->getUser(), QStringLiteral("bob"));
}

void TestUserPasswordDialog::pinLabelSurvivesLanguageChange()
{
    const QString title = QStringLiteral("Accounting desktop");
    dialog->setWindowTitleTr(TranslatableText::noTr(title));
    dialog->setPasswordLabel(TranslatableText("TaskWorkplaceConnect", "PIN"));
    auto *label = child<QLabel>("passwordLabel");
    QCOMPARE(label->text(), QStringLiteral("PIN"));

    QVERIFY(Localization::getInstance()->load("ru"));
    QCOMPARE(label->text(), QStringLiteral("PIN"));
    QCOMPARE(dialog->windowTitle(), title);
    // Shows that the switch did reach the dialog; without it, an unchanged PIN and title would
    // prove nothing.
    QCOMPARE(child<QLabel>("userLabel")->text(), QStringLiteral("Имя пользователя"));
    QVERIFY(Localization::getInstance()->load("en"));
    QCOMPARE(label->text(), QStringLiteral("PIN"));
    QCOMPARE(dialog->windowTitle(), title);
}

// The expected texts are in the order user label, password label, OK, Cancel, the same as in the
// list that texts collects.
void TestUserPasswordDialog::texts_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("en") << "en" << QStringList{"Username", "Password", "OK", "Cancel"};
    QTest::newRow("ru") << "ru"
                        << QStringList{QStringLiteral("Имя пользователя"), QStringLiteral("Пароль"),
                                       QStringLiteral("ОК"), QStringLiteral("Отмена")};
}

void TestUserPasswordDialog::texts()
{
    QFETCH(QString, language);
    QFETCH(QStringList, expected);

    // The dialog was built in English by init, so the ru row tests a change of texts in a living
    // dialog, not texts chosen at construction.
    QVERIFY(Localization::getInstance()->load(language));
    const QStringList shown = {
        child<QLabel>("userLabel")->text(), child<QLabel>("passwordLabel")->text(),
        child<QPushButton>("okButton")->text(), child<QPushButton>("cancelButton")->text()};
    QCOMPARE(shown, expected);
}

QTEST_MAIN(TestUserPasswordDialog)
#include "tst_userpassworddialog.moc"
