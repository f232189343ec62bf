/*
 * Checks a login dialog through the state of its child widgets, its getters and the log. Most
 * tests build it with makeDialog(), change one thing and read the result by object name, often
 * without showing the dialog. The table-driven tests take their inputs and expected values from
 * the matching _data slot. The language and the theme are application-wide singletons, so init()
 * resets both before a test runs and cleanup() destroys the dialog after it. What the dialog
 * offers also depends on the key library chosen once in initTestCase().
 */
#include "localization.h"
#include "logcapture.h"
#include "passtypewrapper.h"
#include "serverauthsamples.h"
#include "serverconnectiondialog.h"
#include "style.h"
#include "styles.h"
#include "touchmemorystate.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

// Runs with the touch-memory library loaded: a broker from version 5 offers all three password
// types, an older one the keyboard password only.

namespace {

using Kind = ServerAuthSamples::Kind;

// The server id in this text has to match the one makeDialog() sets, or getters() would count no
// lines.
const char *const TrimmedLine = "Server srv-1 : User login was trimmed";
// Expected only for types outside 0 to 2. A valid type that the broker's version does not offer
// falls back without this line.
const char *const InvalidTypeLine =
    "ServerConnectionDialog::setPassType : password type is invalid";

// Searches by object name and type together, at any depth, and gives null when either does not
// match. form() checks many of the names first; other tests use the pointer directly, so a renamed
// widget would crash them instead of failing a comparison.
template <class T> T *child(QWidget *dialog, const char *name)
{
    return dialog->findChild<T *>(QLatin1String(name));
}

// The dialog as the login task fills it, in the task's order.
ServerConnectionDialog *makeDialog(Kind kind, const QString &login = QString(),
                                   const QString &password = QString(), int passType = 0,
                                   const QString &version = QStringLiteral("7.0"))
{
    // Has no parent, so the caller owns it. The tests store it in the member QPointer, which
    // cleanup() deletes.
    auto *dialog = new ServerConnectionDialog(nullptr);
    dialog->setShowError(false);
    dialog->setHost(QStringLiteral("127.0.0.1:8443"));
    dialog->setAuths(ServerAuthSamples::all(), ServerAuthSamples::name(kind));
    // Has to come before setPassType(), because the version decides which types can be selected.
    // With "4.0" a request for type 2 ends as type 0.
    dialog->setServerVersion(version);
    dialog->setServerId(QStringLiteral("srv-1"));
    dialog->setLogin(login);
    dialog->setPassword(password);
    dialog->setPassType(passType);
    // An empty text keeps the error line hidden, so together with setShowError(false) the dialog
    // starts at its smallest height. errorsGrowTheDialog() measures from there.
    dialog->setErrorInfo(TranslatableText());
    return dialog;
}

QPushButton *okButton(QWidget *dialog)
{
    return child<QPushButton>(dialog, "okButton");
}

// QImage comparison also looks at the pixel format. Bringing both sides to ARGB32 leaves only size
// and pixels to differ.
QImage imageOf(const QPixmap &pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// Renders the expected picture straight from the theme's resources. Callers pass the size of the
// pixmap the label really shows, since images of different sizes never compare equal.
QImage themePicture(const QString &theme, const QString &name, const QSize &size)
{
    return imageOf(QIcon(QStringLiteral(":/theme/%1/images/%2").arg(theme, name)).pixmap(size));
}

// The kinds for which OK depends on the login and password fields. No selection and the two
// invalid kinds are left out because OK stays disabled for them whatever is typed.
bool isTyped(Kind kind)
{
    return kind == Kind::Password || kind == Kind::OtpSingleStep || kind == Kind::OtpMultiStep;
}

} // namespace

// Holds one dialog at a time. Qt Test finds the private slots by name, so a new test needs only a
// slot here and, if it is table-driven, a second slot with the same name plus _data.
class TestServerConnectionDialog : public QObject
{
    Q_OBJECT

private slots:
    // Called once before the tests. If a check in it fails, no test function is run.
    void initTestCase();
    // Called before a test function, and again before each further data row of it.
    void init();
    // Called after a test or row even when a check has failed and returned early, so tests need no
    // clean-up of their own on the failure path.
    void cleanup();

