/*
 * Builds the credential prompts from fixed sample data, checks their rendered size and background
 * in each theme, and then tests two behaviours that need a live window: the redrawn picture and
 * the Return key. Every slot sets the theme it needs, because the style singleton keeps the last
 * one across slots. The dialogs have no parent and go away through a posted deletion after
 * closing, which the slots deliver themselves.
 */
#include "localization.h"
#include "otpdialog.h"
#include "screenshot.h"
#include "serverauthsamples.h"
#include "serverconnectiondialog.h"
#include "style.h"
#include "styles.h"
#include "touchmemorystate.h"
#include "userpassworddialog.h"
#include "xvfbserver.h"

#include <QtTest>
#include <QtWidgets>

// The credential prompts on a real screen, in both themes, for review.

namespace {

using Kind = ServerAuthSamples::Kind;

// The common starting state: filled in, with the error hidden and empty. A caller that wants
// another state overrides it afterwards, as the error shot does.
ServerConnectionDialog *serverDialog(Kind kind)
{
    auto *dialog = new ServerConnectionDialog(nullptr);
    dialog->setShowError(false);
    dialog->setHost(QStringLiteral("vdi.example.test:8443"));
    dialog->setAuths(ServerAuthSamples::all(), ServerAuthSamples::name(kind));
    dialog->setServerVersion(QStringLiteral("7.0"));
    dialog->setServerId(QStringLiteral("srv-1"));
    dialog->setLogin(QStringLiteral("alice"));
    dialog->setPassword(QStringLiteral("secret"));
    dialog->setPassType(0);
    dialog->setErrorInfo(TranslatableText());
    return dialog;
}

UserPasswordDialog *workplaceDialog(bool pin)
{
    auto *dialog = new UserPasswordDialog(nullptr);
    dialog->setWindowTitleTr(TranslatableText::noTr(QStringLiteral("Accounting desktop")));
    dialog->setUser(QStringLiteral("alice"));
    if (pin)
        dialog->setPasswordLabel(TranslatableText("TaskWorkplaceConnect", "PIN"));
    return dialog;
}

} // namespace

class TestCredentialScreens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void screenshots_data();
    void screenshots();
    void pictureDrawnOnScreen();
    void returnLogsInWithTheKeyAlone();
};

void TestCredentialScreens::initTestCase()
{
    // Exposure, activation and key routing are tested against a real window system, so a run on
    // another platform plugin, such as offscreen, stops here.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QString error;
    QVERIFY2(TouchMemoryState::useLibrary(QStringLiteral(FAKE_WINNET_V2), &error),
             qPrintable(error));
    Localization *localization = Localization::getInstance();
    localization->init();
    // English alone is enough, as no slot here changes the language.
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    QVERIFY(localization->load("en"));
}

void TestCredentialScreens::screenshots_data()
{
    QTest::addColumn<QString>("theme");
    // Compared with QColor::name(), which gives lowercase #rrggbb, so new rows have to use that
    // form.
    QTest::addColumn<QString>("background");
    QTest::newRow("light") << "light"
                           << "#f5f5f5";
    QTest::newRow("dark") << "dark"
                          << "#0c0b2c";
}

