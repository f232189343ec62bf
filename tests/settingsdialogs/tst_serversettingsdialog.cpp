/*
 * Drives the settings dialog through its child widgets and checks what reaches the live server,
 * the settings file and the keyring. For each test row init() sets up a new settings file, a log
 * capture and a broker profile with a permissive policy, and cleanup() takes them down again. A
 * typical test scripts the broker's replies, adds a server with addServer(), shows the dialog with
 * open(), waits in waitForProbe(), then edits widgets and presses OK or Cancel. Replies have to be
 * scripted before open(), because opening the dialog for a server starts the probe. The keyring
 * and the broker are shared by the whole run, so leftovers of one row must be cleared before the
 * next.
 */
#include "serversettingsdialog.h"

#include "blockingeditcontroller.h"
#include "brokerprofile.h"
#include "closedport.h"
#include "dialogdriver.h"
#include "keyringsession.h"
#include "localization.h"
#include "logcapture.h"
#include "messagebox.h"
#include "networkrequest.h"
#include "passtypewrapper.h"
#include "screenshot.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "servers.h"
#include "settings.h"
#include "settings_p.h"
#include "settingsfile.h"
#include "styles.h"
#include "testbroker.h"
#include "tooltipprobe.h"
#include "touchmemorystate.h"
#include "xvfbserver.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

// The settings dialog of one broker server against the loopback broker, a private keyring and a
// settings file of its own. Runs with the touch-memory library loaded, so that a broker of 7.0
// offers all three password types. The tests that stop the keyring come last: the process keeps
// its first session-bus connection, so the keyring cannot come back.

namespace {

// The plain case: no authMeta, so the dialog shows the login and password fields. Its name "corp"
// is also what addServer() stores, which makes this entry the selected one by default.
const QByteArray PasswordAuth =
    R"({"authId":1,"auth":"corp","authSmallName":"C","type":"Ldap","domain_name":"example"})";
// Choosing this entry disables the login and password fields, see authenticatorChoice(). Tests
// with two brokers give it to the second one, so the name in the box tells which broker has
// answered.
const QByteArray WebAuth =
    R"({"authId":2,"auth":"web","authSmallName":"W","type":"OIDCAuth","authMeta":{)"
    R"("webAuth":"http://127.0.0.1:9/login","redirectUri":"http://127.0.0.1:9/done"}})";
// The same type as PasswordAuth; the kerberos_support flag in authMeta is what swaps the login
// fields for a picture.
const QByteArray KerberosAuth =
    R"({"authId":3,"auth":"krb","authSmallName":"K","type":"Ldap","domain_name":"example",)"
    R"("authMeta":{"kerberos_support":true}})";
// Carries the Kerberos flag as well as the pkinit ones, so that a test can show which picture
// wins. Note that kerberos_support is a JSON boolean while pkinit_support is the string "true".
const QByteArray SmartcardAuth =
    R"({"authId":4,"auth":"card","authSmallName":"S","type":"Ldap","domain_name":"example",)"
    R"("authMeta":{"kerberos_support":true,"pkinit_support":"true",)"
    R"("pkinit_login":"https://127.0.0.1:8443/pkinit/login",)"
    R"("pkinit_finalize":"https://127.0.0.1:8443/pkinit/finalize",)"
    R"("pkinit_raw":"https://127.0.0.1:8443/pkinit/raw"}})";
// Names both keep flags, so policy() passes it through unchanged and it can also be handed to
// TestReply::json() directly.
const QByteArray KeepBoth = R"({"clientKeepUserPassword":true,"clientKeepUserLogin":true})";
// Distinctive text, so that a plain search of the log and the settings file is enough to tell
// whether a typed password ended up there.
const QString Canary = QStringLiteral("canary-pw-7f3a");

// The broker's client policy: the two keep flags are required, so they are added (allowing both)
// where `json` does not name them.
TestReply policy(const QByteArray &json)
{
    // The test is for the common beginning of both flag names. JSON that names one of them is sent
    // as it stands, so a caller that sets one flag has to spell out the other too.
    if (json.contains("clientKeepUser"))
        return TestReply::json(json);
    // Cuts off the outer braces: {"a":1} becomes "a":1, and {} becomes nothing. This needs compact
    // JSON with no white space or line break around the object.
    const QByteArray rest = json.mid(1, json.size() - 2);
    // The comma is added only when something follows; an empty rest would otherwise leave a
    // trailing comma, which is not valid JSON.
    return TestReply::json(R"({"clientKeepUserPassword":true,"clientKeepUserLogin":true)"
                           + (rest.isEmpty() ? QByteArray() : "," + rest) + "}");
}

// Joins ready-made JSON objects into an array in the given order. The order matters: the dialog
// falls back to the first entry when the stored name is not in the list.
QByteArray authList(const QList<QByteArray> &auths)
{
    QByteArray list = "[";
    // The text starts as "[", so a size of 1 means that nothing has been added yet and no comma is
    // due.
    for (const QByteArray &auth : auths)
        list += (list.size() > 1 ? "," : "") + auth;
    return list + "]";
}

// Searches the whole widget tree below the dialog by object name and type. The result is null when
// either does not match, and most callers use it unchecked, so renaming a widget in the form means
// changing the name here as well.
template <class T> T *child(QWidget *dialog, const char *name)
{
    return dialog->findChild<T *>(QLatin1String(name));
}

// The box doubles as the probe's status line: it shows the request text, then either the list of
// authenticators or an error with its "warning" property set.
QComboBox *authBox(QWidget *dialog)
{
    return child<QComboBox>(dialog, "authCombobox");
}

// "objectName.property" -> value, compared as text.
using Expectations = QMap<QString, QVariant>;

// Gathers every mismatch instead of stopping at the first, so one failed run shows the whole state
// of the form. An empty result means that all expectations hold.
QString check(QWidget *dialog, const Expectations &expected)
{
    QStringList failures;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        // A key has to contain a dot: "sbRefreshResSec.value" splits into the object name and the
        // property to read.
        const QStringList parts = it.key().split(QLatin1Char('.'));
        QObject *object = dialog->findChild<QObject *>(parts.at(0));
        // A missing object is reported like any other mismatch, and the remaining keys are still
        // checked.
        if (!object) {
            failures << parts.at(0) + QStringLiteral(" missing");
            continue;
        }
        QVariant actual;
        // The cast gives null for other classes, so ".count" may be used for combo boxes only.
        if (parts.at(1) == QLatin1String("count"))
            actual = qobject_cast<QComboBox *>(object)->count();
        else
            actual = object->property(parts.at(1).toLatin1().constData());
        // Comparing as text lets the tables write values in whatever type is handy: a property
        // holding the number 5 matches "5", and a boolean matches through "true" or "false".
        if (actual.toString() != it.value().toString()) {
            failures << QStringLiteral("%1: %2, expected %3")
                            .arg(it.key(), actual.toString(), it.value().toString());
        }
    }
    return failures.join(QStringLiteral("; "));
}

} // namespace

// The fixture. Qt Test creates one object for all tests, so the members below outlive a single row
// unless init() and cleanup() replace them.
class TestServerSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() once at the start, and init() and cleanup() around each data
    // row, not just around each test function.
    void initTestCase();
    void init();
    void cleanup();

    // Tests run in the order of declaration, and a slot ending in _data supplies the rows for the
    // slot named before it. A new test that needs the keyring belongs above the
    // passwordStoreStopped() pair.
    void form();
    void nullServer();
    void focusRule_data();
    void focusRule();
    void languageChange();
    void probeStates_data();
    void probeStates();
    void requestingDots();
    void retryClick();
    void addressChangeDuringProbe();
    void authenticatorChoice_data();
    void authenticatorChoice();
    void passTypeNotOffered();
    void locks_data();
    void locks();
    void attemptsRows();
    void addressLock();
    void forwardingAfterCancel();
    void brokerMarkupInToolTips_data();
    void brokerMarkupInToolTips();
    void brokerMarkupInProbeError_data();
    void brokerMarkupInProbeError();
    void probeClearsPassword_data();
    void probeClearsPassword();
    void addressChange_data();
    void addressChange();
    void unchangedHttpsAddressProbesAgain();
    void authenticatorKeptWithoutList_data();
    void authenticatorKeptWithoutList();
    void loginTrimmed();
    void passwordUnchanged();
    void roamingBits_data();
    void roamingBits();
    void roamingGroupFollowsEveryProbe_data();
    void roamingGroupFollowsEveryProbe();
    void commentLimit();
    void deleteServer();
    void liveServerGone();
    void passwordToStore();
    void secretCanary_data();
    void secretCanary();
    void passwordFileUnwritable_data();
    void passwordFileUnwritable();
    void screenshots_data();
    void screenshots();
    // the keyring is stopped from here on
    void passwordStoreStopped_data();
    void passwordStoreStopped();

private:
    // An empty url means the address of the current profile, so a test that swaps the profile has
    // to do so before adding the server.
    Server *addServer(bool keep = true, const QString &password = QString(),
                      const QUrl &url = QUrl());
    // Works on one dialog at a time: the new one takes the place of the old in the member, so a
    // test that opens a second dialog deletes the first before it.
    ServerSettingsDialog *open(Server *server, QWidget *parent = nullptr);
    bool waitForProbe();
    void clickOk();
    QString iniLine(Server *server, const QString &key) const;
    void answerSettings(const QByteArray &json);

    // Stopped for good by passwordStoreStopped(); tests declared before that one can count on it.
    KeyringSession keyring;
    // Keeps its port for the whole run; the routes and the recorded requests are cleared after
    // each row.
    TestBroker broker;
    // Owned per row. cleanup() drops it last, after everything that may still write settings.
    std::unique_ptr<SettingsFile> file;
    std::unique_ptr<LogCapture> log;
    // Owned by the fixture through a raw pointer. A test that needs another broker version deletes
    // it and assigns a new one, and cleanup() deletes whichever is current.
    BrokerProfile *profile = nullptr;
    // The dialog deletes itself on closing, so a plain pointer would dangle. Tests wait for this
    // one to become null to know that the dialog has really gone.
    QPointer<ServerSettingsDialog> dialog;
    // The time-out found at the start. It is a process-wide value that probeStates() lowers, so
    // cleanup() puts this one back.
    int transferTimeout = 0;
};

void TestServerSettingsDialog::initTestCase()
{
    // The process keeps the first session-bus connection it makes, so the private keyring has to
    // be up before any code that could open one.
    QVERIFY2(keyring.start(),
             qPrintable(QStringLiteral("gnome-keyring: ") + keyring.errorString()));
    QString error;
    // FAKE_WINNET_V2 is a macro set by the build. Tests that expect three entries in the password
    // type box depend on this library being accepted.
    QVERIFY2(TouchMemoryState::useLibrary(QStringLiteral(FAKE_WINNET_V2), &error),
             qPrintable(error));
    Localization *localization = Localization::getInstance();
    localization->init();
    // Both languages must be registered before load() is called with their codes in init() and in
    // the tests that switch to Russian.
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    transferTimeout = NetworkRequest::getGlobalTransferTimeout();
    // Settings::init() below should meet a private settings file rather than the user's own. This
    // first one serves just for that; init() replaces it before the first test.
    file.reset(new SettingsFile());
    QVERIFY(file->isValid());
    Settings::init();
}