    void form();
    void texts_data();
    void texts();
    void okRuleAndFocus_data();
    void okRuleAndFocus();
    void widgetStates_data();
    void widgetStates();
    void pictureFollowsThemeUntilForgotten();
    void setAuthsFreshModel();
    void setAuthsNameMatch_data();
    void setAuthsNameMatch();
    void setPassType_data();
    void setPassType();
    void passTypeListFollowsVersion();
    void touchMemoryOnlyDisablesPassword();
    void getters_data();
    void getters();
    void languageChangeKeepsPassType();
    void addressRulesAfterEachRestyle();
    void errorsGrowTheDialog();
    void okAndCancel_data();
    void okAndCancel();

private:
    // A guarded pointer, because the dialog may delete itself on close. It then turns null and
    // cleanup() has nothing left to delete.
    QPointer<ServerConnectionDialog> dialog;
};

void TestServerConnectionDialog::initTestCase()
{
    QString error;
    // FAKE_WINNET_V2 has to be defined by the build as a string literal, as QStringLiteral accepts
    // nothing else. The password types offered in the tests below depend on this call succeeding.
    QVERIFY2(TouchMemoryState::useLibrary(QStringLiteral(FAKE_WINNET_V2), &error),
             qPrintable(error));
    Localization *localization = Localization::getInstance();
    localization->init();
    // Both languages are registered before init() loads one. The files are Qt resources, so they
    // have to be linked into the test program.
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
}

void TestServerConnectionDialog::init()
{
    // Needed because texts() and widgetStates() can leave Russian active, and the English texts
    // expected elsewhere would then fail.
    QVERIFY(Localization::getInstance()->load("en"));
    // addressRulesAfterEachRestyle() ends with the dark theme, while widgetStates() compares its
    // pictures with the light one.
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
}

void TestServerConnectionDialog::cleanup()
{
    delete dialog.data();
}

void TestServerConnectionDialog::form()
{
    // Uses the bare constructor, not makeDialog(), so the checks see the form before any setter
    // has run.
    dialog = new ServerConnectionDialog(nullptr);
    QCOMPARE(dialog->objectName(), QStringLiteral("ServerConnectionDialog"));
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    // Equal minimum, maximum and current width mean that the width is fixed. Only the height may
    // change later.
    QCOMPARE(dialog->width(), 440);
    QCOMPARE(dialog->minimumWidth(), 440);
    QCOMPARE(dialog->maximumWidth(), 440);

    QWidget *content = child<QWidget>(dialog, "content");
    QVERIFY(content);
    const char *const insideContent[] = {
        "addressSpacer",       "addressLabel",   "addressEdit",      "errorLabel",
        "errorInfo",           "authSpacer",     "authLabel",        "authCombobox",
        "loginSpacer",         "loginLabel",     "loginEdit",        "passTypeLabel",
        "passTypeCombobox",    "passwordSpacer", "passwordLabel",    "passwordEdit",
        "OTPLabelPlaceholder", "OTPSpacer",      "OTPLabel",         "OTPEdit",
        "noNeedCredImage",     "buttonBox",      "credStackedWidget"};
    for (const char *name : insideContent) {
        QWidget *widget = child<QWidget>(dialog, name);
        QVERIFY2(widget, name);
        // Being a child of the dialog is not enough: a widget placed beside the content area would
        // be found by name and still fail here.
        QVERIFY2(content->isAncestorOf(widget), name);
    }
    for (const char *layout : {"gridLayout_7", "gridLayout_6", "gridLayout", "gridLayout_3",
                               "gridLayout_4", "passTypeLayout", "horizontalLayout_3",
                               "gridLayout_5", "gridLayout_2", "horizontalLayout"})
        QVERIFY2(dialog->findChild<QLayout *>(QLatin1String(layout)), layout);

    auto *address = child<QLineEdit>(dialog, "addressEdit");
    QVERIFY(address->isReadOnly());
    QCOMPARE(address->focusPolicy(), Qt::NoFocus);
    // This dynamic property is what the [NoHover=true] style rule selects on. Without it the rule
    // checked in addressRulesAfterEachRestyle() would match no widget.
    QCOMPARE(address->property("NoHover").toBool(), true);
    QCOMPARE(child<QLabel>(dialog, "errorLabel")->property("warning").toBool(), true);
    QCOMPARE(child<QLabel>(dialog, "errorInfo")->property("warning").toBool(), true);
    // isHidden() is used because isVisible() is false for any child of a dialog that is not shown.
    // isHidden() tells whether the widget itself was hidden.
    QVERIFY(child<QLabel>(dialog, "errorLabel")->isHidden());
    QVERIFY(child<QLabel>(dialog, "errorInfo")->isHidden());
    QCOMPARE(child<QLineEdit>(dialog, "OTPEdit")->width(), 112);

    // The page numbers are fixed here by name, so that later tests can use 0 for the typed login
    // and 1 for the picture.
    auto *stack = child<QStackedWidget>(dialog, "credStackedWidget");
    QCOMPARE(stack->count(), 2);
    QCOMPARE(stack->widget(0)->objectName(), QStringLiteral("regularLoginPage"));
    QCOMPARE(stack->widget(1)->objectName(), QStringLiteral("imagePage"));
    QCOMPARE(stack->currentIndex(), 0);

    // both secrets are password fields with an eye
    for (const char *name : {"passwordEdit", "OTPEdit"}) {
        auto *edit = child<QLineEdit>(dialog, name);
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QVERIFY2(edit->findChild<QToolButton *>(QStringLiteral("showPassword")), name);
    }

    // tab order: each field's next focus stop is the following one
    const QList<QWidget *> order = {
        child<QWidget>(dialog, "authCombobox"), child<QWidget>(dialog, "loginEdit"),
        child<QWidget>(dialog, "passTypeCombobox"), child<QWidget>(dialog, "passwordEdit")};
    // Compares neighbours only: four fields give three pairs, for example authCombobox followed by
    // loginEdit.
    for (int i = 0; i + 1 < order.size(); ++i) {
        QWidget *next = order.at(i)->nextInFocusChain();
        // The focus chain also holds labels and other widgets that Tab skips. They are stepped
        // over until one accepts Tab, so adding a label between two fields does not break the
        // test.
        while (next && !(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        QCOMPARE(next, order.at(i + 1));
    }
}

void TestServerConnectionDialog::texts_data()
{
    QTest::addColumn<QString>("language");
    // One list per language, in the order in which texts() collects the shown strings. A new text
    // has to be added at the same position in both rows and in that function.
    QTest::addColumn<QStringList>("expected");
    // title, address, auth, login, pass type, password, OTP, error, OK, Cancel
    QTest::newRow("en") << "en" << QStringList{"Server Authentication",
                                               "Address",
                                               "Authentication",
                                               "Login",
                                               "Password Type",
                                               "Password",
                                               "OTP",
                                               "Authentication error!",
                                               "OK",
                                               "Cancel"};
    QTest::newRow("ru") << "ru"
                        << QStringList{QStringLiteral("Аутентификация на сервере"),
                                       QStringLiteral("Адрес"),
                                       QStringLiteral("Аутентификация"),
                                       QStringLiteral("Логин"),
                                       QStringLiteral("Тип пароля"),
                                       QStringLiteral("Пароль"),
                                       QStringLiteral("Код OTP"),
                                       QStringLiteral("Ошибка аутентификации!"),
                                       QStringLiteral("ОК"),
                                       QStringLiteral("Отмена")};
}

void TestServerConnectionDialog::texts()
{
    QFETCH(QString, language);
    QFETCH(QStringList, expected);

    dialog = makeDialog(Kind::Password);
    // Loaded after the dialog exists, so the Russian row passes only if an open dialog translates
    // itself again. Loading before makeDialog() would test just the constructor.
    QVERIFY(Localization::getInstance()->load(language));
    // The error label is hidden at this point, but its text has to follow the language all the
    // same.
    const QStringList shown = {dialog->windowTitle(),
                               child<QLabel>(dialog, "addressLabel")->text(),
                               child<QLabel>(dialog, "authLabel")->text(),
                               child<QLabel>(dialog, "loginLabel")->text(),
                               child<QLabel>(dialog, "passTypeLabel")->text(),
                               child<QLabel>(dialog, "passwordLabel")->text(),
                               child<QLabel>(dialog, "OTPLabel")->text(),
                               child<QLabel>(dialog, "errorLabel")->text(),
                               okButton(dialog)->text(),
                               child<QPushButton>(dialog, "cancelButton")->text()};
    QCOMPARE(shown, expected);
}

// Builds every combination of 9 kinds, 3 logins, 2 passwords, 2 password types and 2 codes, which
// makes 216 rows. The expected OK state and focus are worked out here by a second, simple version
// of the rules, so a change of the dialog's rules has to be repeated here.
void TestServerConnectionDialog::okRuleAndFocus_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("passType");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("okEnabled");
    QTest::addColumn<QString>("focus");

    const struct
    {
        Kind kind;
        const char *name;
    } kinds[] = {
        {Kind::None, "none"},
        {Kind::Password, "password"},
        {Kind::OtpSingleStep, "single-step code"},
        {Kind::OtpMultiStep, "multi-step code"},
        {Kind::Web, "web"},
        {Kind::Kerberos, "Kerberos"},
        {Kind::Smartcard, "smart card"},
        {Kind::InvalidWeb, "invalid web"},
        {Kind::InvalidSmartcard, "invalid smart card"},
    };
    // An empty login, one of blanks only and a real one. The first two have to behave alike,
    // because the login counts only after trimming.
    const QStringList logins = {QString(), QStringLiteral("   "), QStringLiteral("alice")};
    const QStringList passwords = {QString(), QStringLiteral(" p ")};
    const QStringList codes = {QString(), QStringLiteral("123")};

    for (const auto &entry : kinds) {
        for (const QString &login : logins) {
            for (const QString &password : passwords) {
                for (int passType : {0, 1}) {
                    for (const QString &code : codes) {
                        const Kind kind = entry.kind;
                        const bool loginGiven = !login.trimmed().isEmpty();
                        // The password is not trimmed: blanks are part of it. Type 1 takes it from
                        // the key alone, so an empty field is then no obstacle.
                        const bool passwordGiven = !password.isEmpty() || passType == 1;
                        bool ok = false;
                        // These three kinds need nothing typed, so OK is enabled even with an
                        // empty login. None and the invalid kinds match neither branch and keep
                        // false.
                        if (kind == Kind::Web || kind == Kind::Kerberos || kind == Kind::Smartcard)
                            ok = true;
                        else if (isTyped(kind))
                            ok = loginGiven && passwordGiven
                                 && (kind != Kind::OtpSingleStep || !code.isEmpty());

                        // the field the focus rule picks, after the password was set
                        QString focus = QStringLiteral("passwordEdit");
                        // The order of the branches is the priority: a missing authenticator
                        // first, then the login, then the code, then the password. For a
                        // single-step code with login "alice" and password " p " the result is
                        // OTPEdit; with an empty login it is loginEdit, whatever the password.
                        if (kind == Kind::None)
                            focus = QStringLiteral("authCombobox");
                        else if (!loginGiven)
                            focus = QStringLiteral("loginEdit");
                        else if (kind == Kind::OtpSingleStep && !password.isEmpty())
                            focus = QStringLiteral("OTPEdit");
                        // An invalid web authenticator disables the same fields as a valid one, so
                        // both expect no focus at all.
                        const bool web = kind == Kind::Web || kind == Kind::InvalidWeb;
                        // the disabled fields of a web login never take it
                        if (web && focus != QLatin1String("authCombobox"))
                            focus.clear();
                        // the key alone: the password field loses the focus to the next stop
                        if (!web && focus == QLatin1String("passwordEdit") && passType == 1) {
                            // Example with login "alice", an empty password and type 1: a
                            // single-step code moves on to OTPEdit, a plain password to okButton.
                            // An invalid smart card keeps OK disabled, so cancelButton is the next
                            // stop.
                            if (kind == Kind::OtpSingleStep)
                                focus = QStringLiteral("OTPEdit");
                            else
                                focus = ok ? QStringLiteral("okButton")
                                           : QStringLiteral("cancelButton");
                        }

                        // The quotes in the row name keep the empty login and the one of three
                        // blanks apart in the test report.
                        QTest::addRow("%s, login '%s', password '%s', type %d, code '%s'",
                                      entry.name, qPrintable(login), qPrintable(password), passType,
                                      qPrintable(code))
                            << int(kind) << login << password << passType << code << ok << focus;
                    }
                }
            }
        }
    }
}

void TestServerConnectionDialog::okRuleAndFocus()
{
    QFETCH(int, kind);
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(int, passType);
    QFETCH(QString, code);
    QFETCH(bool, okEnabled);
    QFETCH(QString, focus);

    dialog = makeDialog(Kind(kind), login, password, passType);
    // Confirms that the type was accepted. Had it fallen back to 0, the rows for type 1 would be
    // testing the wrong case.
    QCOMPARE(dialog->getPassType(), passType);
    // the code is typed into the open dialog; the hidden field of other kinds gets it as well
    child<QLineEdit>(dialog, "OTPEdit")->setText(code);

    // Read after the code was set, so the rule has to be applied again on that edit. A single-step
    // login with "alice" and " p " is refused with an empty code and accepted with "123".
    QCOMPARE(okButton(dialog)->isEnabled(), okEnabled);

    // The dialog is never shown here, so no widget has the real keyboard focus. focusWidget()
    // still names the child that would receive it, and null becomes an empty name to match the web
    // rows.
    QWidget *focused = dialog->focusWidget();
    QCOMPARE(focused ? focused->objectName() : QString(), focus);
}

void TestServerConnectionDialog::widgetStates_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("picture");
    // Tells whether the login, type and password widgets are enabled, independently of the page.
    // Kerberos shows page 1 and leaves them enabled; web stays on page 0 and disables them.
    QTest::addColumn<bool>("typedFields");
    QTest::addColumn<bool>("otpShown");
    QTest::addColumn<bool>("warning");
    QTest::addColumn<QString>("authText");
    QTest::addColumn<QString>("loginText");
    QTest::addColumn<QString>("passwordText");

    const QString authentication = QStringLiteral("Authentication");
    const QString wrong = QStringLiteral("Wrong authenticator received");
    const QString login = QStringLiteral("Login");
    const QString password = QStringLiteral("Password");
    const QString webLogin = QStringLiteral("Login (not used for this authentication)");
    const QString webPassword = QStringLiteral("Password (not used for this authentication)");

    QTest::newRow("none") << int(Kind::None) << 0 << "" << true << false << false << authentication
                          << login << password;
    QTest::newRow("password") << int(Kind::Password) << 0 << "" << true << false << false
                              << authentication << login << password;
    QTest::newRow("single-step code") << int(Kind::OtpSingleStep) << 0 << "" << true << true
                                      << false << authentication << login << password;
    QTest::newRow("multi-step code") << int(Kind::OtpMultiStep) << 0 << "" << true << false << false
                                     << authentication << login << password;
    QTest::newRow("web") << int(Kind::Web) << 0 << "" << false << false << false << authentication
                         << webLogin << webPassword;
    QTest::newRow("Kerberos") << int(Kind::Kerberos) << 1 << "kerberos.svg" << true << false
                              << false << authentication << login << password;
    QTest::newRow("smart card") << int(Kind::Smartcard) << 1 << "smartcard.svg" << true << false
                                << false << authentication << login << password;
    // A sample that is both kinds at once. It fixes the priority, so swapping the order of the two
    // picture checks in the dialog would fail this row.
    QTest::newRow("smart card wins over Kerberos")
        << int(Kind::SmartcardKerberos) << 1 << "smartcard.svg" << true << false << false
        << authentication << login << password;
    // Two effects meet here: the warning replaces the text of the authentication label, while the
    // login and password labels still carry the web wording.
    QTest::newRow("invalid web") << int(Kind::InvalidWeb) << 0 << "" << false << false << true
                                 << wrong << webLogin << webPassword;
    QTest::newRow("invalid smart card") << int(Kind::InvalidSmartcard) << 1 << "smartcard.svg"
                                        << true << false << true << wrong << login << password;
}

void TestServerConnectionDialog::widgetStates()
{
    QFETCH(int, kind);
    QFETCH(int, page);
    QFETCH(QString, picture);
    QFETCH(bool, typedFields);
    QFETCH(bool, otpShown);
    QFETCH(bool, warning);
    QFETCH(QString, authText);
    QFETCH(QString, loginText);
    QFETCH(QString, passwordText);

    // Login and password are filled in for all rows, so differences between the rows come from the
    // authenticator alone.
    dialog = makeDialog(Kind(kind), QStringLiteral("alice"), QStringLiteral("secret"));
    QCOMPARE(child<QStackedWidget>(dialog, "credStackedWidget")->currentIndex(), page);
    for (const char *name : {"loginLabel", "loginEdit", "passTypeLabel", "passTypeCombobox",
                             "passwordLabel", "passwordEdit"})
        QVERIFY2(child<QWidget>(dialog, name)->isEnabled() == typedFields, name);
    // The code field and its placeholder label have to appear and vanish together.
    QCOMPARE(!child<QWidget>(dialog, "OTPEdit")->isHidden(), otpShown);
    QCOMPARE(!child<QWidget>(dialog, "OTPLabelPlaceholder")->isHidden(), otpShown);
    auto *authLabel = child<QLabel>(dialog, "authLabel");
    QCOMPARE(authLabel->property("warning").toBool(), warning);
    QCOMPARE(authLabel->text(), authText);
    QCOMPARE(child<QLabel>(dialog, "loginLabel")->text(), loginText);
    QCOMPARE(child<QLabel>(dialog, "passwordLabel")->text(), passwordText);

    // The label is read whichever page is current. For kinds without a picture it has to be empty,
    // not just out of sight on page 1.
    auto *image = child<QLabel>(dialog, "noNeedCredImage");
    const QPixmap shown = image->pixmap(Qt::ReturnByValue);
    if (picture.isEmpty()) {
        QVERIFY(shown.isNull());
    } else {
        QVERIFY(!shown.isNull());
        // covers 128 x 128, whatever the label's shape
        QVERIFY(shown.width() >= 128 || shown.height() >= 128);
        QCOMPARE(imageOf(shown), themePicture("light", picture, shown.size()));
    }

    // the combined web labels follow the language, their frame stays untranslated
    if (kind == int(Kind::Web)) {
        // The label is put together from a translated name and a translated remark, so both parts
        // have to be built again when the language changes.
        QVERIFY(Localization::getInstance()->load("ru"));
        QCOMPARE(child<QLabel>(dialog, "loginLabel")->text(),
                 QStringLiteral("Логин (не используется при этой аутентификации)"));
    }
}

void TestServerConnectionDialog::pictureFollowsThemeUntilForgotten()
{
    dialog = makeDialog(Kind::Kerberos);
    auto *image = child<QLabel>(dialog, "noNeedCredImage");
    // A copy of the pixels, so it still holds the light picture after the label has been redrawn
    // for the dark theme.
    const QImage light = imageOf(image->pixmap(Qt::ReturnByValue));
    QCOMPARE(light, themePicture("light", "kerberos.svg", light.size()));

    Styles::getInstance()->setCurrentStyle(QStringLiteral("dark"), true);
    const QImage dark = imageOf(image->pixmap(Qt::ReturnByValue));
    QCOMPARE(dark, themePicture("dark", "kerberos.svg", dark.size()));
    // Guards the test itself: if both themes had the same picture, the comparisons above would
    // pass without any redraw.
    QVERIFY(dark != light);

    // back to a password authenticator: page 0, and the picture is no longer drawn
    auto *auths = child<QComboBox>(dialog, "authCombobox");
    // Selects through the combo box as a user would, not through setAuths(), so the dialog has to
    // react to the change of selection.
    auths->setCurrentIndex(auths->findText(ServerAuthSamples::name(Kind::Password)));
    QCOMPARE(child<QStackedWidget>(dialog, "credStackedWidget")->currentIndex(), 0);
    // The theme changes once more because that is the moment a remembered picture would be drawn
    // again. An empty label afterwards shows that the dialog has dropped it.
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
    QVERIFY(image->pixmap(Qt::ReturnByValue).isNull());
}

void TestServerConnectionDialog::setAuthsFreshModel()
{
    dialog = makeDialog(Kind::Password);
    auto *auths = child<QComboBox>(dialog, "authCombobox");
    // Guards the first model, so the test can see when it is destroyed without owning it.
    QPointer<QAbstractItemModel> first = auths->model();
    QVERIFY(qobject_cast<QStandardItemModel *>(first.data()));
    QCOMPARE(auths->count(), ServerAuthSamples::all().size());

    for (int row = 0; row < auths->count(); ++row) {
        const ServerAuth expected = ServerAuthSamples::all().at(row);
        QCOMPARE(auths->itemText(row), expected.getName());
        // The item carries the name under UserRole + 1 and the whole ServerAuth under UserRole +
        // 2. Both have to agree with the sample at the same row, which also fixes the order of the
        // list.
        QCOMPARE(auths->itemData(row, Qt::UserRole + 1).toString(), expected.getName());
        QCOMPARE(auths->itemData(row, Qt::UserRole + 2).value<ServerAuth>(), expected);
    }
    QAbstractItemView *view = auths->view();
    QVERIFY(view->minimumWidth() >= view->sizeHintForColumn(0));

    const ServerAuth only = ServerAuthSamples::make(Kind::Kerberos);
    dialog->setAuths({only}, only.getName());
    // No event loop runs between the call and this check, so the old model has to be gone when
    // setAuths() returns. A deleteLater() would still be pending and fail here.
    QVERIFY(first.isNull());
    QVERIFY(qobject_cast<QStandardItemModel *>(auths->model()));
    QCOMPARE(auths->count(), 1);
    QCOMPARE(dialog->getAuth(), only.getName());

    // an empty list: no item, and a popup that is still at least one pixel wide
    dialog->setAuths({}, QString());
    QCOMPARE(auths->count(), 0);
    QVERIFY(view->minimumWidth() >= 1);
    QVERIFY(dialog->getAuth().isEmpty());
    // Without an item there is no current authenticator, and so nothing that OK could confirm.
    QVERIFY(!okButton(dialog)->isEnabled());
}

void TestServerConnectionDialog::setAuthsNameMatch_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("current");
    // The expected row is the enum value less one. This holds only while ServerAuthSamples::all()
    // lists the kinds in enum order, starting with the one whose value is 1.
    QTest::newRow("exact") << ServerAuthSamples::name(Kind::Kerberos) << int(Kind::Kerberos) - 1;
    // Names are compared exactly: another case, an extra blank or an unknown name selects nothing,
    // which the combo box reports as -1.
    QTest::newRow("other case") << ServerAuthSamples::name(Kind::Kerberos).toUpper() << -1;
    QTest::newRow("unknown") << "Nobody's authenticator" << -1;
    QTest::newRow("with a blank") << ServerAuthSamples::name(Kind::Kerberos) + " " << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestServerConnectionDialog::setAuthsNameMatch()
{
    QFETCH(QString, name);
    QFETCH(int, current);

    dialog = new ServerConnectionDialog(nullptr);
    // Login and password are set before the list, unlike in makeDialog(). With both given, a
    // disabled OK can only come from the missing selection.
    dialog->setLogin(QStringLiteral("alice"));
    dialog->setPassword(QStringLiteral("secret"));
    dialog->setAuths(ServerAuthSamples::all(), name);
    auto *auths = child<QComboBox>(dialog, "authCombobox");
    QCOMPARE(auths->currentIndex(), current);
    if (current < 0) {
        QVERIFY(dialog->getAuth().isEmpty());
        QVERIFY(!okButton(dialog)->isEnabled());
        QCOMPARE(dialog->focusWidget(), auths);
    } else {
        QCOMPARE(dialog->getAuth(), name);
        QVERIFY(okButton(dialog)->isEnabled());
    }
}

// Two rules are combined. A type outside 0 to 2 selects 0 and logs an error; a valid type that an
// old broker does not offer selects 0 without logging. So version "4.0" with type 2 is quiet, and
// with type 5 it is not.
void TestServerConnectionDialog::setPassType_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("errorLogged");

