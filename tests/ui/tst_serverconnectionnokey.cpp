/*
 * Checks the password type choice of the login dialog when no key library is available. The
 * library state is set once for the whole program in initTestCase(), and each row then builds its
 * own dialog, asks for a type and follows the result through the list, the OK button, the log and
 * a change of language.
 */
#include "localization.h"
#include "logcapture.h"
#include "serverauthsamples.h"
#include "serverconnectiondialog.h"
#include "styles.h"
#include "touchmemorystate.h"

#include <QtTest>
#include <QtWidgets>

// Runs without the touch-memory library: whatever the broker's version, only the keyboard
// password is offered, and a stored key type falls back to it quietly.
class TestServerConnectionNoKey : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keyboardOnly_data();
    void keyboardOnly();
};

void TestServerConnectionNoKey::initTestCase()
{
    QString error;
    // The list of types depends on this state, so it has to be set before the first dialog is
    // built.
    QVERIFY2(TouchMemoryState::useNoLibrary(&error), qPrintable(error));
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
    QVERIFY(localization->load("en"));
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
}

void TestServerConnectionNoKey::keyboardOnly_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("errorLogged");
    // The two valid key types fall back quietly; only a value outside 0 to 2 logs an error.
    QTest::newRow("keyboard") << 0 << false;
    QTest::newRow("key only") << 1 << false;
    QTest::newRow("key and typed") << 2 << false;
    QTest::newRow("five") << 5 << true;
}

void TestServerConnectionNoKey::keyboardOnly()
{
    QFETCH(int, type);
    QFETCH(bool, errorLogged);

    LogCapture log;
    QVERIFY(log.isValid());
    auto *dialog = new ServerConnectionDialog(nullptr);
    const QString name = ServerAuthSamples::name(ServerAuthSamples::Password);
    dialog->setAuths(ServerAuthSamples::all(), name);
    // A version for which all three types would be offered if the library were there, so the
    // single item can only come from its absence.
    dialog->setServerVersion(QStringLiteral("7.0"));
    dialog->setLogin(QStringLiteral("alice"));
    dialog->setPassType(type);

    auto *types = dialog->findChild<QComboBox *>(QStringLiteral("passTypeCombobox"));
    QCOMPARE(types->count(), 1);
    QCOMPARE(types->itemText(0), QStringLiteral("Keyboard Password"));
    QCOMPARE(dialog->getPassType(), 0);
    // the typed password is needed again
    auto *password = dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
    auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("okButton"));
    QVERIFY(password->isEnabled());
    // The login is given and the password is not. For type 1 this shows that the fallback is
    // complete: with the key alone, OK would already be enabled.
    QVERIFY(!ok->isEnabled());
    password->setText(QStringLiteral("pw"));
    QVERIFY(ok->isEnabled());
    QCOMPARE(log.linesContaining("ServerConnectionDialog::setPassType : password type is invalid")
                 .size(),
             errorLogged ? 1 : 0);

    // Translating the list again must not bring the missing types back.
    QVERIFY(Localization::getInstance()->load("ru"));
    QCOMPARE(types->count(), 1);
    QCOMPARE(types->itemText(0), QStringLiteral("Пароль с клавиатуры"));
    // There is no init() slot in this class, so the test restores English for the next row itself.
    QVERIFY(Localization::getInstance()->load("en"));
    delete dialog;
}

QTEST_MAIN(TestServerConnectionNoKey)
#include "tst_serverconnectionnokey.moc"
