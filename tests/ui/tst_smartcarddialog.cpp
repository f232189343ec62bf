/*
 * Drives the smart card dialog through its public methods and inner widgets and checks its two
 * pages: waiting for a card, and choosing a certificate and typing a PIN. Form finds the widgets,
 * and signal spies record what the dialog tells its owner. The owner's calls pick the page, fill
 * the lists and enable the entry; OK then reports for the page shown, while Cancel rejects.
 * Language and theme are global state, so they are set again before each test.
 */
#include "localization.h"
#include "smartcarddialog.h"
#include "styles.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>
#include <string>
#include <vector>

using Names = std::vector<std::string>;
// Lets a QVariant hold the type, which a test data column and QFETCH need. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(Names)

namespace {

// The dialog's widgets, found by object name. A name not found leaves a null pointer, which form()
// catches through complete(); the other tests use the pointers unchecked.
struct Form
{
    explicit Form(SmartcardDialog *dialog)
        : dialog(dialog)
    {
        stack = dialog->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
        insertPage = dialog->findChild<QWidget *>(QStringLiteral("insertTokenPage"));
        pinPage = dialog->findChild<QWidget *>(QStringLiteral("typePinPage"));
        tokenLabel = dialog->findChild<QLabel *>(QStringLiteral("tokenLabel"));
        tokens = dialog->findChild<QComboBox *>(QStringLiteral("tokensComboBox"));
        users = dialog->findChild<QComboBox *>(QStringLiteral("usersComboBox"));
        pin = dialog->findChild<QLineEdit *>(QStringLiteral("pinLineEdit"));
        error = dialog->findChild<QLabel *>(QStringLiteral("errorLabel"));
        image = dialog->findChild<QLabel *>(QStringLiteral("smartcardReaderImage"));
        insertLabel = dialog->findChild<QLabel *>(QStringLiteral("label"));
        ok = dialog->findChild<QPushButton *>(QStringLiteral("okButton"));
        cancel = dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"));
    }

    bool complete() const
    {
        return stack && insertPage && pinPage && tokenLabel && tokens && users && pin && error
               && image && insertLabel && ok && cancel;
    }

    // What the window system would show of the token selector once the dialog is open.
    bool tokenSelectorShown() const { return !tokenLabel->isHidden() && !tokens->isHidden(); }

    QPointer<SmartcardDialog> dialog;
    QStackedWidget *stack = nullptr;
    QWidget *insertPage = nullptr;
    QWidget *pinPage = nullptr;
    QLabel *tokenLabel = nullptr;
    QComboBox *tokens = nullptr;
    QComboBox *users = nullptr;
    QLineEdit *pin = nullptr;
    QLabel *error = nullptr;
    QLabel *image = nullptr;
    QLabel *insertLabel = nullptr;
    QPushButton *ok = nullptr;
    QPushButton *cancel = nullptr;
};

// Reads the entries in display order, so a comparison covers order and duplicates too.
QStringList items(const QComboBox *box)
{
    QStringList result;
    for (int i = 0; i < box->count(); ++i)
        result << box->itemText(i);
    return result;
}

QImage readerImage(const QString &theme, const QSize &size)
{
    // The expected picture comes straight from the theme's resource and not from the dialog, so it
    // can prove the dialog wrong.
    const QIcon icon(QStringLiteral(":/theme/%1/images/smartcard_reader.svg").arg(theme));
    return icon.pixmap(size).toImage();
}

} // namespace

class TestSmartcardDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void form();
    void tokenList_data();
    void tokenList();
    void certificates();
    void okRewiredOnPageSwitch_data();
    void okRewiredOnPageSwitch();
    void pinAsTyped_data();
    void pinAsTyped();
    void cancelAndCloseReject_data();
    void cancelAndCloseReject();
    void languageChange();
    void themeChange();

private:
    std::unique_ptr<SmartcardDialog> make();
    // Guarded pointers to the dialogs from make(). An entry turns null when its dialog is deleted
    // elsewhere, so cleanup() cannot delete it a second time.
    QList<QPointer<QWidget>> made;
};

void TestSmartcardDialog::initTestCase()
{
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
}

void TestSmartcardDialog::init()
{
    // themeChange() ends in the dark theme, and languageChange() stays in Russian if a check fails
    // halfway, hence the reset before each test.
    QVERIFY(Localization::getInstance()->load("en"));
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
}

void TestSmartcardDialog::cleanup()
{
    // The unique_ptr in the test has deleted its dialog by now, even after a failed check, and
    // deleting the null left in the list does nothing.
    for (const QPointer<QWidget> &widget : qAsConst(made))
        delete widget.data();
    made.clear();
}