    QTest::newRow("keyboard") << "7.0" << 0 << 0 << false;
    QTest::newRow("key only") << "7.0" << 1 << 1 << false;
    QTest::newRow("key and typed") << "7.0" << 2 << 2 << false;
    QTest::newRow("undefined") << "7.0" << 3 << 0 << true;
    QTest::newRow("five") << "7.0" << 5 << 0 << true;
    QTest::newRow("negative") << "7.0" << -1 << 0 << true;
    QTest::newRow("old broker, key only") << "4.0" << 1 << 0 << false;
    QTest::newRow("old broker, key and typed") << "4.0" << 2 << 0 << false;
    QTest::newRow("old broker, five") << "4.0" << 5 << 0 << true;
}

void TestServerConnectionDialog::setPassType()
{
    QFETCH(QString, version);
    QFETCH(int, type);
    QFETCH(int, selected);
    QFETCH(bool, errorLogged);

    // Has to exist before the dialog is filled, so that lines written by makeDialog() are counted
    // as well.
    LogCapture log;
    QVERIFY(log.isValid());
    // Starts from type 2, so that falling back is visible. In the row "five" the selection has to
    // move from 2 to 0; a dialog that merely ignored the bad value would stay at 2.
    dialog = makeDialog(Kind::Password, QStringLiteral("alice"), QString(), 2, version);
    dialog->setPassType(type);
    QCOMPARE(dialog->getPassType(), selected);
    // makeDialog already asked for type 2, which is valid
    QCOMPARE(log.linesContaining(InvalidTypeLine).size(), errorLogged ? 1 : 0);
}

