/*
 * Drives the credential prompts one after another with simulated keys and clicks while a single
 * LogCapture records, then searches the whole capture at the end. For each prompt the order is the
 * same: type, reveal, switch, confirm, read the getters. Language and theme live in process-wide
 * singletons, so every switch has to end where it began for the next prompt to start alike.
 */
#include "localization.h"
#include "logcapture.h"
#include "otpdialog.h"
#include "serverauthsamples.h"
#include "serverconnectiondialog.h"
#include "styles.h"
#include "touchmemorystate.h"
#include "userpassworddialog.h"

#include <QtTest>
#include <QtWidgets>

// Secrets typed into the three prompts, revealed, carried through a language and a theme switch
// and confirmed with OK, reach the caller and never the log, even with the debug mask on.

namespace {

// The values differ from one another, so a match in the log points to a field. CodeCanary is typed
// into two prompts, and LoginCanary is also the workplace user.
const QString LoginCanary = QStringLiteral("canary-login-5d21");
const QString PasswordCanary = QStringLiteral("canary-pw-7f3a");
const QString CodeCanary = QStringLiteral("canary-otp-91c4");
const QString PinCanary = QStringLiteral("canary-pin-c0de");
const QString WorkplacePasswordCanary = QStringLiteral("canary-wp-44e8");

// Clicks the button that sits inside the field itself. The echo mode check proves the click took
// effect; when it fails, only this helper returns and the calling test goes on.
void reveal(QLineEdit *field)
{
    QTest::mouseClick(field->findChild<QToolButton *>(QStringLiteral("showPassword")),
                      Qt::LeftButton);
    QCOMPARE(field->echoMode(), QLineEdit::Normal);
}

// What the user does to every prompt before confirming it.
void switchLanguageAndTheme()
{
    // Going to the other language and theme and back makes each of the four calls a real change,
    // and leaves English and light as initTestCase() set them.
    QVERIFY(Localization::getInstance()->load("ru"));
    Styles::getInstance()->setCurrentStyle(QStringLiteral("dark"), true);
    QVERIFY(Localization::getInstance()->load("en"));
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
}

void clickOk(QDialog *dialog)
{
    auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("okButton"));
    // A disabled button swallows the click, so this check fails here instead of at a puzzling
    // signal count later.
    QVERIFY(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
}

} // namespace

class TestCredentialCanary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secretsStayOutOfTheLog();
};

void TestCredentialCanary::initTestCase()
{
    // A failed check in this slot keeps QtTest from running the test slot at all.
    QString error;
    QVERIFY2(TouchMemoryState::useLibrary(QStringLiteral(FAKE_WINNET_V2), &error),
             qPrintable(error));
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
    QVERIFY(localization->load("en"));
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
}

void TestCredentialCanary::secretsStayOutOfTheLog()
{
    // Created before the first dialog, so construction, typing and destruction all fall within the
    // capture.
    LogCapture log;
    QVERIFY(log.isValid());

    // the server prompt, with a login that gets trimmed (and logged as trimmed)
    QPointer<ServerConnectionDialog> server = new ServerConnectionDialog(nullptr);
    server->setHost(QStringLiteral("127.0.0.1:8443"));
    server->setAuths(ServerAuthSamples::all(),
                     ServerAuthSamples::name(ServerAuthSamples::OtpSingleStep));
    server->setServerVersion(QStringLiteral("7.0"));
    server->setServerId(QStringLiteral("srv-canary"));
    server->setPassType(2);
    server->show();
    // A spy counts only what is emitted after it is made, so it has to exist before OK is clicked.
    QSignalSpy serverAccepted(server.data(), &QDialog::accepted);
    QTest::keyClicks(server->findChild<QLineEdit *>(QStringLiteral("loginEdit")),
                     QStringLiteral(" ") + LoginCanary);
    auto *password = server->findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
    auto *code = server->findChild<QLineEdit *>(QStringLiteral("OTPEdit"));
    QTest::keyClicks(password, PasswordCanary);
    QTest::keyClicks(code, CodeCanary);
    reveal(password);
    reveal(code);
    switchLanguageAndTheme();
    clickOk(server);
    // The getters are read before the posted deletion is delivered further down; after that the
    // dialog is gone.
    QCOMPARE(serverAccepted.size(), 1);
    QCOMPARE(server->getLogin(), LoginCanary);
    QCOMPARE(server->getPassword(), PasswordCanary);
    QCOMPARE(server->getOTP(), CodeCanary);
    QCOMPARE(server->getPassType(), 2);
    QCOMPARE(log.linesContaining("Server srv-canary : User login was trimmed").size(), 1);

    // the second factor
    QPointer<OTPDialog> otp = new OTPDialog(nullptr);
    otp->show();
    QSignalSpy otpAccepted(otp.data(), &QDialog::accepted);
    auto *otpField = otp->findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"));
    QTest::keyClicks(otpField, CodeCanary);
    reveal(otpField);
    switchLanguageAndTheme();
    clickOk(otp);
    QCOMPARE(otpAccepted.size(), 1);
    QCOMPARE(otp->getPassword(), CodeCanary);

    // the workplace prompts, PIN and password
    for (const QString &secret : {PinCanary, WorkplacePasswordCanary}) {
        QPointer<UserPasswordDialog> workplace = new UserPasswordDialog(nullptr);
        workplace->setUser(LoginCanary);
        // The PIN pass only changes the label; the password pass keeps the dialog's own.
        if (secret == PinCanary)
            workplace->setPasswordLabel(TranslatableText("TaskWorkplaceConnect", "PIN"));
        workplace->show();
        QSignalSpy accepted(workplace.data(), &QDialog::accepted);
        auto *field = workplace->findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"));
        QTest::keyClicks(field, secret);
        reveal(field);
        switchLanguageAndTheme();
        clickOk(workplace);
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(workplace->getPassword(), secret);
        QCOMPARE(workplace->getUser(), LoginCanary);
        // Delivers the deletion posted on closing, so each pass starts without the previous
        // dialog.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(workplace.isNull());
    }

    // No event loop takes over while a test slot runs, so deletions are delivered by hand; the
    // null pointers then show that the parentless dialogs delete themselves.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(server.isNull());
    QVERIFY(otp.isNull());

    // An empty capture would let the search below pass without proving anything.
    QVERIFY(!log.contents().isEmpty());
    const QStringList leaks = log.leakedSecrets(
        {LoginCanary, PasswordCanary, CodeCanary, PinCanary, WorkplacePasswordCanary});
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestCredentialCanary)
#include "tst_credentialcanary.moc"