void TestCredentialScreens::screenshots()
{
    QFETCH(QString, theme);
    QFETCH(QString, background);

    Styles::getInstance()->setCurrentStyle(theme, true);
    // Without this check, a theme that failed to load would yield pictures of one theme under the
    // other's name.
    QCOMPARE(Styles::getInstance()->getCurrentStyle()->getId(), theme);

    struct Shot
    {
        QString name;
        Dialog *dialog;
    };
    // Filled after the theme is set, so every dialog is constructed in the theme it is pictured
    // in.
    QList<Shot> shots;
    shots.append({QStringLiteral("server-password-code"), serverDialog(Kind::OtpSingleStep)});
    shots.append({QStringLiteral("server-web"), serverDialog(Kind::Web)});
    shots.append({QStringLiteral("server-kerberos"), serverDialog(Kind::Kerberos)});
    shots.append({QStringLiteral("server-smartcard"), serverDialog(Kind::Smartcard)});
    ServerConnectionDialog *failed = serverDialog(Kind::Password);
    failed->setShowError(true);
    failed->setErrorInfo(TranslatableText::noTr(
        QStringLiteral("The broker refused the login or the password.\nThree attempts are left "
                       "before the account is locked.")));
    shots.append({QStringLiteral("server-error"), failed});
    shots.append({QStringLiteral("server-invalid"), serverDialog(Kind::InvalidWeb)});

    auto *otp = new OTPDialog(nullptr);
    otp->setWindowTitleTr(TranslatableText::noTr(QStringLiteral("Connecting to vdi.example.test")));
    // Long enough to need several lines, which tries the dialog's growth in height at a fixed
    // width.
    otp->setPasswordLabel(TranslatableText::noTr(QStringLiteral(
        "Open the authenticator application on your phone, find the entry of this broker and "
        "type the six digits it shows now. The code changes every thirty seconds.")));
    shots.append({QStringLiteral("otp-long-prompt"), otp});
    shots.append({QStringLiteral("workplace-password"), workplaceDialog(false)});
    shots.append({QStringLiteral("workplace-pin"), workplaceDialog(true)});
    UserPasswordDialog *revealed = workplaceDialog(false);
    shots.append({QStringLiteral("password-revealed"), revealed});

    for (const Shot &shot : qAsConst(shots)) {
        // This prompt has to be on screen before its picture is taken, because the reveal button
        // is worked by a real click.
        if (shot.dialog == revealed) {
            auto *field = revealed->findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"));
            field->setText(QStringLiteral("correct horse"));
            revealed->show();
            QVERIFY(QTest::qWaitForWindowExposed(revealed));
            QTest::mouseClick(field->findChild<QToolButton *>(QStringLiteral("showPassword")),
                              Qt::LeftButton);
            QCOMPARE(field->echoMode(), QLineEdit::Normal);
        }
        QString error;
        // A null image means failure, with the reason in error.
        const QImage image = Screenshot::take(shot.dialog, shot.name, theme, &error);
        QVERIFY2(!image.isNull(), qPrintable(error));
        // Every prompt is 440 wide, while the height depends on its text and is therefore compared
        // with the dialog's own.
        QCOMPARE(image.width(), 440);
        QCOMPARE(image.height(), shot.dialog->height());
        // Two points close to the edges, where no content is expected: for a 440 x 300 image they
        // are (2, 150) and (437, 2).
        QCOMPARE(image.pixelColor(2, image.height() / 2).name(), background);
        QCOMPARE(image.pixelColor(image.width() - 3, 2).name(), background);
        // Closing posts the deletion, so nothing may use this dialog afterwards.
        shot.dialog->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestCredentialScreens::pictureDrawnOnScreen()
{
    // Starting from light makes the later switch to dark a real change, whichever theme the
    // previous slot left.
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
    QPointer<ServerConnectionDialog> dialog = serverDialog(Kind::Smartcard);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.data()));
    auto *image = dialog->findChild<QLabel *>(QStringLiteral("noNeedCredImage"));
    QVERIFY(image->isVisible());
    // laid out on the screen, a theme change redraws it to cover 128 x 128 again
    Styles::getInstance()->setCurrentStyle(QStringLiteral("dark"), true);
    // The argument selects the overload that returns a QPixmap and not a pointer.
    const QPixmap drawn = image->pixmap(Qt::ReturnByValue);
    QVERIFY(!drawn.isNull());
    // One side reaching 128 is enough: 128 x 96 passes, 100 x 100 does not. The next check keeps
    // the picture within its label, so that it is not cropped.
    QVERIFY(drawn.width() >= 128 || drawn.height() >= 128);
    QVERIFY(drawn.width() <= image->width() && drawn.height() <= image->height());
    dialog->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(dialog.isNull());
}

void TestCredentialScreens::returnLogsInWithTheKeyAlone()
{
    // The key supplies the password: the field is disabled as the type is set, and Return in the
    // opened dialog must log in rather than cancel.
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
    // Built by hand because serverDialog() fills in a password and sets type 0, whereas this case
    // needs an empty password and type 1.
    auto *dialog = new ServerConnectionDialog(nullptr);
    dialog->setHost(QStringLiteral("vdi.example.test:8443"));
    dialog->setAuths(ServerAuthSamples::all(), ServerAuthSamples::name(Kind::Password));
    dialog->setServerVersion(QStringLiteral("7.0"));
    dialog->setLogin(QStringLiteral("alice"));
    dialog->setPassword(QString());
    dialog->setPassType(1);
    // finished carries the result code, so a cancel is recorded too and can be told from a login.
    QSignalSpy finished(dialog, &QDialog::finished);
    dialog->openOrShow();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    dialog->activateWindow();
    // focusWidget() is null while no window of the application is active, so activation has to
    // come first.
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QWidget *focused = QApplication::focusWidget();
    // On failure the message names the widget that held the focus, or says that none did.
    QVERIFY2(focused == dialog->findChild<QWidget *>(QStringLiteral("okButton")),
             qPrintable(focused ? focused->objectName() : QStringLiteral("nothing")));
    // Sent to the window and not to the button, so Qt routes the key to the focused widget as it
    // would a user's.
    QTest::keyPress(dialog->windowHandle(), Qt::Key_Return);
    // Waits with events running, which may also delete the dialog, so from here on only the spy is
    // read. It keeps its own copy of the signal's argument.
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

SLVN_XVFB_TEST_MAIN(TestCredentialScreens)
#include "tst_credentialscreens.moc"