void TestServerSettingsDialog::init()
{
    // The tests compare English texts, and a row that switched to Russian leaves that language
    // loaded.
    QVERIFY(Localization::getInstance()->load("en"));
    // authenticatorChoice() and the screenshots can leave the dark theme behind, so the theme is
    // set again for each row.
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
    // the old file goes first: its end points the user scope away from its folder
    file.reset();
    file.reset(new SettingsFile());
    QVERIFY(file->isValid());
    // Starts before any server is added, so that the searches for leaked passwords also cover what
    // is logged while one is being saved.
    log.reset(new LogCapture());
    QVERIFY(log->isValid());
    // The profile answers as a broker of 7.0; tests that need another version build their own.
    profile = new BrokerProfile(&broker, QStringLiteral("7.0"));
    profile->install();
    // Defaults that let a probe succeed without further scripting. A test that wants other answers
    // sets them again before it opens the dialog.
    answerSettings(KeepBoth);
    profile->answer(SelvarineRestApi::ServerAuths, TestReply::json(authList({PasswordAuth})));
}

// Undoes the row from the outside in: windows first, then servers, then the broker's routes, and
// the settings file last. It runs after a failed check too, so any of these may be in an
// unfinished state.
void TestServerSettingsDialog::cleanup()
{
    // Deleting is harmless when the dialog has closed itself already, because the pointer is null
    // then.
    delete dialog.data();
    // The server list is a process-wide singleton; without this the servers of one row would still
    // be there in the next.
    for (Server *server : Servers::getInstance()->getServers())
        Servers::getInstance()->removeServer(server);
    // A failed check leaves the test function at once, so a message box it was about to dismiss
    // may still be open and would be found by the next row's search.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog *>(widget))
            delete widget;
    }
    // Removed servers wait for a deferred delete. Running it here ends them while the broker and
    // the settings file still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    NetworkRequest::setGlobalTransferTimeout(transferTimeout);
    // The profile was built on the broker, so it goes before the broker's routes are cleared.
    delete profile;
    profile = nullptr;
    broker.clearRoutes();
    broker.clearRequests();
    log.reset();
    file.reset();
}

// With keep set, the server looks like one whose policy has been received: both flags are on and a
// login is stored. Without it, it looks like a new server that has not heard from its broker yet.
Server *TestServerSettingsDialog::addServer(bool keep, const QString &password, const QUrl &url)
{
    // A fresh id for each server keeps entries apart in the keyring, which is shared by all rows,
    // as well as in the settings file.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    Server *server = Servers::getInstance()->addServer(
        id, (url.isEmpty() ? profile->baseUrl() : url).toString(), true);
    server->setKeepLogin(keep);
    server->setKeepPassword(keep);
    if (keep)
        server->setLogin(QStringLiteral("alice"));
    // Matches PasswordAuth, the one authenticator that init() lets the broker offer.
    server->setAuth(QStringLiteral("corp"));
    // The password goes to the store and into the server object, so that a test can watch both
    // copies. Which store is used depends on setSecureStorage(), so that call has to come before
    // this function.
    if (!password.isEmpty()) {
        // QVERIFY would return without a value, which a function with a result cannot do, so a
        // failed save is a warning in the test output.
        if (!Settings::getInstance()->savePassword(id, password))
            qWarning("the password of the test server was not saved");
        server->setPassword(password);
    }
    return server;
}

// The parent matters to the tests that expect a message box: the box is to belong to this window
// and not to the dialog.
ServerSettingsDialog *TestServerSettingsDialog::open(Server *server, QWidget *parent)
{
    dialog = new ServerSettingsDialog(server, parent);
    dialog->show();
    return dialog;
}

// The probe ends within seconds against the loopback broker; the time is for a sanitized build on a
// busy machine.
bool TestServerSettingsDialog::waitForProbe()
{
    QComboBox *box = authBox(dialog);
    // The box is enabled once the list is there and carries "warning" once the probe has failed;
    // while the request runs it is neither. Success therefore means that the probe ended, not that
    // it went well, and callers check the text to tell.
    return QTest::qWaitFor([box] { return box->isEnabled() || box->property("warning").toBool(); },
                           60000);
}

void TestServerSettingsDialog::clickOk()
{
    child<QPushButton>(dialog, "okButton")->click();
}

// Keys of a server are written as its id, a backslash and the key inside the Servers group. The
// whole line comes back, so callers cut the value out with section('=', 1), and a null string
// means that there is no such line.
QString TestServerSettingsDialog::iniLine(Server *server, const QString &key) const
{
    return file->line(QStringLiteral("Servers"), server->getId() + QStringLiteral("\\") + key);
}

// Goes through policy(), so a test may name just the settings it is about and the keep flags are
// filled in.
void TestServerSettingsDialog::answerSettings(const QByteArray &json)
{
    profile->answer(SelvarineRestApi::AuthSettings, policy(json));
}

// Checks the form as it stands right after opening, without waiting for the probe.
void TestServerSettingsDialog::form()
{
    Server *server = addServer();
    open(server);
    QCOMPARE(dialog->objectName(), QStringLiteral("ServerSettingsDialog"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Server connection configuration"));
    // The tests that wait for the dialog pointer to become null rest on this attribute.
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(dialog->width() >= 470);
    QVERIFY(dialog->height() >= 570);
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());

    auto *tabs = child<QTabWidget>(dialog, "tabWidget");
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Common"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Session roaming"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("Advanced settings"));
    QCOMPARE(tabs->currentWidget()->objectName(), QStringLiteral("commonTab"));

    auto *address = child<QLineEdit>(dialog, "addressEdit");
    QVERIFY(address->isReadOnly());
    QCOMPARE(address->focusPolicy(), Qt::NoFocus);
    QCOMPARE(address->property("NoHover").toBool(), true);
    QCOMPARE(address->text(), server->getDisplayUrl());
    QCOMPARE(address->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 300);
    QCOMPARE(child<QPushButton>(dialog, "deleteButton")->property("warning").toBool(), true);
    QCOMPARE(child<QLabel>(dialog, "addressLabel")->text(), QStringLiteral("Address"));

    QVERIFY(!child<QLabel>(dialog, "infoIconLabal")->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(!child<QLabel>(dialog, "noNeedCredImage")->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(child<QPlainTextEdit>(dialog, "commentEdit")->lineWrapMode(), QPlainTextEdit::NoWrap);

    // Checked and disabled at once: the option is shown as being in force, and the tooltip gives
    // the reason why it cannot be changed.
    auto *rdp = child<QCheckBox>(dialog, "cbUseSelvarineViewerForRdp");
    QVERIFY(rdp->isChecked());
    QVERIFY(!rdp->isEnabled());
    QCOMPARE(rdp->toolTip(), QStringLiteral("Alternative RDP client is not supported"));

    auto *attempts = child<QComboBox>(dialog, "cbReconnectionAttempts");
    QCOMPARE(attempts->count(), 4);
    // The number behind a row is kept in its own item role, apart from the text. That is how 0 can
    // read "Do not reconnect" in any language.
    const QList<int> values{0, 5, 10, 30};
    for (int row = 0; row < values.size(); ++row)
        QCOMPARE(attempts->itemData(row, Qt::UserRole + 1).toInt(), values.at(row));
    QCOMPARE(attempts->itemText(0), QStringLiteral("Do not reconnect"));
    QCOMPARE(attempts->itemText(3), QStringLiteral("30"));

    // the tab order from the comment on, past the widgets' own inner parts
    const QStringList order{"commentEdit",
                            "authCombobox",
                            "loginEdit",
                            "passTypeCombobox",
                            "passwordEdit",
                            "deleteButton",
                            "checkActivReconSettings",
                            "radioActiveAndDisconnect",
                            "radioDisconnectOnly",
                            "checkReconnectOnLogon",
                            "checkReconnectOnUpdate"};
    QStringList chain;
    QWidget *widget = child<QWidget>(dialog, "commentEdit");
    // The focus chain is a ring, so the walk ends when it is back at its start. Widgets outside
    // the list are passed over, which means that the comparison proves the relative order and not
    // that the widgets are direct neighbours.
    do {
        if (order.contains(widget->objectName()) && !chain.contains(widget->objectName()))
            chain << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != child<QWidget>(dialog, "commentEdit"));
    QCOMPARE(chain, order);

    // a login but no password: the focus waits in the password field
    QCOMPARE(dialog->focusWidget(), child<QWidget>(dialog, "passwordEdit"));
}

// The dialog has to open, refresh and accept without a server, and must neither ask a broker nor
// write anything.
void TestServerSettingsDialog::nullServer()
{
    open(nullptr);
    // Gives a request that was merely queued the chance to go out before the count is checked.
    QCoreApplication::processEvents();
    QCOMPARE(broker.requestCount(), 0);
    QVERIFY(child<QLineEdit>(dialog, "addressEdit")->text().isEmpty());
    QVERIFY(child<QLineEdit>(dialog, "loginEdit")->text().isEmpty());
    QVERIFY(child<QLineEdit>(dialog, "loginEdit")->toolTip().isEmpty());
    QVERIFY(child<QLineEdit>(dialog, "passwordEdit")->isEnabled());
    // the form as the server's absence shows it
    dialog->updateServerSettings();
    // With no server to read from, the form shows 300 seconds and 5 attempts, and the roaming
    // choice is locked.
    const QString failures = check(dialog, {{"checkActivReconSettings.enabled", false},
                                            {"checkActivReconSettings.checked", false},
                                            {"sbRefreshResSec.value", 300},
                                            {"cbReconnectionAttempts.currentText", "5"}});
    QVERIFY2(failures.isEmpty(), qPrintable(failures));
    QVERIFY(dialog->findChild<BlockingEditController *>()->isVisible());
    // The whole file is compared byte for byte, so any key written by OK would show up, whatever
    // its name.
    const QByteArray before = file->read();
    clickOk();
    // Deletion on close happens in the event loop, so the pointer is polled rather than checked at
    // once.
    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(file->read(), before);
}

void TestServerSettingsDialog::focusRule_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("focused");
    // A login of blanks counts as no login: the focus goes to the login field although a password
    // is there.
    QTest::newRow("no login") << "  "
                              << "pw"
                              << "loginEdit";
    QTest::newRow("no password") << "alice"
                                 << ""
                                 << "passwordEdit";
    QTest::newRow("both there") << "alice"
                                << "pw"
                                << "okButton";
}

void TestServerSettingsDialog::focusRule()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, focused);
    Server *server = addServer(true, password);
    // Replaces the login that addServer() has set. The focus is checked straight after opening, so
    // the rule has to work before the broker answers.
    server->setLogin(login);
    open(server);
    QCOMPARE(dialog->focusWidget()->objectName(), focused);
}