void TestServerConnectionDialog::passTypeListFollowsVersion()
{
    dialog = makeDialog(Kind::Password, QStringLiteral("alice"), QString(), 2);
    auto *types = child<QComboBox>(dialog, "passTypeCombobox");
    QCOMPARE(types->count(), 3);
    QCOMPARE(types->itemText(0), QStringLiteral("Keyboard Password"));
    QCOMPARE(types->itemText(1), QStringLiteral("Touch Memory Password"));
    QCOMPARE(types->itemText(2), QStringLiteral("Touch Memory Password (Combo)"));
    QCOMPARE(dialog->getServerVersion(), QStringLiteral("7.0"));

    // Type 2 is selected at this point and is no longer offered. The list shrinks from three items
    // to one, and the selection has to land on 0 instead of staying out of range.
    dialog->setServerVersion(QStringLiteral("4.0"));
    QCOMPARE(types->count(), 1);
    QCOMPARE(dialog->getPassType(), 0);
    QCOMPARE(dialog->getServerVersion(), QStringLiteral("4.0"));
}

void TestServerConnectionDialog::touchMemoryOnlyDisablesPassword()
{
    dialog = makeDialog(Kind::Password, QStringLiteral("alice"), QString(), 1);
    auto *password = child<QLineEdit>(dialog, "passwordEdit");
    QVERIFY(!password->isEnabled());
    QVERIFY(okButton(dialog)->isEnabled());

    // With type 2 the key and a typed part are both needed. The field is usable again, and while
    // it is empty OK has to go back to disabled.
    dialog->setPassType(2);
    QVERIFY(password->isEnabled());
    QVERIFY(!okButton(dialog)->isEnabled());
    password->setText(QStringLiteral("x"));
    QVERIFY(okButton(dialog)->isEnabled());

    // the login alone still has to be there
    dialog->setPassType(1);
    // The password field still holds "x" and type 1 would not need it anyway, so only the blank
    // login can disable OK.
    child<QLineEdit>(dialog, "loginEdit")->setText(QStringLiteral("  "));
    QVERIFY(!okButton(dialog)->isEnabled());
}