// The caller owns the dialog. As it also has WA_DeleteOnClose, a test that closes its dialog must
// not take it from here: the unique_ptr would delete it again.
std::unique_ptr<SmartcardDialog> TestSmartcardDialog::make()
{
    auto dialog = std::make_unique<SmartcardDialog>();
    made << dialog.get();
    return dialog;
}

void TestSmartcardDialog::form()
{
    auto dialog = make();
    Form form(dialog.get());
    QVERIFY(form.complete());
    QCOMPARE(dialog->objectName(), QStringLiteral("SmartcardDialog"));
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    // Building the dialog must not open it; the owner's page calls do that.
    QVERIFY(!dialog->isVisible());
    QCOMPARE(form.stack->currentWidget(), form.insertPage);
    QVERIFY(!form.tokenSelectorShown());
    QCOMPARE(SmartcardDialog::prettyWidth(), 480);
    // The current, least and greatest width agree, so the width is fixed. The height is not
    // checked here.
    QCOMPARE(dialog->width(), 480);
    QCOMPARE(dialog->minimumWidth(), 480);
    QCOMPARE(dialog->maximumWidth(), 480);
    QCOMPARE(form.insertLabel->text(), QStringLiteral("Please insert smart card or token"));
    QCOMPARE(form.ok->text(), QStringLiteral("OK"));
    QCOMPARE(form.cancel->text(), QStringLiteral("Cancel"));
    QVERIFY(form.error->property("warning").toBool());
    QCOMPARE(form.pin->echoMode(), QLineEdit::Password);
    // the password field's eye button
    QVERIFY(form.pin->findChild<QWidget *>(QStringLiteral("showPassword")));
    // pixmap() returns a pointer that is null for a label without a picture, so it is tested
    // before it is used.
    QVERIFY(form.image->pixmap() && !form.image->pixmap()->isNull());

    dialog->setServerUrl(QStringLiteral("https://broker.example:8443/vdi"));
    QCOMPARE(dialog->windowTitle(),
             QStringLiteral("Connecting to https://broker.example:8443/vdi"));
}

void TestSmartcardDialog::tokenList_data()
{
    QTest::addColumn<Names>("names");
    QTest::addColumn<bool>("selectorShown");
    // The index carried by each smartcardChanged expected while the list is filled: a single
    // signal with 0 for one token or two, and no signal for an empty list.
    QTest::addColumn<QList<int>>("changes");

    QTest::newRow("one token") << Names{"Reader A"} << false << QList<int>{0};
    QTest::newRow("two tokens") << Names{"Reader A", "Reader B"} << true << QList<int>{0};
    // The number of entries decides, not the number of different names: two readers called the
    // same still need a choice.
    QTest::newRow("two equal names") << Names{"Reader", "Reader"} << true << QList<int>{0};
    QTest::newRow("none") << Names{} << false << QList<int>{};
}

void TestSmartcardDialog::tokenList()
{
    QFETCH(Names, names);
    QFETCH(bool, selectorShown);
    QFETCH(QList<int>, changes);

    auto dialog = make();
    Form form(dialog.get());
    // Connected before the list is set, because the first token is announced during that very
    // call.
    QSignalSpy changed(dialog.get(), &SmartcardDialog::smartcardChanged);
    dialog->setUserCredentialsMode();
    dialog->setSmartcardsList(names);

    QList<int> seen;
    for (const QList<QVariant> &call : qAsConst(changed))
        seen << call.at(0).toInt();
    QCOMPARE(seen, changes);
    QCOMPARE(form.tokenSelectorShown(), selectorShown);
    QCOMPARE(form.tokens->count(), int(names.size()));
    if (!names.empty())
        QCOMPARE(form.tokens->currentText(), QString::fromStdString(names.front()));

    if (names.size() >= 2) {
        // Drops the signal from filling the list, so that the size of 1 below counts the new
        // choice alone. With two equal names the index is all that tells the tokens apart.
        changed.clear();
        form.tokens->setCurrentIndex(1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), 1);
    }
}