void TestServerSettingsDialog::languageChange()
{
    // Forbidding the password alone makes the password field show its "restricted" tooltip, one
    // more text that has to change with the language.
    answerSettings(R"({"clientKeepUserPassword":false,"clientKeepUserLogin":true})");
    Server *server = addServer(true);
    // The value of the type doubles as its row in the box, as the comparison with currentIndex()
    // below shows.
    server->setPassType(PassTypeWrapper::TMCombo);
    open(server);
    QVERIFY(waitForProbe());
    auto *types = child<QComboBox>(dialog, "passTypeCombobox");
    const QString english = types->itemText(0);
    QCOMPARE(types->currentIndex(), int(PassTypeWrapper::TMCombo));

    QVERIFY(Localization::getInstance()->load("ru"));
    // renamed in place: the chosen type stays chosen
    QCOMPARE(types->currentIndex(), int(PassTypeWrapper::TMCombo));
    QVERIFY(types->itemText(0) != english);
    QCOMPARE(types->count(), 3);
    // These texts are set by code or depend on state, so they check more than the retranslation of
    // fixed labels. The number of attempts has to survive the switch.
    const QString failures =
        check(dialog, {{"cbReconnectionAttempts.currentText", "5"},
                       {"deleteButton.text", QStringLiteral("Удалить")},
                       {"passwordEdit.toolTip", QStringLiteral("Ограничено сервером")},
                       {"addressLabel.text", QStringLiteral("Адрес")},
                       {"cbUseSelvarineViewerForRdp.toolTip",
                        QStringLiteral("Другой RDP-клиент не поддерживается")}});
    QVERIFY2(failures.isEmpty(), qPrintable(failures));
    QCOMPARE(child<QComboBox>(dialog, "cbReconnectionAttempts")->itemText(0),
             QStringLiteral("Не переподключаться"));
    QCOMPARE(child<QTabWidget>(dialog, "tabWidget")->tabText(1), QStringLiteral("Роуминг сессий"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Настройка подключения к серверу"));
}

void TestServerSettingsDialog::probeStates_data()
{
    QTest::addColumn<QString>("version");
    // The request whose answer is replaced by the reply column; -1 leaves the broker's answers
    // alone.
    QTest::addColumn<int>("api");
    QTest::addColumn<TestReply>("reply");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("warning");
    QTest::addColumn<QString>("toolTip");

    // Held for 3000 ms while probeStates() lowers the transfer time-out to 300 ms, so the time-out
    // comes first by a wide margin.
    TestReply held = TestReply::json("{}");
    held.delayMs = 3000;
    const int discover = SelvarineRestApi::ApiDiscover;
    QTest::newRow("unreachable port")
        << "7.0" << -1 << TestReply() << "Connection error" << false << true << "";
    QTest::newRow("500") << "7.0" << discover << TestReply::withStatus(500) << "Server error"
                         << false << true << "";
    // The detail text of the body ends up in the tooltip. The row above with a bare 500 shows that
    // the tooltip stays empty when the broker gives no details.
    QTest::newRow("503 with the broker's details")
        << "7.0" << discover
        << TestReply::json(R"({"status_code":503,"detail":"Maintenance until noon"})", 503)
        << "Server error" << false << true << "Maintenance until noon";
    // Valid JSON of the wrong shape: an empty array instead of the discovery object is reported as
    // a data error and not as a server error.
    QTest::newRow("parse error") << "7.0" << discover << TestReply::json("[]") << "Data error"
                                 << false << true << "";
    QTest::newRow("transfer time-out")
        << "7.0" << discover << held << "Server timeout error" << false << true << "";
    // The broker answers everything here; its version alone makes the probe fail.
    QTest::newRow("version 4.9") << "4.9" << -1 << TestReply() << "Unsupported server version 4.9"
                                 << false << true << "";
    // Discovery succeeds in this row. An empty list of authenticators is treated as bad data,
    // since there would be nothing to choose from.
    QTest::newRow("no authenticator")
        << "7.0" << int(SelvarineRestApi::ServerAuths) << TestReply::json("[]") << "Data error"
        << false << true << "";
    QTest::newRow("success") << "7.0" << -1 << TestReply() << "corp" << true << false << "";
}

void TestServerSettingsDialog::probeStates()
{
    QFETCH(QString, version);
    QFETCH(int, api);
    QFETCH(TestReply, reply);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(bool, warning);
    QFETCH(QString, toolTip);

    QUrl url = profile->baseUrl();
    // Declared outside the branch so that it lives until the test ends, past the probe that relies
    // on its port.
    const ClosedPort closed;
    if (QByteArray(QTest::currentDataTag()) == "unreachable port") {
        QVERIFY(closed.port());
        url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.port()));
    }
    // The old profile goes before the new one is installed on the same broker, so that the two are
    // never active together.
    if (version != profile->version()) {
        delete profile;
        profile = new BrokerProfile(&broker, version);
        profile->install();
    }
    if (api >= 0)
        profile->answer(SelvarineRestApi::API(api), reply);
    // Set before the dialog opens so that it applies to the probe's request; cleanup() restores
    // the former value.
    if (reply.delayMs > 0)
        NetworkRequest::setGlobalTransferTimeout(300);

    Server *server = addServer(true, QString(), url);
    open(server);
    QVERIFY(waitForProbe());
    // Text, enabled state, warning and tooltip are checked together, because waitForProbe() is
    // content with either end of the probe.
    QComboBox *box = authBox(dialog);
    QCOMPARE(box->currentText(), text);
    QCOMPARE(box->isEnabled(), enabled);
    QCOMPARE(box->property("warning").toBool(), warning);
    QCOMPARE(box->toolTip(), toolTip);
    if (!toolTip.isEmpty()) {
        // shown at once, without waiting for the mouse
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), toolTip);
    }
    if (version == QLatin1String("4.9")) {
        // what the unsupported broker told still reaches the live server
        QCOMPARE(server->getVersion(), version);
        QCOMPARE(server->getModules(), profile->modules());
    }
}

void TestServerSettingsDialog::requestingDots()
{
    // Two seconds leave room for a full round of the dots before the answer ends them.
    TestReply slow = TestReply::json(profile->discoveryJson());
    slow.delayMs = 2000;
    profile->answer(SelvarineRestApi::ApiDiscover, slow, "GET");
    open(addServer());
    // Seeded with the text already on show, since the signal is connected after the dialog has
    // opened and the first change has been missed.
    QStringList texts{authBox(dialog)->currentText()};
    // Empty and repeated texts are dropped, so the list holds the visible steps alone.
    connect(authBox(dialog), &QComboBox::currentTextChanged, this, [&texts](const QString &text) {
        if (!text.isEmpty() && texts.last() != text)
            texts << text;
    });
    QVERIFY(waitForProbe());
    // Six at least: no dots, one, two, three, none again to prove that the round restarts, and
    // finally the authenticator's name.
    QVERIFY2(texts.size() >= 6, qPrintable(texts.join('|')));
    QCOMPARE(texts.mid(0, 5),
             (QStringList{"Requesting data", "Requesting data.", "Requesting data..",
                          "Requesting data...", "Requesting data"}));
    QCOMPARE(texts.last(), QStringLiteral("corp"));
}

void TestServerSettingsDialog::retryClick()
{
    // Two failures in a row, one for the probe on opening and one for the retry by click.
    profile->answer(SelvarineRestApi::ApiDiscover,
                    QList<TestReply>{TestReply::withStatus(500), TestReply::withStatus(500)},
                    "GET");
    open(addServer());
    QVERIFY(waitForProbe());
    QComboBox *box = authBox(dialog);
    QCOMPARE(box->currentText(), QStringLiteral("Server error"));
    // Counts the discovery requests the broker has received, which tells a new probe from an error
    // text that is merely still there.
    const auto discoveries = [this] {
        return profile->requestsFor(SelvarineRestApi::ApiDiscover).size();
    };
    QCOMPARE(discoveries(), 1);

    // A click with the right button must not start a probe; the event loop runs once so that a
    // wrongly sent request could show.
    QTest::mouseClick(box, Qt::RightButton, Qt::NoModifier, box->rect().center());
    QCoreApplication::processEvents();
    QCOMPARE(box->currentText(), QStringLiteral("Server error"));
    QCOMPARE(discoveries(), 1);

    // The box is disabled after a failed probe, yet a left click on it has to start the next one.
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, box->rect().center());
    // Waits for the second request to arrive first. The warning of the earlier failure could
    // otherwise satisfy waitForProbe() before the retry has begun.
    QTRY_COMPARE(discoveries(), 2);
    QVERIFY(waitForProbe());
    QCOMPARE(box->currentText(), QStringLiteral("Server error"));

    // while requesting a click does nothing
    TestReply slow = TestReply::json(profile->discoveryJson());
    slow.delayMs = 1000;
    profile->answer(SelvarineRestApi::ApiDiscover, slow, "GET");
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, box->rect().center());
    QTRY_COMPARE(discoveries(), 3);
    // Falls into the second for which the answer is held back. The count at the end stays at 3, so
    // this click has not added a request.
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, box->rect().center());
    QVERIFY(waitForProbe());
    QCOMPARE(box->currentText(), QStringLiteral("corp"));
    QCOMPARE(discoveries(), 3);
}

// Confirming a new address in the middle of a probe has to abandon that probe. Its late end must
// not show an error, and its policy must not touch the server.
void TestServerSettingsDialog::addressChangeDuringProbe()
{
    // the first broker answers late with a policy that would lock the login
    TestReply slow = TestReply::json(profile->discoveryJson());
    slow.delayMs = 800;
    profile->answer(SelvarineRestApi::ApiDiscover, slow, "GET");
    // If this policy were applied by mistake, the login flag would go and the stored password with
    // it, which the checks at the end would notice.
    answerSettings(R"({"clientKeepUserPassword":false,"clientKeepUserLogin":false})");
    TestBroker second;
    QVERIFY(second.start());
    BrokerProfile secondProfile(&second, QStringLiteral("7.0"));
    secondProfile.install();
    secondProfile.answer(SelvarineRestApi::AuthSettings, TestReply::json(KeepBoth));
    secondProfile.answer(SelvarineRestApi::ServerAuths, TestReply::json(authList({WebAuth})));

    Server *server = addServer(true, QStringLiteral("pw"));
    open(server);
    QStringList texts;
    connect(authBox(dialog), &QComboBox::currentTextChanged, this,
            [&texts](const QString &text) { texts << text; });
    QSignalSpy firstClosed(&broker, &TestBroker::connectionClosed);
    // Makes sure that the first probe is really under way before the address is changed; otherwise
    // nothing would be interrupted.
    QTRY_COMPARE(broker.requestCount(), 1);
    auto *controller = dialog->findChild<BlockingEditController *>();
    controller->startEdit();
    auto *address = child<QLineEdit>(dialog, "addressEdit");
    address->setText(secondProfile.baseUrl().toString());
    // Return confirms the edit and starts the probe of the second broker.
    QTest::keyClick(address, Qt::Key_Return);
    QVERIFY(waitForProbe());
    // the first probe's request has ended too, and its end was never handled
    QTRY_VERIFY(firstClosed.count() > 0);
    QCoreApplication::processEvents();
    QCOMPARE(authBox(dialog)->currentText(), QStringLiteral("web"));
    // An abandoned request that was still handled would pass through the box as an error for a
    // moment, so all texts are searched and not just the last.
    QVERIFY2(!texts.contains(QStringLiteral("Data error")), qPrintable(texts.join('|')));
    // The live server is untouched: flag and password are intact, and it keeps its first address
    // because OK has not been pressed.
    QVERIFY(server->isKeepLogin());
    QCOMPARE(server->getPassword(), QStringLiteral("pw"));
    QCOMPARE(server->getFullUrl(), profile->baseUrl());
}