// Fixes what is trimmed: the login and the code are, the password is not. So "  p w  " comes back
// unchanged, while " 123 " becomes "123". The code is returned for the single-step kind alone,
// even though the field is filled in for all rows.
void TestServerConnectionDialog::getters_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expectedLogin");
    QTest::addColumn<bool>("trimLogged");
    QTest::addColumn<QString>("expectedCode");

    QTest::newRow("blanks around everything") << int(Kind::OtpSingleStep) << "  alice \t"
                                              << "  p w  "
                                              << " 123 "
                                              << "alice" << true << "123";
    QTest::newRow("nothing to trim") << int(Kind::OtpSingleStep) << "alice"
                                     << "pw"
                                     << "123"
                                     << "alice" << false << "123";
    QTest::newRow("multi-step code stays out") << int(Kind::OtpMultiStep) << "alice"
                                               << " pw "
                                               << "123"
                                               << "alice" << false << "";
    QTest::newRow("no code for a plain password") << int(Kind::Password) << " alice"
                                                  << "pw"
                                                  << "123"
                                                  << "alice" << true << "";
    QTest::newRow("no code for Kerberos") << int(Kind::Kerberos) << "alice"
                                          << "pw"
                                          << "123"
                                          << "alice" << false << "";
}

void TestServerConnectionDialog::getters()
{
    QFETCH(int, kind);
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, code);
    QFETCH(QString, expectedLogin);
    QFETCH(bool, trimLogged);
    QFETCH(QString, expectedCode);

    LogCapture log;
    QVERIFY(log.isValid());
    dialog = makeDialog(Kind(kind), login, password);
    child<QLineEdit>(dialog, "OTPEdit")->setText(code);

    QCOMPARE(dialog->getLogin(), expectedLogin);
    // Counted after one call of getLogin(). Blanks around the login give exactly one line, a clean
    // login none.
    QCOMPARE(log.linesContaining(TrimmedLine).size(), trimLogged ? 1 : 0);
    QCOMPARE(dialog->getPassword(), password);
    QCOMPARE(dialog->getOTP(), expectedCode);
    QCOMPARE(dialog->getAuth(), ServerAuthSamples::name(Kind(kind)));
    QCOMPARE(dialog->getHost(), QStringLiteral("127.0.0.1:8443"));
    QCOMPARE(dialog->getServerId(), QStringLiteral("srv-1"));
    // The log may say that a login was trimmed, but not which one. A new row needs a login that is
    // not blank, because an empty search text is found in any log.
    QVERIFY(!log.contents().contains(login.trimmed().toUtf8()));
}