void TestSmartcardDialog::certificates()
{
    auto dialog = make();
    Form form(dialog.get());
    dialog->setUserCredentialsMode();

    // The order is certificate list, PIN field, OK button. The three are expected to switch
    // together, so one comparison covers them.
    auto entryEnabled = [&form]() {
        return QList<bool>{form.users->isEnabled(), form.pin->isEnabled(), form.ok->isEnabled()};
    };
    const QList<bool> on{true, true, true};
    const QList<bool> off{false, false, false};

    dialog->setCertsList({});
    QCOMPARE(entryEnabled(), off);
    QCOMPARE(form.users->count(), 0);

    dialog->setCertsList({"Иван Петров", "Ivan Petrov (admin)"});
    QCOMPARE(entryEnabled(), on);
    // The names go in as std::string and come out as QString; the Cyrillic one shows that the
    // bytes are read as UTF-8.
    QCOMPARE(items(form.users),
             (QStringList{QStringLiteral("Иван Петров"), "Ivan Petrov (admin)"}));

    // a refill replaces the list
    dialog->setCertsList({"Other"});
    QCOMPARE(items(form.users), QStringList{"Other"});

    // No support does more than disable the entry: it empties the certificate list as well.
    dialog->setIsSmartcardSupported(false);
    QCOMPARE(entryEnabled(), off);
    QCOMPARE(form.users->count(), 0);

    dialog->setIsSmartcardSupported(true);
    // The list is still empty from the step above, yet the entry is enabled: this setter does not
    // ask for a certificate, unlike setCertsList(), which disables the entry when given none.
    QCOMPARE(entryEnabled(), on);
}

void TestSmartcardDialog::okRewiredOnPageSwitch_data()
{
    // The pages are entered in list order, then OK is clicked once. pins and plugged are the
    // counts of userPin and tokenPluggedIn expected from that click.
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<int>("pins");
    QTest::addColumn<int>("plugged");

    QTest::newRow("insert") << QStringList{"insert"} << 0 << 1;
    QTest::newRow("pin") << QStringList{"pin"} << 1 << 0;
    QTest::newRow("insert then pin") << QStringList{"insert", "pin"} << 1 << 0;
    // Enters the PIN page three times and the insert page twice. If each entry added a connection
    // and none were removed, one click would give 3 and 2 signals instead of 1 and 0.
    QTest::newRow("back and forth")
        << QStringList{"insert", "pin", "insert", "pin", "pin"} << 1 << 0;
    QTest::newRow("pin then insert") << QStringList{"pin", "insert"} << 0 << 1;
}

void TestSmartcardDialog::okRewiredOnPageSwitch()
{
    QFETCH(QStringList, pages);
    QFETCH(int, pins);
    QFETCH(int, plugged);

    auto dialog = make();
    Form form(dialog.get());
    QSignalSpy pinSpy(dialog.get(), &SmartcardDialog::userPin);
    QSignalSpy pluggedSpy(dialog.get(), &SmartcardDialog::tokenPluggedIn);
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    for (const QString &page : pages) {
        if (page == QLatin1String("insert")) {
            dialog->waitSmartcardPluggingIn();
            QCOMPARE(form.stack->currentWidget(), form.insertPage);
        } else {
            dialog->setUserCredentialsMode();
            dialog->setCertsList({"Certificate"});
            QCOMPARE(form.stack->currentWidget(), form.pinPage);
        }
        // Nothing here calls show(): the calls above open the dialog themselves.
        QVERIFY(dialog->isVisible());
    }
    QTest::mouseClick(form.ok, Qt::LeftButton);
    QCOMPARE(pinSpy.size(), pins);
    QCOMPARE(pluggedSpy.size(), plugged);
    // OK only reports; the owner decides when the dialog goes
    QCOMPARE(accepted.size(), 0);
    QVERIFY(dialog->isVisible());
}

void TestSmartcardDialog::pinAsTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Names>("certificates");
    // The index picked in the certificate list and expected back in userPin; -1 is QComboBox's
    // value for no selection.
    QTest::addColumn<int>("chosen");

    QTest::newRow("plain") << "123456" << Names{"A"} << 0;
    // Trimming would turn these nine characters into the five of "12 34", which is another PIN.
    QTest::newRow("blanks kept") << "  12 34  " << Names{"A", "B"} << 1;
    QTest::newRow("non-Latin with blanks")
        << QStringLiteral(" пин 1 ") << Names{"A", "B", "C"} << 2;
    // An empty PIN is reported like the others; the dialog does not hold it back.
    QTest::newRow("empty PIN") << "" << Names{"A"} << 0;
    QTest::newRow("no certificate") << "1234" << Names{} << -1;
}

void TestSmartcardDialog::pinAsTyped()
{
    QFETCH(QString, typed);
    QFETCH(Names, certificates);
    QFETCH(int, chosen);

    auto dialog = make();
    Form form(dialog.get());
    QSignalSpy pinSpy(dialog.get(), &SmartcardDialog::userPin);
    dialog->setUserCredentialsMode();
    dialog->setCertsList(certificates);
    // the owner may enable the entry without certificates; the number then says so
    dialog->setIsSmartcardSupported(true);
    // Has to come after the list is filled, because an index without an entry would leave nothing
    // selected.
    form.users->setCurrentIndex(chosen);
    // as an input method enters it, which also covers what a keyboard cannot type here
    form.pin->insert(typed);
    // Tells the field from the signal: a character that the field itself refused or changed is
    // caught here, before OK is clicked.
    QCOMPARE(form.pin->text(), typed);
    QTest::mouseClick(form.ok, Qt::LeftButton);
    QCOMPARE(pinSpy.size(), 1);
    // userPin carries the PIN first and the certificate's index second.
    QCOMPARE(pinSpy.at(0).at(0).toString(), typed);
    QCOMPARE(pinSpy.at(0).at(1).toInt(), chosen);
}