void TestServerSettingsDialog::authenticatorChoice_data()
{
    QTest::addColumn<QByteArray>("auths");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<bool>("fieldsEnabled");

    // The same four entries serve all rows, so the rows differ only in the name stored on the
    // server.
    const QByteArray all = authList({PasswordAuth, WebAuth, KerberosAuth, SmartcardAuth});
    QTest::newRow("password") << all << "corp"
                              << "corp"
                              << "regularLoginPage"
                              << "" << true;
    QTest::newRow("web: fields disabled") << all << "web"
                                          << "web"
                                          << "regularLoginPage"
                                          << "" << false;
    // The picture page replaces the login fields, but the fields themselves stay enabled; in this
    // table the web entry alone disables them.
    QTest::newRow("kerberos picture") << all << "krb"
                                      << "krb"
                                      << "imagePage"
                                      << "kerberos.svg" << true;
    QTest::newRow("smart card wins over kerberos") << all << "card"
                                                   << "card"
                                                   << "imagePage"
                                                   << "smartcard.svg" << true;
    // No entry is called "gone", so the first of the list is chosen. Pressing OK then stores
    // "corp" in its place.
    QTest::newRow("stored one missing: the first") << all << "gone"
                                                   << "corp"
                                                   << "regularLoginPage"
                                                   << "" << true;
    // Names are compared with regard to case: "KRB" does not find "krb" and ends at the first
    // entry like an unknown name.
    QTest::newRow("another case does not match: the first") << all << "KRB"
                                                            << "corp"
                                                            << "regularLoginPage"
                                                            << "" << true;
}

void TestServerSettingsDialog::authenticatorChoice()
{
    QFETCH(QByteArray, auths);
    QFETCH(QString, stored);
    QFETCH(QString, selected);
    QFETCH(QString, page);
    QFETCH(QString, picture);
    QFETCH(bool, fieldsEnabled);

    profile->answer(SelvarineRestApi::ServerAuths, TestReply::json(auths));
    Server *server = addServer(true, QStringLiteral("pw"));
    server->setAuth(stored);
    open(server);
    QVERIFY(waitForProbe());
    QComboBox *box = authBox(dialog);
    QCOMPARE(box->currentText(), selected);
    // Each row carries the name in one item role and the complete authenticator in the next; both
    // have to agree with the visible text.
    QCOMPARE(box->currentData(Qt::UserRole + 1).toString(), selected);
    QCOMPARE(box->currentData(Qt::UserRole + 2).value<ServerAuth>().getName(), selected);
    QCOMPARE(child<QStackedWidget>(dialog, "credStackedWidget")->currentWidget()->objectName(),
             page);
    // The name is also the failure message, so a failed run tells which of the widgets was in the
    // wrong state.
    for (const char *name : {"loginLabel", "loginEdit", "passTypeLabel", "passTypeCombobox",
                             "passwordLabel", "passwordEdit"}) {
        QVERIFY2(child<QWidget>(dialog, name)->isEnabled() == fieldsEnabled, name);
    }
    const QString login = child<QLabel>(dialog, "loginLabel")->text();
    QCOMPARE(login, fieldsEnabled ? QStringLiteral("Login")
                                  : QStringLiteral("Login (not used for this authentication)"));
    if (!picture.isEmpty()) {
        // drawn from the current theme, and again from the next one
        auto *label = child<QLabel>(dialog, "noNeedCredImage");
        const QSize size = label->pixmap(Qt::ReturnByValue).size();
        QVERIFY(size.width() >= 128 && size.height() >= 128);
        const QImage light = label->pixmap(Qt::ReturnByValue).toImage();
        // The picture is kept as pixels and cannot follow a theme by itself. Differing images
        // before and after the switch prove that it was drawn again.
        Styles::getInstance()->setCurrentStyle(QStringLiteral("dark"), true);
        const QImage dark = label->pixmap(Qt::ReturnByValue).toImage();
        QVERIFY(light != dark);
    }
    // The selection, fallback included, stays within the dialog until OK. In the row with "gone"
    // the server still holds "gone" here and "corp" after the click.
    QCOMPARE(server->getAuth(), stored);
    clickOk();
    QCOMPARE(server->getAuth(), selected);
}

void TestServerSettingsDialog::passTypeNotOffered()
{
    // a stored type the list does not offer falls back to the keyboard password
    Server *server = addServer(true, QStringLiteral("pw"));
    server->setPassType(PassTypeWrapper::Undefined);
    open(server);
    QVERIFY(waitForProbe());
    auto *types = child<QComboBox>(dialog, "passTypeCombobox");
    QCOMPARE(types->count(), 3);
    QCOMPARE(types->currentIndex(), 0);
    // the key alone gives the password
    types->setCurrentIndex(PassTypeWrapper::TMOnly);
    QVERIFY(!child<QLineEdit>(dialog, "passwordEdit")->isEnabled());
    // Back to a type that needs typed text, which has to enable the field again. This is also the
    // type that OK is expected to store.
    types->setCurrentIndex(PassTypeWrapper::TMCombo);
    QVERIFY(child<QLineEdit>(dialog, "passwordEdit")->isEnabled());
    clickOk();
    QCOMPARE(server->getPassType(), int(PassTypeWrapper::TMCombo));
}

void TestServerSettingsDialog::locks_data()
{
    // An empty value stands for a policy that has not arrived; locks() then holds the broker's
    // answer back.
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("keep");
    // The type is the same as QVariantMap, which Qt knows as a meta type, so the column needs no
    // declaration of its own.
    QTest::addColumn<Expectations>("expected");

    QTest::newRow("new server before its first probe")
        << QByteArray() << false
        << Expectations{{"loginEdit.enabled", false},
                        {"loginEdit.text", ""},
                        {"loginEdit.toolTip", "Server policies not received"},
                        {"passwordEdit.enabled", false},
                        {"passwordEdit.toolTip", "Server policies not received"},
                        {"authCombobox.enabled", false}};
    // The same kind of server as in the row above, but after a policy that allows both: the probe
    // unlocks the fields.
    QTest::newRow("new server after the probe allowed keeping")
        << QByteArray(KeepBoth) << false
        << Expectations{{"loginEdit.enabled", true},
                        {"loginEdit.toolTip", ""},
                        {"passwordEdit.enabled", true},
                        {"passwordEdit.toolTip", ""}};
    // The login stays while the password field is emptied and locked, so the two flags work
    // independently of each other.
    QTest::newRow("keep login but not password")
        << QByteArray(R"({"clientKeepUserPassword":false,"clientKeepUserLogin":true})") << true
        << Expectations{
               {"loginEdit.enabled", true}, {"loginEdit.text", "alice"},
               {"loginEdit.toolTip", ""},   {"passwordEdit.enabled", false},
               {"passwordEdit.text", ""},   {"passwordEdit.toolTip", "Restricted by server"}};
    // Bit 1 stands for the user's choice. With no other bit set nothing is activated, so the box
    // is free but unchecked and both groups wait disabled.
    QTest::newRow("roaming 1: the user chooses")
        << QByteArray(R"({"clientConnectionRoaming":"1","clientConnectionReconnect":"1"})") << true
        << Expectations{{"checkActivReconSettings.enabled", true},
                        {"checkActivReconSettings.checked", false},
                        {"groupBoxRoamingPolicy.enabled", false},
                        {"groupBoxReconnectPolicy.enabled", false}};
    // 2 is the bit for all sessions. Without bit 1 the user has no say, so the box is checked and
    // locked.
    QTest::newRow("roaming 2: forced, all sessions")
        << QByteArray(R"({"clientConnectionRoaming":"2"})") << true
        << Expectations{{"checkActivReconSettings.enabled", false},
                        {"checkActivReconSettings.checked", true},
                        {"radioActiveAndDisconnect.checked", true},
                        {"groupBoxRoamingPolicy.enabled", false}};
    // 3 is 1 + 2: the user may choose and all sessions are preset. No reconnect event is ticked
    // either, and the label says "Yes".
    QTest::newRow("roaming 3: chosen, free")
        << QByteArray(R"({"clientConnectionRoaming":"3","clientConnectionReconnect":"1"})") << true
        << Expectations{{"checkActivReconSettings.enabled", true},
                        {"checkActivReconSettings.checked", true},
                        {"radioActiveAndDisconnect.checked", true},
                        {"groupBoxRoamingPolicy.enabled", true},
                        {"groupBoxReconnectPolicy.enabled", true},
                        {"forcedStateLabel.text", "Yes"}};
    // 7 is 1 + 2 + 4, which names all sessions and disconnected sessions only at the same time;
    // the form settles on disconnected only.
    QTest::newRow("roaming 7: the second bit wins")
        << QByteArray(R"({"clientConnectionRoaming":"7"})") << true
        << Expectations{{"radioDisconnectOnly.checked", true},
                        {"radioActiveAndDisconnect.checked", false}};
    // 8 has none of the bits 1, 2 and 4. Without bit 1 the box is locked, and any value other than
    // plain "1" in this table shows as activated.
    QTest::newRow("roaming 8: forced, counts as activated")
        << QByteArray(R"({"clientConnectionRoaming":"8"})") << true
        << Expectations{{"checkActivReconSettings.enabled", false},
                        {"checkActivReconSettings.checked", true}};
    // In the reconnect value 1 is again the user's choice and 2 is the logon event. A bare 2
    // therefore locks the group with the logon box ticked.
    QTest::newRow("reconnect forced")
        << QByteArray(R"({"clientConnectionRoaming":"3","clientConnectionReconnect":"2"})") << true
        << Expectations{{"groupBoxReconnectPolicy.enabled", false},
                        {"checkReconnectOnLogon.checked", true},
                        {"checkReconnectOnUpdate.checked", false},
                        {"forcedStateLabel.text", "No"}};
    // 7 is not among the fixed rows 0, 5, 10 and 30, so a fifth row is added for it and selected.
    QTest::newRow("period, launch refresh and attempts forced")
        << QByteArray(R"({"clientBackgroundResourceListRefreshPeriod":600,)"
                      R"("clientRefreshResourceListEveryTimeAtAResourceLaunch":"2",)"
                      R"("clientReconnectionAttempts":7})")
        << true
        << Expectations{{"sbRefreshResSec.value", 600},
                        {"sbRefreshResSec.enabled", false},
                        {"cbRefreshResListOnResourceLaunch.checked", false},
                        {"cbRefreshResListOnResourceLaunch.enabled", false},
                        {"cbReconnectionAttempts.currentText", "7"},
                        {"cbReconnectionAttempts.enabled", false},
                        {"cbReconnectionAttempts.count", 5}};
    // The counterpart of the row above: without forced values the controls are free and the
    // attempts box has its four rows.
    QTest::newRow("nothing forced")
        << QByteArray(KeepBoth) << true
        << Expectations{{"sbRefreshResSec.enabled", true},
                        {"cbRefreshResListOnResourceLaunch.enabled", true},
                        {"cbReconnectionAttempts.enabled", true},
                        {"cbReconnectionAttempts.count", 4},
                        {"addressEdit.toolTip", ""}};
    QTest::newRow("address change not allowed")
        << QByteArray(R"({"clientAllowServerAddressChange":0})") << true
        << Expectations{{"addressEdit.allowServerAddressChange", false},
                        {"addressEdit.toolTip", "Edit disabled by administrator"}};
}