void TestServerConnectionDialog::languageChangeKeepsPassType()
{
    dialog = makeDialog(Kind::Password, QStringLiteral("alice"), QString(), 2);
    auto *types = child<QComboBox>(dialog, "passTypeCombobox");
    // Created after the dialog was filled, so it counts only changes caused by the new language.
    // Code that listens to this signal must not take a translation for a choice by the user.
    QSignalSpy changes(types, QOverload<int>::of(&QComboBox::currentIndexChanged));

    QVERIFY(Localization::getInstance()->load("ru"));
    QCOMPARE(types->count(), 3);
    QCOMPARE(types->currentIndex(), 2);
    QCOMPARE(types->itemText(0), QStringLiteral("Пароль с клавиатуры"));
    QCOMPARE(types->itemText(2), QStringLiteral("Пароль из Touch Memory (комбинированный)"));
    QCOMPARE(changes.size(), 0);

    QVERIFY(Localization::getInstance()->load("en"));
    QCOMPARE(types->currentIndex(), 2);
    QCOMPARE(types->itemText(2), QStringLiteral("Touch Memory Password (Combo)"));
}

void TestServerConnectionDialog::addressRulesAfterEachRestyle()
{
    dialog = makeDialog(Kind::Password);
    auto *address = child<QLineEdit>(dialog, "addressEdit");
    // Starting from light, each step is a real change of theme. Returning to dark shows that the
    // rules are not piled up from one change to the next.
    for (const QString theme : {"dark", "light", "dark"}) {
        Styles::getInstance()->setCurrentStyle(theme, true);
        // Fetched again after each change, since the expected colours have to come from the theme
        // now in force.
        Style *style = Styles::getInstance()->getCurrentStyle();
        const QString sheet = address->styleSheet();
        const QString rules[] = {
            style->fill(QStringLiteral("QLineEdit { background-color: {C_Background}; }")),
            style->fill(QStringLiteral("QLineEdit { border-color: {C_Foreground_Disabled}; }")),
            style->fill(QStringLiteral(
                "QLineEdit[NoHover=true]:hover { border-color: {C_Foreground_Disabled}; }")),
        };
        for (const QString &rule : rules)
            QVERIFY2(sheet.count(rule) == 1, qPrintable(theme + ": " + rule));
        // after the class sheet, so that they win
        QVERIFY(sheet.startsWith(style->getQLineEdit()));
        QVERIFY(sheet.endsWith(rules[2]));
    }
}