void TestSmartcardDialog::cancelAndCloseReject_data()
{
    QTest::addColumn<bool>("byCloseButton");
    QTest::newRow("Cancel") << false;
    QTest::newRow("window close") << true;
}

void TestSmartcardDialog::cancelAndCloseReject()
{
    QFETCH(bool, byCloseButton);

    // Made with new and not with make(), since the dialog deletes itself on close. The QPointer
    // then shows that it is gone.
    QPointer<SmartcardDialog> dialog = new SmartcardDialog;
    Form form(dialog);
    QSignalSpy rejected(dialog.data(), &QDialog::rejected);
    // Also opens the dialog, which the close row needs: QDialog answers close() with a rejection
    // only while it is visible.
    dialog->setUserCredentialsMode();
    if (byCloseButton)
        dialog->close();
    else
        QTest::mouseClick(form.cancel, Qt::LeftButton);
    QCOMPARE(rejected.size(), 1);
    // Runs the deletion that closing has merely posted, as no event loop does it here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!dialog);
}

void TestSmartcardDialog::languageChange()
{
    auto dialog = make();
    Form form(dialog.get());
    dialog->setServerUrl(QStringLiteral("https://broker.example"));
    dialog->setUserCredentialsMode();
    // Set while English is loaded. To show it in Russian after the switch, the dialog has to keep
    // the context and source text, not just the finished string.
    dialog->setErrorMessage(TranslatableText("TaskSmartcardAuth", "Wrong PIN."));
    QCOMPARE(form.error->text(), QStringLiteral("Wrong PIN."));

    QVERIFY(Localization::getInstance()->load("ru"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Подключение к https://broker.example"));
    QCOMPARE(form.error->text(), QStringLiteral("Неверный PIN-код."));
    // texts that end in a line break find their translation too
    dialog->setErrorMessage(
        TranslatableText("TaskSmartcardAuth", "Failed to load certificates.\n"));
    QCOMPARE(form.error->text(), QStringLiteral("Не удалось загрузить сертификаты.\n"));
    QCOMPARE(form.insertLabel->text(), QStringLiteral("Вставьте смарт-карту или токен"));
    QCOMPARE(form.tokenLabel->text(), QStringLiteral("Смарт-карта"));
    QCOMPARE(form.ok->text(), QStringLiteral("ОК"));
    QCOMPARE(form.cancel->text(), QStringLiteral("Отмена"));
    // the empty text of the picture's label leaves the picture
    QVERIFY(form.image->pixmap() && !form.image->pixmap()->isNull());

    // A noTr() text has no translation to look up, so it must come through the switch unchanged,
    // line break included.
    dialog->setErrorMessage(TranslatableText::noTr(QStringLiteral("\n")));
    QVERIFY(Localization::getInstance()->load("en"));
    QCOMPARE(form.error->text(), QStringLiteral("\n"));
    QCOMPARE(form.tokenLabel->text(), QStringLiteral("Smartcard"));
}

void TestSmartcardDialog::themeChange()
{
    auto dialog = make();
    Form form(dialog.get());
    dialog->waitSmartcardPluggingIn();
    // The dialog chose this size. Rendering the expected picture at the same size leaves the
    // drawing as the one thing that can differ.
    const QSize size = form.image->pixmap()->size();
    QVERIFY(size.width() <= 128 || size.height() <= 128);
    QCOMPARE(form.image->pixmap()->toImage(), readerImage(QStringLiteral("light"), size));

    Styles::getInstance()->setCurrentStyle(QStringLiteral("dark"), true);
    // Compared right after the call: the dialog must swap the picture during setCurrentStyle() and
    // keep its size.
    QCOMPARE(form.image->pixmap()->toImage(), readerImage(QStringLiteral("dark"), size));
    // If both themes drew the same picture, the two comparisons above would not show that the
    // dialog changed it.
    QVERIFY(readerImage(QStringLiteral("dark"), size)
            != readerImage(QStringLiteral("light"), size));
    QCOMPARE(dialog->width(), 480);
    QCOMPARE(dialog->minimumWidth(), 480);
    QCOMPARE(dialog->maximumWidth(), 480);
}

QTEST_MAIN(TestSmartcardDialog)
#include "tst_smartcarddialog.moc"