void TestServerSettingsDialog::locks()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, keep);
    QFETCH(Expectations, expected);

    // The probe has to be under way but unanswered while the form is checked, so the discovery is
    // delayed well beyond the time the checks take.
    if (settings.isEmpty()) {
        // held back, so that the dialog is seen before the broker's policy arrives
        TestReply slow = TestReply::json(profile->discoveryJson());
        slow.delayMs = 3000;
        profile->answer(SelvarineRestApi::ApiDiscover, slow, "GET");
    } else {
        answerSettings(settings);
    }
    // A server that may not keep its password gets none, so the row for a new server starts with
    // empty fields.
    Server *server = addServer(keep, keep ? QStringLiteral("pw") : QString());
    open(server);
    // One request received means that the probe has started; its answer is still held back at this
    // point.
    if (settings.isEmpty())
        QTRY_COMPARE(broker.requestCount(), 1);
    else
        QVERIFY(waitForProbe());
    const QString failures = check(dialog, expected);
    QVERIFY2(failures.isEmpty(), qPrintable(failures));
}

void TestServerSettingsDialog::attemptsRows()
{
    // one dialog shown for three servers in turn: the broker's 7, then 8, then 10
    profile->answer(SelvarineRestApi::AuthSettings,
                    QList<TestReply>{policy(R"({"clientReconnectionAttempts":7})"),
                                     policy(R"({"clientReconnectionAttempts":8})"),
                                     policy(R"({"clientReconnectionAttempts":10})")});
    auto *first = addServer();
    open(first);
    QVERIFY(waitForProbe());
    auto *attempts = child<QComboBox>(dialog, "cbReconnectionAttempts");
    // Reads all rows afresh at each call, so that an old extra row left behind would be seen.
    const auto texts = [attempts] {
        QStringList list;
        for (int i = 0; i < attempts->count(); ++i)
            list << attempts->itemText(i);
        return list;
    };
    // The broker's value is appended at the end and not sorted in between 5 and 10.
    QCOMPARE(texts(), (QStringList{"Do not reconnect", "5", "10", "30", "7"}));
    QCOMPARE(attempts->currentText(), QStringLiteral("7"));
    QVERIFY(!attempts->isEnabled());

    // The same dialog moves on to another server, whose probe fetches the next policy of the list.
    dialog->setServer(addServer());
    QVERIFY(waitForProbe());
    // Polled, because waitForProbe() watches the authenticator box alone.
    QTRY_COMPARE(attempts->currentText(), QStringLiteral("8"));
    // The 8 has taken the place of the 7, so there is one extra row at most and the box does not
    // grow with each server.
    QCOMPARE(texts(), (QStringList{"Do not reconnect", "5", "10", "30", "8"}));

    dialog->setServer(addServer());
    QVERIFY(waitForProbe());
    QTRY_COMPARE(attempts->currentText(), QStringLiteral("10"));
    // 10 is a fixed row already and is simply selected. The extra row keeps its last value, 8.
    QCOMPARE(texts(), (QStringList{"Do not reconnect", "5", "10", "30", "8"}));
    // The probes of the later servers must not have written their values into the first one.
    QCOMPARE(first->getReconnectionAttempts(), 7);
}

void TestServerSettingsDialog::addressLock()
{
    // Served one after the other: the first server's policy forbids changing the address and the
    // second one's allows it.
    profile->answer(SelvarineRestApi::AuthSettings,
                    QList<TestReply>{policy(R"({"clientAllowServerAddressChange":0})"),
                                     policy(R"({"clientAllowServerAddressChange":1})")});
    open(addServer());
    QVERIFY(waitForProbe());
    auto *controller = dialog->findChild<BlockingEditController *>();
    auto *address = child<QLineEdit>(dialog, "addressEdit");
    QVERIFY(!controller->isVisible());
    QVERIFY(!controller->isEditable());
    QCOMPARE(address->toolTip(), QStringLiteral("Edit disabled by administrator"));
    // Hiding the button is not enough: starting the edit from code has to be refused too.
    controller->startEdit();
    QVERIFY(!controller->isEditMode());

    // The lock belongs to the server on show, so the same controller has to open up again for the
    // next one.
    dialog->setServer(addServer());
    QVERIFY(waitForProbe());
    QTRY_VERIFY(controller->isVisible());
    QVERIFY(controller->isEditable());
    QVERIFY(address->toolTip().isEmpty());
    QCOMPARE(address->property("allowServerAddressChange").toBool(), true);
}

// What the broker reports goes to the live server while the dialog is open and stays after Cancel;
// what the user typed is dropped.
void TestServerSettingsDialog::forwardingAfterCancel()
{
    answerSettings(R"({"clientKeepUserPassword":true,"clientKeepUserLogin":true,)"
                   R"("clientConnectionRoaming":"2","clientReconnectionAttempts":10,)"
                   R"("farmName":"North farm"})");
    // Two authenticators here, so that the count on the server below differs from the single
    // default one.
    profile->answer(SelvarineRestApi::ServerAuths,
                    TestReply::json(authList({PasswordAuth, KerberosAuth})));
    Server *server = addServer(true, QStringLiteral("pw"));
    open(server);
    QVERIFY(waitForProbe());
    QCOMPARE(child<QLabel>(dialog, "addressLabel")->text(), QStringLiteral("Address (North farm)"));
    QCOMPARE(child<QLabel>(dialog, "addressLabel")->toolTip(), QStringLiteral("North farm"));
    // Typed and never accepted; the checks at the end look for it in the server and in the file.
    child<QPlainTextEdit>(dialog, "commentEdit")->setPlainText(QStringLiteral("typed"));
    child<QPushButton>(dialog, "cancelButton")->click();
    QTRY_VERIFY(dialog.isNull());

    QCOMPARE(server->getVersion(), QStringLiteral("7.0"));
    QCOMPARE(server->getModules(), profile->modules());
    QCOMPARE(server->getAuths().size(), 2);
    QCOMPARE(server->getSessionRoaming(), 2);
    QCOMPARE(server->getReconnectionAttempts(), 10);
    QVERIFY(server->isReconnectionAttemptsFromServer());
    QCOMPARE(server->getFarmName(), QStringLiteral("North farm"));
    QVERIFY(server->getComment().isEmpty());
    // The broker's roaming value has reached the settings file too, although the dialog was
    // cancelled.
    QCOMPARE(iniLine(server, "sessionRoaming").section('=', 1), QStringLiteral("2"));
    QVERIFY(!file->read().contains("typed"));
}

// The farm name comes from the broker: the Address label's tooltip shows it as it is written.
void TestServerSettingsDialog::brokerMarkupInToolTips_data()
{
    QTest::addColumn<QString>("farmName");
    // Each name has to appear letter for letter, tags and entities included, and neither be
    // rendered as rich text nor shown in an escaped form.
    QTest::newRow("bold tag") << "<b>x</b>";
    QTest::newRow("a link and an entity") << "<a href=\"https://evil.example\">Call us</a> &amp;";
    // Guards the other direction: a name without markup must not be altered by whatever protects
    // the others.
    QTest::newRow("plain") << "North farm";
}

void TestServerSettingsDialog::brokerMarkupInToolTips()
{
    QFETCH(QString, farmName);
    // Built as a JSON object so that the quotes inside the link are escaped; pasted into a string
    // they would break the reply.
    QJsonObject settings{{QStringLiteral("farmName"), farmName}};
    // Compact on purpose: policy() cuts off the first and the last character, and the indented
    // form ends with a line break.
    answerSettings(QJsonDocument(settings).toJson(QJsonDocument::Compact));
    open(addServer());
    QVERIFY(waitForProbe());
    auto *label = child<QLabel>(dialog, "addressLabel");
    QCOMPARE(label->text(), QStringLiteral("Address (%1)").arg(farmName));
    // Hovers over the label and compares what is displayed, since the stored tooltip string may
    // differ from what the user reads.
    QCOMPARE(shownToolTip(label, label->rect().center()), farmName);
}

void TestServerSettingsDialog::brokerMarkupInProbeError_data()
{
    QTest::addColumn<QString>("detail");
    // "at once": the tooltip the failed probe shows by itself; "hover": the box's own tooltip
    QTest::addColumn<QString>("place");
    // The language to load before hovering. For "en" nothing is loaded, as init() has done that
    // already.
    QTest::addColumn<QByteArray>("language");

    const QString link = QStringLiteral("<a href=\"https://evil.example\">Call us</a>");
    const QString bold = QStringLiteral("<b>Closed</b> until noon &amp; later");
    QTest::newRow("link, at once") << link << "at once" << QByteArray("en");
    QTest::newRow("link, hover") << link << "hover" << QByteArray("en");
    QTest::newRow("link, hover after a language switch") << link << "hover" << QByteArray("ru");
    QTest::newRow("bold and an entity, at once") << bold << "at once" << QByteArray("en");
    QTest::newRow("bold and an entity, hover") << bold << "hover" << QByteArray("en");
}

void TestServerSettingsDialog::brokerMarkupInProbeError()
{
    QFETCH(QString, detail);
    QFETCH(QString, place);
    QFETCH(QByteArray, language);

    const QJsonObject error{{QStringLiteral("status_code"), 503},
                            {QStringLiteral("detail"), detail}};
    // The status is 503 in the body as well as in the HTTP reply, the same shape that
    // probeStates() uses for an error with details.
    profile->answer(SelvarineRestApi::ApiDiscover,
                    TestReply::json(QJsonDocument(error).toJson(QJsonDocument::Compact), 503));
    open(addServer());
    QVERIFY(waitForProbe());
    QComboBox *box = authBox(dialog);
    QCOMPARE(box->currentText(), QStringLiteral("Server error"));
    if (place == QLatin1String("at once")) {
        // This tooltip comes up without the mouse, so the test waits for it instead of hovering.
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(toolTipDisplay(QToolTip::text()), detail);
        return;
    }
    // The tooltip that came up by itself must go first, or it could be mistaken for the one that
    // hovering brings up.
    QToolTip::hideText();
    // The switch renews the box's texts; the broker's details have to survive that and still be
    // shown literally.
    if (language != "en")
        QVERIFY(Localization::getInstance()->load(language));
    QCOMPARE(shownToolTip(box, box->rect().center()), detail);
}