void TestServerConnectionDialog::errorsGrowTheDialog()
{
    dialog = makeDialog(Kind::Password);
    auto *errorInfo = child<QLabel>(dialog, "errorInfo");
    // The height without any error is the base for the comparisons below. As with the width, equal
    // limits mean that the user cannot resize the dialog.
    const int plain = dialog->height();
    QCOMPARE(dialog->minimumHeight(), plain);
    QCOMPARE(dialog->maximumHeight(), plain);

    dialog->setErrorInfo(TranslatableText::noTr(
        QStringLiteral("The broker refused the password.\nThree attempts are left.")));
    QVERIFY(!errorInfo->isHidden());
    // Read directly after the setter, with no event loop in between, so the dialog has to adjust
    // its height within the call.
    const int withInfo = dialog->height();
    QVERIFY2(withInfo > plain, qPrintable(QString("%1 > %2").arg(withInfo).arg(plain)));

    dialog->setShowError(true);
    QVERIFY(!child<QLabel>(dialog, "errorLabel")->isHidden());
    // Compared with the previous height and not with the first one, so the second message has to
    // add room of its own.
    QVERIFY(dialog->height() > withInfo);

    dialog->setShowError(false);
    dialog->setErrorInfo(TranslatableText());
    QVERIFY(errorInfo->isHidden());
    // The fixed height has to shrink again to the exact starting value, otherwise the dialog would
    // keep growing from one failed login to the next.
    QCOMPARE(dialog->height(), plain);
    QCOMPARE(dialog->width(), 440);
}

void TestServerConnectionDialog::okAndCancel_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    QTest::newRow("OK") << "okButton" << int(QDialog::Accepted);
    QTest::newRow("Cancel") << "cancelButton" << int(QDialog::Rejected);
}

void TestServerConnectionDialog::okAndCancel()
{
    QFETCH(QString, button);
    QFETCH(int, result);

    // A complete login, so that OK is enabled. A click on a disabled button would do nothing, and
    // no finished signal would arrive.
    dialog = makeDialog(Kind::Password, QStringLiteral("alice"), QStringLiteral("pw"));
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    dialog->openOrShow();
    // The temporary behind qPrintable() lives until the end of the whole statement, so the name is
    // still valid while the button is searched for.
    QTest::mouseClick(child<QPushButton>(dialog, qPrintable(button)), Qt::LeftButton);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toInt(), result);
    // The dialog deletes itself through a deferred event, which normally waits for the event loop.
    // No loop runs here, so the event is delivered by hand; without this line the pointer would
    // not be null yet.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(dialog.isNull());
}

// Provides main() with the application object that widgets need. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestServerConnectionDialog)
#include "tst_serverconnectiondialog.moc"