void TestServerSettingsDialog::probeClearsPassword_data()
{
    QTest::addColumn<bool>("secure");
    QTest::newRow("settings file") << false;
    QTest::newRow("secret service") << true;
}

void TestServerSettingsDialog::probeClearsPassword()
{
    QFETCH(bool, secure);
    // Chosen before the server is added, because addServer() saves the password to whichever store
    // is active.
    Settings::getInstance()->setSecureStorage(secure);
    answerSettings(R"({"clientKeepUserPassword":false,"clientKeepUserLogin":true})");
    Server *server = addServer(true, QStringLiteral("kept-pw"));
    const QString entry = SettingsPrivate::secureStorageEntry(server->getId());
    // The starting point: the keyring holds an entry in the secure row and none in the other.
    QCOMPARE(keyring.lookup(entry).isNull(), !secure);
    // The settings file has a Password line in both rows, so both have something to remove there.
    QVERIFY(!iniLine(server, "Password").isNull());
    open(server);
    QVERIFY(waitForProbe());
    // at once, whatever the dialog's result
    QVERIFY(server->getPassword().isEmpty());
    // The flag, the memory copy, the keyring entry and the settings line have to go together; any
    // one left over would keep the password alive.
    QVERIFY(!server->isKeepPassword());
    QVERIFY(keyring.lookup(entry).isNull());
    QVERIFY(iniLine(server, "Password").isNull());
    // Cancel does not bring the password back: removing it is the broker's policy and not an edit
    // of the user.
    child<QPushButton>(dialog, "cancelButton")->click();
    QVERIFY(server->getPassword().isEmpty());
}

void TestServerSettingsDialog::addressChange_data()
{
    QTest::addColumn<bool>("setBack");
    QTest::addColumn<bool>("accept");
    QTest::newRow("changed, then Cancel") << false << false;
    QTest::newRow("changed and set back, then OK") << true << true;
    QTest::newRow("changed, then OK") << false << true;
}

// Confirming a new address probes that broker on the dialog's side alone. The live server gets the
// address and the findings with OK, or not at all.
void TestServerSettingsDialog::addressChange()
{
    QFETCH(bool, setBack);
    QFETCH(bool, accept);

    TestBroker second;
    QVERIFY(second.start());
    // Version, attempts, farm name and authenticator all differ from the first broker's, so
    // anything that slips through to the live server can be recognised.
    BrokerProfile secondProfile(&second, QStringLiteral("7.1"));
    secondProfile.install();
    secondProfile.answer(SelvarineRestApi::AuthSettings,
                         policy(R"({"clientReconnectionAttempts":30,"farmName":"Second farm"})"));
    secondProfile.answer(SelvarineRestApi::ServerAuths, TestReply::json(authList({WebAuth})));

    Server *server = addServer(true, QStringLiteral("pw"));
    const QUrl original = server->getFullUrl();
    open(server);
    QVERIFY(waitForProbe());
    auto *controller = dialog->findChild<BlockingEditController *>();
    auto *address = child<QLineEdit>(dialog, "addressEdit");
    // Enters the address as a user would: open the edit, replace the text, confirm with Return.
    const auto editAddress = [&](const QString &text) {
        controller->startEdit();
        address->setText(text);
        QTest::keyClick(address, Qt::Key_Return);
    };

    // Return on text that is no address is refused: the edit stays open and its confirm button is
    // disabled with a reason.
    editAddress(QStringLiteral("not a valid address:port"));
    QVERIFY(controller->isEditMode());
    auto *confirm = address->findChild<QAbstractButton *>(QStringLiteral("bOk"));
    QVERIFY(!confirm->isEnabled());
    QCOMPARE(confirm->toolTip(), QStringLiteral("Invalid server address"));
    // Leaves the refused edit, so that the next call of editAddress() starts from a closed one.
    controller->cancelEdit();

    editAddress(secondProfile.baseUrl().toString());
    QVERIFY(waitForProbe());
    QCOMPARE(authBox(dialog)->currentText(), QStringLiteral("web"));
    // nothing found at the new address reaches the live server
    QCOMPARE(server->getFullUrl(), original);
    // These are still the first broker's version, no farm name and 5 attempts, against 7.1, a name
    // and 30 at the new address.
    QCOMPARE(server->getVersion(), QStringLiteral("7.0"));
    QVERIFY(server->getFarmName().isEmpty());
    QCOMPARE(server->getReconnectionAttempts(), 5);

    // Returning to the original address makes the dialog's copy and the live server agree again,
    // so the first broker is probed once more.
    if (setBack) {
        editAddress(original.toString());
        QVERIFY(waitForProbe());
        QCOMPARE(authBox(dialog)->currentText(), QStringLiteral("corp"));
        // resumed forwarding: the copy's next change reaches the server at once
        QCOMPARE(server->getVersion(), QStringLiteral("7.0"));
    }
    if (accept)
        clickOk();
    else
        child<QPushButton>(dialog, "cancelButton")->click();
    QTRY_VERIFY(dialog.isNull());

    // The second address is expected in one case out of three: accepted and not set back. Cancel
    // and setting back both end at the original.
    const QUrl expected = accept && !setBack ? secondProfile.baseUrl() : original;
    QCOMPARE(server->getFullUrl(), expected);
    // Host and port are stored under separate keys, so each is compared by itself.
    QCOMPARE(iniLine(server, "Url").section('=', 1), expected.host());
    QCOMPARE(iniLine(server, "Port").section('=', 1), QString::number(expected.port()));
    QCOMPARE(server->getVersion(),
             accept && !setBack ? QStringLiteral("7.1") : QStringLiteral("7.0"));
}

// The address field shows an https server without its scheme. Confirming that text unchanged must
// lead back to the same https address and still start a new probe.
void TestServerSettingsDialog::unchangedHttpsAddressProbesAgain()
{
    // nobody listens there: each probe ends in a connection error
    const ClosedPort closed;
    QVERIFY(closed.port());
    QUrl url(QStringLiteral("https://127.0.0.1:%1").arg(closed.port()));
    Server *server = addServer(true, QStringLiteral("pw"), url);
    open(server);
    QVERIFY(waitForProbe());
    auto *address = child<QLineEdit>(dialog, "addressEdit");
    // Host and port without the scheme; a check of the text alone could not tell whether the
    // scheme has been kept, so the full address is compared at the end.
    QCOMPARE(address->text(), QStringLiteral("127.0.0.1:%1").arg(url.port()));
    QStringList texts;
    connect(authBox(dialog), &QComboBox::currentTextChanged, this,
            [&texts](const QString &text) { texts << text; });

    auto *controller = dialog->findChild<BlockingEditController *>();
    controller->startEdit();
    QTest::keyClick(address, Qt::Key_Return);
    QVERIFY(!controller->isEditMode());
    QVERIFY(waitForProbe());
    // The second probe ends with the same error as the first, so the request text in between is
    // the only sign that it ran.
    QVERIFY2(texts.contains(QStringLiteral("Requesting data")), qPrintable(texts.join('|')));
    QCOMPARE(authBox(dialog)->currentText(), QStringLiteral("Connection error"));
    QCOMPARE(address->text(), QStringLiteral("127.0.0.1:%1").arg(url.port()));
    QCOMPARE(server->getFullUrl(), url);
}

void TestServerSettingsDialog::authenticatorKeptWithoutList_data()
{
    // Tells whether the second broker is still running when its address is confirmed.
    QTest::addColumn<bool>("answers");
    QTest::newRow("OK while the new address is probed") << true;
    QTest::newRow("OK after the probe of the new address failed") << false;
}

// A changed address empties the list for a status line; the authenticator the user keeps is not
// that line.
void TestServerSettingsDialog::authenticatorKeptWithoutList()
{
    QFETCH(bool, answers);
    TestBroker second;
    QVERIFY(second.start());
    BrokerProfile secondProfile(&second, QStringLiteral("7.0"));
    secondProfile.install();
    TestReply slow = TestReply::json(secondProfile.discoveryJson());
    // Held far longer than the test needs, so OK is certain to be pressed while the request is
    // open.
    slow.delayMs = 60000;
    secondProfile.answer(SelvarineRestApi::ApiDiscover, slow, "GET");
    // Taken before the broker may be stopped, so the address is the same in both rows.
    QUrl address = second.baseUrl();
    if (!answers)
        second.stop();

    Server *server = addServer(true, QStringLiteral("pw"));
    open(server);
    QVERIFY(waitForProbe());
    QCOMPARE(authBox(dialog)->currentText(), QStringLiteral("corp"));
    auto *controller = dialog->findChild<BlockingEditController *>();
    auto *edit = child<QLineEdit>(dialog, "addressEdit");
    controller->startEdit();
    edit->setText(address.toString());
    QTest::keyClick(edit, Qt::Key_Return);
    if (answers) {
        // The request has reached the second broker, which proves that the probe is running when
        // OK is clicked.
        QTRY_COMPARE(second.requestCount(), 1);
        // Compared by its beginning, since the number of dots depends on the moment.
        QVERIFY(authBox(dialog)->currentText().startsWith(QStringLiteral("Requesting data")));
    } else {
        QVERIFY(waitForProbe());
        QCOMPARE(authBox(dialog)->currentText(), QStringLiteral("Connection error"));
    }
    clickOk();
    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(server->getFullUrl(), address);
    // The box shows a status text at the time of OK, so taking its current text would store
    // something like "Connection error" as the authenticator.
    QCOMPARE(server->getAuth(), QStringLiteral("corp"));
    QCOMPARE(iniLine(server, Settings::serverAuth()).section('=', 1), QStringLiteral("corp"));
}

void TestServerSettingsDialog::loginTrimmed()
{
    Server *server = addServer(true, QStringLiteral("pw"));
    open(server);
    QVERIFY(waitForProbe());
    // Two blanks before and one after: both ends have to be trimmed, in the server and in the
    // file.
    child<QLineEdit>(dialog, "loginEdit")->setText(QStringLiteral("  bob "));
    clickOk();
    QCOMPARE(server->getLogin(), QStringLiteral("bob"));
    QCOMPARE(iniLine(server, "Login").section('=', 1), QStringLiteral("bob"));
    // Exactly one line: the trimming is logged, and it is not logged twice for a single OK.
    QCOMPARE(log->linesContaining(
                    QStringLiteral("Server %1 : User login was trimmed").arg(server->getId()))
                 .size(),
             1);
}

void TestServerSettingsDialog::passwordUnchanged()
{
    Settings::getInstance()->setSecureStorage(true);
    Server *server = addServer(true, QStringLiteral("pw"));
    const QString entry = SettingsPrivate::secureStorageEntry(server->getId());
    // an entry the dialog must leave alone, byte for byte
    QVERIFY(keyring.secretTool({"store", "--label=x", "user", entry}, nullptr, "clear:pw\0tail"));
    // Read back and compared after OK. Saving the same password again would replace this entry
    // with the plain form and show up as a difference.
    const QByteArray stored = keyring.lookup(entry);
    const QString line = iniLine(server, "Password");
    open(server);
    QVERIFY(waitForProbe());
    QCOMPARE(child<QLineEdit>(dialog, "passwordEdit")->text(), QStringLiteral("pw"));
    clickOk();
    QCOMPARE(keyring.lookup(entry), stored);
    QCOMPARE(iniLine(server, "Password"), line);
}

void TestServerSettingsDialog::roamingBits_data()
{
    QTest::addColumn<QByteArray>("roaming");
    QTest::addColumn<bool>("activate");
    QTest::addColumn<bool>("onlyDisconnected");
    QTest::addColumn<bool>("onLogon");
    QTest::addColumn<bool>("onUpdate");
    // In the roaming value 1 is the user's choice, 2 all sessions and 4 disconnected sessions
    // only. In the reconnect value 1 is the choice, 2 logon and 4 update.
    QTest::addColumn<int>("expectedRoaming");
    QTest::addColumn<int>("expectedReconnect");

    // Not activated leaves the choice bit alone, which gives 1. The reconnect value is still
    // collected in full: 1 + 2 + 4 = 7.
    QTest::newRow("free, not activated")
        << QByteArray("1") << false << false << true << true << 1 << 7;
    // Activated for all sessions: 1 + 2 = 3. Without an event the reconnect value is just its
    // choice bit, 1.
    QTest::newRow("free, all sessions")
        << QByteArray("1") << true << false << false << false << 3 << 1;
    // Disconnected sessions only: 1 + 4 = 5, and logon alone: 1 + 2 = 3.
    QTest::newRow("free, disconnected only, on logon")
        << QByteArray("1") << true << true << true << false << 5 << 3;
    QTest::newRow("free, on update") << QByteArray("1") << true << false << false << true << 3 << 5;
    // 4 lacks the choice bit, so the broker's value has to come back as it was instead of being
    // put together again from the widgets as 5.
    QTest::newRow("forced 4 is written back unchanged")
        << QByteArray("4") << true << false << false << false << 4 << 1;
}

void TestServerSettingsDialog::roamingBits()
{
    QFETCH(QByteArray, roaming);
    QFETCH(bool, activate);
    QFETCH(bool, onlyDisconnected);
    QFETCH(bool, onLogon);
    QFETCH(bool, onUpdate);
    QFETCH(int, expectedRoaming);
    QFETCH(int, expectedReconnect);

    answerSettings(R"({"clientConnectionRoaming":")" + roaming
                   + R"(","clientConnectionReconnect":"1"})");
    Server *server = addServer(true, QStringLiteral("pw"));
    open(server);
    QVERIFY(waitForProbe());
    auto *activation = child<QCheckBox>(dialog, "checkActivReconSettings");
    // setChecked() works on a disabled box as well. A forced value is left alone here because a
    // user could not click it either.
    if (activation->isEnabled())
        activation->setChecked(activate);
    if (onlyDisconnected)
        child<QRadioButton>(dialog, "radioDisconnectOnly")->setChecked(true);
    // Set from code, so this works even where the group is disabled, as in the row that is not
    // activated.
    child<QCheckBox>(dialog, "checkReconnectOnLogon")->setChecked(onLogon);
    child<QCheckBox>(dialog, "checkReconnectOnUpdate")->setChecked(onUpdate);
    // The label is "No" as soon as one of the two events is ticked and "Yes" when neither is.
    QCOMPARE(child<QLabel>(dialog, "forcedStateLabel")->text(),
             onLogon || onUpdate ? QStringLiteral("No") : QStringLiteral("Yes"));
    clickOk();
    QCOMPARE(server->getSessionRoaming(), expectedRoaming);
    QCOMPARE(server->getSessionReconnect(), expectedReconnect);
    QCOMPARE(iniLine(server, "sessionRoaming").section('=', 1), QString::number(expectedRoaming));
    QCOMPARE(iniLine(server, "sessionReconnect").section('=', 1),
             QString::number(expectedReconnect));
}

void TestServerSettingsDialog::roamingGroupFollowsEveryProbe_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<QByteArray>("broker");
    QTest::addColumn<bool>("authsFail");
    QTest::addColumn<bool>("choice");
    QTest::addColumn<int>("expected");

    // the activation box is checked before and after the probe: it never toggles
    QTest::newRow("the broker takes the choice") << 3 << QByteArray("2") << false << false << 2;
    // 2 is forced, 3 is free. After the probe the user picks disconnected only, which makes 1 + 4
    // = 5; in the rows where the choice is taken away the broker's 2 stays.
    QTest::newRow("the broker gives the choice") << 2 << QByteArray("3") << false << true << 5;
    QTest::newRow("the broker takes it, then the list fails")
        << 3 << QByteArray("2") << true << false << 2;
}

void TestServerSettingsDialog::roamingGroupFollowsEveryProbe()
{
    QFETCH(int, stored);
    // Hides the fixture's broker of the same name within this test; the profile still answers
    // through that one.
    QFETCH(QByteArray, broker);
    QFETCH(bool, authsFail);
    QFETCH(bool, choice);
    QFETCH(int, expected);

    answerSettings(R"({"clientConnectionRoaming":")" + broker
                   + R"(","clientConnectionReconnect":"1"})");
    // The list of authenticators fails although the policy has been delivered, so the probe ends
    // in a warning and the group still has to follow the policy.
    if (authsFail)
        profile->answer(SelvarineRestApi::ServerAuths, TestReply::withStatus(500));
    Server *server = addServer(true, QStringLiteral("pw"));
    // Set before opening, so that the form starts from a state opposite to what the broker is
    // about to say.
    server->setSessionRoaming(stored);
    open(server);
    auto *activation = child<QCheckBox>(dialog, "checkActivReconSettings");
    auto *group = child<QGroupBox>(dialog, "groupBoxRoamingPolicy");
    QVERIFY(activation->isChecked());
    // Before the probe the group reflects the stored value: 3 leaves it free and 2 locks it, in
    // each case the reverse of the outcome.
    QCOMPARE(group->isEnabled(), !choice);
    QVERIFY(waitForProbe());
    QCOMPARE(authBox(dialog)->property("warning").toBool(), authsFail);
    QVERIFY(activation->isChecked());
    QCOMPARE(group->isEnabled(), choice);

    // what the group offers is what OK keeps
    auto *onlyDisconnected = child<QRadioButton>(dialog, "radioDisconnectOnly");
    // The button has to be on the visible tab for the click to reach it.
    child<QTabWidget>(dialog, "tabWidget")->setCurrentIndex(1);
    // A real click and not setChecked(), because a disabled group must swallow it. The point lies
    // near the left edge, where the indicator is drawn.
    QTest::mouseClick(onlyDisconnected, Qt::LeftButton, Qt::NoModifier,
                      QPoint(8, onlyDisconnected->height() / 2));
    QCOMPARE(onlyDisconnected->isChecked(), choice);
    clickOk();
    QCOMPARE(server->getSessionRoaming(), expected);
    QCOMPARE(iniLine(server, "sessionRoaming").section('=', 1), QString::number(expected));
}

void TestServerSettingsDialog::commentLimit()
{
    Server *server = addServer(true, QStringLiteral("pw"));
    open(server);
    QVERIFY(waitForProbe());
    auto *comment = child<QPlainTextEdit>(dialog, "commentEdit");
    comment->setFocus();
    // 1100 characters against a limit of 1024, pasted in one go, so the limit has to cut a paste
    // and not just stop single key strokes.
    QApplication::clipboard()->setText(QString(1100, QLatin1Char('c')));
    comment->paste();
    clickOk();
    QCOMPARE(server->getComment(), QString(1024, QLatin1Char('c')));
}

void TestServerSettingsDialog::deleteServer()
{
    Server *server = addServer(true, QStringLiteral("pw"));
    const QString id = server->getId();
    QVERIFY(!file->line(QStringLiteral("Servers"), id + QStringLiteral("\\Url")).isNull());
    open(server);
    // Set up before the click, because the dialog deletes itself after closing.
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    child<QPushButton>(dialog, "deleteButton")->click();
    QCOMPARE(finished.count(), 1);
    // Deleting closes the dialog as rejected, so nothing from the form is saved for a server that
    // no longer exists.
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
    QVERIFY(!Servers::getInstance()->getServerById(id));
    QVERIFY(file->line(QStringLiteral("Servers"), id + QStringLiteral("\\Url")).isNull());
    // The server and its settings are gone at once; the dialog itself follows in the event loop.
    QTRY_VERIFY(dialog.isNull());
}

void TestServerSettingsDialog::liveServerGone()
{
    // removed elsewhere while the broker is still being asked
    TestReply slow = TestReply::json(profile->discoveryJson());
    slow.delayMs = 300;
    profile->answer(SelvarineRestApi::ApiDiscover, slow, "GET");
    // Tracked by a guarded pointer to prove below that the object is really destroyed and not just
    // taken off the list.
    QPointer<Server> server = addServer(true, QStringLiteral("pw"));
    const QString id = server->getId();
    open(server);
    QVERIFY(Servers::getInstance()->removeServer(server));
    // The removed server waits for a deferred delete; sending it here destroys the object while
    // the probe is still open.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(server.isNull());
    // The probe finishes on the dialog's own copy, which does not need the live server.
    QVERIFY(waitForProbe());
    QCOMPARE(authBox(dialog)->currentText(), QStringLiteral("corp"));

    // There is nothing left to delete, so the click has no effect and the dialog stays open.
    child<QPushButton>(dialog, "deleteButton")->click();
    QVERIFY(dialog->isVisible());
    clickOk();
    QTRY_VERIFY(dialog.isNull());
    // OK must not bring the server back, neither in the list nor in the settings file.
    QVERIFY(!Servers::getInstance()->getServerById(id));
    QVERIFY(file->line(QStringLiteral("Servers"), id + QStringLiteral("\\Url")).isNull());
}

void TestServerSettingsDialog::passwordToStore()
{
    Settings::getInstance()->setSecureStorage(true);
    Server *server = addServer(true, QStringLiteral("old-pw"));
    open(server);
    QVERIFY(waitForProbe());
    child<QLineEdit>(dialog, "passwordEdit")->setText(QStringLiteral("new-pw"));
    clickOk();
    QCOMPARE(server->getPassword(), QStringLiteral("new-pw"));
    // The stored form is the password with "clear:" in front of it.
    QCOMPARE(keyring.lookup(SettingsPrivate::secureStorageEntry(server->getId())),
             QByteArray("clear:new-pw"));
    // In secure mode the line stays in the file but ends at the colon. The id is made of
    // hexadecimal digits and dashes and the key has no "pw" in it, so a match could only come from
    // the password.
    const QString line = iniLine(server, "Password");
    QVERIFY(line.endsWith(':'));
    QVERIFY(!line.contains("pw"));
    // A successful save is silent; a box here would mean that the store had reported a failure.
    QVERIFY(DialogDriver::findAll("MessageBox").isEmpty());
}

void TestServerSettingsDialog::secretCanary_data()
{
    QTest::addColumn<bool>("secure");
    QTest::newRow("settings file") << false;
    QTest::newRow("secret service") << true;
}

void TestServerSettingsDialog::secretCanary()
{
    QFETCH(bool, secure);
    Settings::getInstance()->setSecureStorage(secure);
    Server *server = addServer(true, QStringLiteral("old-pw"));
    open(server);
    QVERIFY(waitForProbe());
    auto *password = child<QLineEdit>(dialog, "passwordEdit");
    // The old password is cleared first, so the field holds exactly the text that is searched for
    // later.
    password->clear();
    // Typed key by key and then made visible, so that the handling of input and of the show button
    // is part of what the log search covers.
    QTest::keyClicks(password, Canary);
    auto *eye = dialog->findChild<QAbstractButton *>(QStringLiteral("showPassword"));
    QVERIFY(eye);
    QTest::mouseClick(eye, Qt::LeftButton);
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    clickOk();
    QCOMPARE(server->getPassword(), Canary);
    QCOMPARE(log->leakedSecrets({Canary}), QStringList());
    // Holds for both rows: even when the settings file is the password store, the plain text must
    // not be readable in it.
    QVERIFY(!file->read().contains(Canary.toUtf8()));
    // Saving must not have switched to the other store on its own.
    QCOMPARE(Settings::getInstance()->isSecureStorage(), secure);
}

void TestServerSettingsDialog::passwordFileUnwritable_data()
{
    QTest::addColumn<QString>("password");
    // The placeholder is filled with the path of the settings file in its native form.
    QTest::addColumn<QString>("informative");
    QTest::newRow("a new password")
        << "new-pw"
        << "The settings file %1 could not be written; the server keeps its previous "
           "password.";
    // The password equals the stored one, so nothing is said about it; the message is about the
    // other changes, which live in memory alone.
    QTest::newRow("the comment alone")
        << "old-pw"
        << "The settings file %1 could not be written; the changes last until the "
           "client quits.";
}

// A settings file that takes no write at all: the box says so instead of calling the other
// settings saved.
void TestServerSettingsDialog::passwordFileUnwritable()
{
    QFETCH(QString, password);
    QFETCH(QString, informative);
    // Stands in for the main window: it has to be the parent of the message box and therefore has
    // to outlive the dialog.
    QWidget window;
    window.show();
    Server *server = addServer(true, QStringLiteral("old-pw"));
    open(server, &window);
    QVERIFY(waitForProbe());
    child<QLineEdit>(dialog, "passwordEdit")->setText(password);
    child<QPlainTextEdit>(dialog, "commentEdit")->setPlainText(QStringLiteral("edited"));
    // a folder where the file should be: nothing can be written there
    QVERIFY(QFile::remove(file->path()));
    QVERIFY(QDir().mkpath(file->path()));
    clickOk();
    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY(box.isValid());
    QCOMPARE(box.text(), QStringLiteral("The settings could not be saved."));
    QCOMPARE(box.informativeText(), informative.arg(QDir::toNativeSeparators(file->path())));
    QCOMPARE(box.icon(), DialogDriver::WarningIcon);
    // The dialog deletes itself while the box is still open, so a box parented to the dialog would
    // be destroyed along with it.
    QCOMPARE(box.dialog()->parentWidget(), &window);
    QTRY_VERIFY(dialog.isNull());
    // After the failed write the old password stays in force, while the comment is changed in
    // memory.
    QCOMPARE(server->getPassword(), QStringLiteral("old-pw"));
    QCOMPARE(server->getComment(), QStringLiteral("edited"));
    // One line for one failure, even if several keys could not be written.
    QCOMPARE(log->linesContaining(QStringLiteral("Server %1 : settings file").arg(server->getId()))
                 .size(),
             1);
    box.click(QDialogButtonBox::Ok);
    // Takes the folder away again before cleanup() ends the settings file whose path it occupies.
    QDir(file->path()).removeRecursively();
}

void TestServerSettingsDialog::screenshots_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << "light";
    QTest::newRow("dark") << "dark";
}

void TestServerSettingsDialog::screenshots()
{
    QFETCH(QString, theme);
    Styles::getInstance()->setCurrentStyle(theme, true);
    QString error;
    // Switches the tab, takes the picture and reports success; on failure the reason is in error
    // for the caller's message.
    const auto shoot = [&](const QString &name, int tab) {
        child<QTabWidget>(dialog, "tabWidget")->setCurrentIndex(tab);
        const QImage image =
            Screenshot::take(dialog, QStringLiteral("serversettings-") + name, theme, &error);
        return !image.isNull();
    };

    // One list for each of the three servers shown in turn below, so each probe brings up another
    // look of the first tab.
    profile->answer(SelvarineRestApi::ServerAuths,
                    QList<TestReply>{TestReply::json(authList({PasswordAuth, WebAuth})),
                                     TestReply::json(authList({WebAuth})),
                                     TestReply::json(authList({KerberosAuth}))});
    // Forces as much as possible, so that the pictures of all three tabs show their controls
    // locked.
    answerSettings(R"({"clientKeepUserPassword":true,"clientKeepUserLogin":true,)"
                   R"("clientConnectionRoaming":"2","clientConnectionReconnect":"4",)"
                   R"("clientBackgroundResourceListRefreshPeriod":900,)"
                   R"("clientRefreshResourceListEveryTimeAtAResourceLaunch":"4",)"
                   R"("clientReconnectionAttempts":7,"clientAllowServerAddressChange":0,)"
                   R"("farmName":"North farm"})");
    open(addServer(true, QStringLiteral("pw")));
    QVERIFY(waitForProbe());
    QVERIFY2(shoot("password", 0), qPrintable(error));
    QVERIFY2(shoot("locks-roaming", 1), qPrintable(error));
    QVERIFY2(shoot("locks-advanced", 2), qPrintable(error));
    dialog->setServer(addServer(true, QStringLiteral("pw")));
    QVERIFY(waitForProbe());
    QVERIFY2(shoot("web", 0), qPrintable(error));
    dialog->setServer(addServer(true, QStringLiteral("pw")));
    QVERIFY(waitForProbe());
    QVERIFY2(shoot("kerberos", 0), qPrintable(error));
    // The same member is used for the next dialog, so the old one is removed first.
    delete dialog.data();

    TestReply slow = TestReply::json(profile->discoveryJson());
    slow.delayMs = 3000;
    profile->answer(SelvarineRestApi::ApiDiscover, slow, "GET");
    open(addServer(true, QStringLiteral("pw")));
    // Waits for the state with two dots, so that the picture shows the same step in each run.
    QTRY_COMPARE(authBox(dialog)->currentText(), QStringLiteral("Requesting data.."));
    QVERIFY2(shoot("requesting", 0), qPrintable(error));
    delete dialog.data();

    // The later pictures need an unsupported broker, and its answers replace those scripted above.
    delete profile;
    profile = new BrokerProfile(&broker, QStringLiteral("4.9"));
    profile->install();
    open(addServer(true, QStringLiteral("pw")));
    QVERIFY(waitForProbe());
    QCOMPARE(authBox(dialog)->currentText(), QStringLiteral("Unsupported server version 4.9"));
    QVERIFY2(shoot("unsupported", 0), qPrintable(error));
    delete dialog.data();

    // Built by hand, since a real failure would need the keyring stopped, and later tests still
    // count on stopping it themselves.
    auto *box = new MessageBox(MessageParams::getOk(
        TranslatableText("ServerSettingsDialog", "The password could not be saved."),
        TranslatableText("ServerSettingsDialog", "The other settings were saved; the server keeps "
                                                 "its previous password."),
        MessageParams::Warning));
    const QImage image =
        Screenshot::take(box, QStringLiteral("serversettings-password-warning"), theme, &error);
    // Deleted before the check, because a failed check returns from the function at once.
    delete box;
    QVERIFY2(!image.isNull(), qPrintable(error));
}

void TestServerSettingsDialog::passwordStoreStopped_data()
{
    // Tells whether OK is to remove a password or to save a new one.
    QTest::addColumn<bool>("clearing");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("informative");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("a new password") << false << "The password could not be saved."
                                    << "The other settings were saved; the server keeps its "
                                       "previous password."
                                    << "Server %1 : password was not saved";
    // The message and the log line differ from the row above, so the user can tell a password that
    // was not removed from one that was not saved.
    QTest::newRow("clearing a kept password") << true << "The saved password could not be removed."
                                              << "The other settings were saved."
                                              << "Server %1 : saved password was not removed";
}

void TestServerSettingsDialog::passwordStoreStopped()
{
    QFETCH(bool, clearing);
    QFETCH(QString, text);
    QFETCH(QString, informative);
    QFETCH(QString, logLine);

    // Chosen explicitly, so that OK turns to the keyring and meets the stopped store.
    Settings::getInstance()->setSecureStorage(true);
    // The store is gone, so the server's password is only in memory. Clearing: the password
    // may not be kept, and the broker cannot be asked again, so OK clears it.
    Server *server = addServer(true);
    // Set on the object alone; going through addServer() would try to save it, which cannot work
    // in the second row.
    server->setPassword(QStringLiteral("old-pw"));
    // The failing discovery keeps the policy away, so the flag set here is still in force when OK
    // is pressed.
    if (clearing) {
        server->setKeepPassword(false);
        profile->answer(SelvarineRestApi::ApiDiscover, TestReply::withStatus(500), "GET");
    }
    QWidget window;
    window.show();
    // Stopped after the server has been set up and before the dialog opens. In the second row the
    // keyring is down already.
    keyring.stopKeyring();
    open(server, &window);
    QVERIFY(waitForProbe());
    // When clearing, the password field is not touched: the removal has to follow from the keep
    // flag and not from an edit.
    if (!clearing)
        child<QLineEdit>(dialog, "passwordEdit")->setText(Canary);
    child<QPlainTextEdit>(dialog, "commentEdit")->setPlainText(QStringLiteral("edited"));
    clickOk();

    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY(box.isValid());
    QCOMPARE(box.text(), text);
    QCOMPARE(box.informativeText(), informative);
    QCOMPARE(box.icon(), DialogDriver::WarningIcon);
    QCOMPARE(box.dialog()->parentWidget(), &window);
    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(server->getComment(), QStringLiteral("edited"));
    // The settings file is still writable, so the failure of the store must not stop the other
    // settings from being saved.
    QCOMPARE(iniLine(server, "Comment").section('=', 1), QStringLiteral("edited"));
    // A password that could not be stored is not taken over in memory either, which keeps the
    // server in line with what the message says.
    if (!clearing)
        QCOMPARE(server->getPassword(), QStringLiteral("old-pw"));
    QCOMPARE(log->linesContaining(logLine.arg(server->getId())).size(), 1);
    // Both passwords are searched for, as the message of a failed save is an easy place to write
    // one by accident.
    QCOMPARE(log->leakedSecrets({Canary, QStringLiteral("old-pw")}), QStringList());
    box.click(QDialogButtonBox::Ok);
}

// Supplies main() for this class. The moc output is included below because a class with Q_OBJECT
// that is declared in a .cpp needs its generated code in the same translation unit.
SLVN_XVFB_TEST_MAIN(TestServerSettingsDialog)

#include "tst_serversettingsdialog.moc"
