/*
 * Operates the client settings dialog through its own widgets and checks what each button does to
 * the settings file and to the running process. Form looks the widgets up by name, a test changes
 * some of them and clicks OK, Apply or Cancel, and the outcome is read from the raw file, the log,
 * and the process-wide style, language and certificate flag. init puts the file and that shared
 * state back before each row, while the keyring, the broker and the tray last for the whole run.
 * The order of the tests matters: the tray is started by the first test that needs it and stays,
 * so the tests that expect none come before it.
 */
#include "clientsettingsdialog.h"
#include "keyringsession.h"
#include "localization.h"
#include "logcapture.h"
#include "networkrequest.h"
#include "screenshot.h"
#include "securestoragebase.h"
#include "settings.h"
#include "settings_p.h"
#include "settingsfile.h"
#include "style.h"
#include "styles.h"
#include "testbroker.h"
#include "xvfbserver.h"

#include <QNetworkReply>
#include <QProcess>
#include <QtTest>
#include <QtWidgets>

#include <memory>

// The client settings dialog on a private X server, against the real settings file (raw ini
// read back after each Apply), the process-wide certificate check proved on the loopback
// broker's self-signed HTTPS, gnome-keyring on a private D-Bus session as the secret store,
// and the system tray that "trayer" provides (no tray until the tray rows start it).

namespace {

// The item data role under which the dialog's combo boxes keep their values: a Style pointer for a
// theme, the language's short name for a language.
const int ValueRole = Qt::UserRole + 1;

// What the file holds before each test: every value of the dialog, none of them a default.
const QByteArray Seeded = "[Global]\nLanguage=en\nStyle=light\nignoreSslErrors=false\n"
                          "NotSecureWarning=true\nSecureStorage=false\nOneInstance=true\n";
// The seeded section as a sorted list. Sorting goes by character code, capitals before small
// letters, which is why ignoreSslErrors comes last.
const QStringList SeededGlobal = {"Language=en",      "NotSecureWarning=true",
                                  "OneInstance=true", "SecureStorage=false",
                                  "Style=light",      "ignoreSslErrors=false"};

// Finds the dialog's widgets once, in the constructor, and keeps plain pointers to them. They are
// valid only as long as the dialog is; after a close, only the guarded dialog pointer may still be
// looked at.
struct Form
{
    explicit Form(ClientSettingsDialog *dialog)
        : dialog(dialog)
    {
        // Takes the class to look for from the type of the member passed in, so a widget that has
        // the right name but another class leaves the member null, just like one that is missing.
        const auto find = [dialog](auto *&widget, const char *name) {
            widget = dialog->findChild<std::remove_reference_t<decltype(*widget)> *>(
                QLatin1String(name));
        };
        find(themeComboBox, "themeComboBox");
        find(languageSystem, "languageSystem");
        find(languageSelected, "languageSelected");
        find(languageComboBox, "languageComboBox");
        find(checkSslCert, "checkSslCert");
        find(checkNotSecureWarning, "checkNotSecureWarning");
        find(checkSecureStorage, "checkSecureStorage");
        find(checkCloseToTray, "checkCloseToTray");
        find(checkOneInstance, "checkOneInstance");
        find(buttonBox, "buttonBox");
        // The three buttons are told apart by their role in the box, which does not change with
        // the language as their texts do.
        if (buttonBox) {
            for (QAbstractButton *button : buttonBox->buttons()) {
                switch (buttonBox->buttonRole(button)) {
                case QDialogButtonBox::AcceptRole:
                    ok = button;
                    break;
                case QDialogButtonBox::ApplyRole:
                    apply = button;
                    break;
                case QDialogButtonBox::RejectRole:
                    cancel = button;
                    break;
                default:
                    break;
                }
            }
        }
    }

    // Asked in form, so that a renamed or missing widget is reported there as a failed check; the
    // other tests use the pointers without asking.
    bool complete() const
    {
        return themeComboBox && languageSystem && languageSelected && languageComboBox
               && checkSslCert && checkNotSecureWarning && checkSecureStorage && checkCloseToTray
               && checkOneInstance && buttonBox && ok && apply && cancel;
    }

    // Takes the stored short name, such as "ru", not the displayed one. A name that is not in the
    // list gives index -1, which leaves the combo box with nothing selected.
    void selectLanguage(const QString &name)
    {
        languageSelected->setChecked(true);
        languageComboBox->setCurrentIndex(languageComboBox->findData(name, ValueRole));
    }

    // Turns null when the dialog deletes itself, which is how the tests see that it has closed.
    QPointer<ClientSettingsDialog> dialog;
    QComboBox *themeComboBox = nullptr;
    QRadioButton *languageSystem = nullptr;
    QRadioButton *languageSelected = nullptr;
    QComboBox *languageComboBox = nullptr;
    QCheckBox *checkSslCert = nullptr;
    QCheckBox *checkNotSecureWarning = nullptr;
    QCheckBox *checkSecureStorage = nullptr;
    QCheckBox *checkCloseToTray = nullptr;
    QCheckBox *checkOneInstance = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
    QAbstractButton *ok = nullptr;
    QAbstractButton *apply = nullptr;
    QAbstractButton *cancel = nullptr;
};

// Works on its own copy. The comparisons are about which lines the section holds, not about the
// order they were written in.
QStringList sorted(QStringList lines)
{
    lines.sort();
    return lines;
}

} // namespace

// Qt Test runs the slots in the order of their declaration, and the rows with a tray rely on this:
// once started, the tray is there for all that follow.
class TestClientSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void form();
    void initialLanguage_data();
    void initialLanguage();
    void applyAfterEachChange_data();
    void applyAfterEachChange();
    void systemChosenLoadsOnce();
    void unknownLanguageIsStored();
    void themeItemWithoutTheme();
    void certificateCheck();
    void hiddenBoxesWriteNothing_data();
    void hiddenBoxesWriteNothing();
    void cancelAfterApplyKeepsWrites();
    void okAppliesAndCloses();
    void languageSwitchRenamesThemesAndButtons();
    void screenshotsWithoutTray_data();
    void screenshotsWithoutTray();
    // from here on with a system tray
    void trayOffersHideOnClose();
    void screenshotsWithTray_data();
    void screenshotsWithTray();

private:
    // A request to the self-signed HTTPS broker under the process-wide certificate check.
    bool brokerReachable();
    bool startTray();

    // The keyring, the broker and the tray serve the whole run, since starting them for each row
    // would be slow; the file and the log are made new for each row.
    KeyringSession keyring;
    TestBroker broker{TestBroker::Https};
    QProcess tray;
    std::unique_ptr<SettingsFile> file;
    std::unique_ptr<LogCapture> log;
};

void TestClientSettingsDialog::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // Provides the secret store without which the dialog hides its secure storage box, as the "no
    // secret store" row shows.
    QVERIFY2(keyring.start(), qPrintable("no gnome-keyring: " + keyring.errorString()));
    QVERIFY2(broker.start(), qPrintable("no loopback broker: " + broker.errorString()));
    // The single address that brokerReachable asks for.
    broker.addRoute("GET", QStringLiteral("/api/info"), TestReply::json(R"({"version":"7.0"})"));
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
    // Checked at the start, because the rows without a tray would otherwise fail later with less
    // telling messages.
    QVERIFY2(!QSystemTrayIcon::isSystemTrayAvailable(),
             "a system tray is already there; the rows without one need a bare X server");
}

// The file alone is not enough: an Apply also changes the language, the theme and the certificate
// flag of the process, so these are set back to match the seeded values.
void TestClientSettingsDialog::init()
{
    file.reset(new SettingsFile());
    QVERIFY(file->isValid());
    QVERIFY(file->write(Seeded));
    log.reset(new LogCapture());
    QVERIFY(log->isValid());
    QVERIFY(Localization::getInstance()->load("en"));
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
    NetworkRequest::setGlobalIgnoreSslErrors(false);
}

// Runs after failed tests too, which leave their dialog open. The certificate flag is cleared
// again here so that it does not outlast the test that set it.
void TestClientSettingsDialog::cleanup()
{
    // a dialog takes its combo boxes' pop-ups, which are windows too, with it
    QList<QPointer<ClientSettingsDialog>> dialogs;
    // Collects first and deletes afterwards. Deleting inside this loop would destroy pop-ups that
    // are still to come in the list, and the cast would then touch freed widgets.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<ClientSettingsDialog *>(widget))
            dialogs << dialog;
    }
    for (const QPointer<ClientSettingsDialog> &dialog : dialogs)
        delete dialog.data();
    NetworkRequest::setGlobalIgnoreSslErrors(false);
    log.reset();
    file.reset();
}

void TestClientSettingsDialog::cleanupTestCase()
{
    // Nothing is running if the tray test was not among those selected. Otherwise the tray is
    // asked to end, killed if it has not done so within three seconds, and waited for.
    if (tray.state() != QProcess::NotRunning) {
        tray.terminate();
        if (!tray.waitForFinished(3000))
            tray.kill();
        tray.waitForFinished(3000);
    }
}

// Uses a new request each time, so the answer reflects the certificate flag as it is now. False
// covers a request that could not start, no answer within ten seconds, a network or certificate
// error, and any status but 200.
bool TestClientSettingsDialog::brokerReachable()
{
    NetworkRequest request;
    NetworkRequest::Params params;
    params.operation = NetworkRequest::GET;
    params.url = broker.url(QStringLiteral("/api/info"));
    // Connected before the request is sent, so that an early end is not missed.
    QSignalSpy finished(&request, &NetworkRequest::finished);
    if (!request.request(params) || !finished.wait(10000))
        return false;
    return request.reply() && request.reply()->error() == QNetworkReply::NoError
           && request.getHttpStatusCode() == 200;
}

// Waits twice, because a started process does not yet mean a tray: the program has to announce
// itself on the X server first. The reason for a failure goes out as a warning, and the caller
// turns the false into a failed test.
bool TestClientSettingsDialog::startTray()
{
    tray.start(QStringLiteral("trayer"), {QStringLiteral("--expand"), QStringLiteral("false")});
    if (!tray.waitForStarted(5000)) {
        qWarning("this test needs \"trayer\" for a system tray: %s",
                 qPrintable(tray.errorString()));
        return false;
    }
    if (!QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000)) {
        qWarning("trayer runs, but no system tray appeared on the X server");
        return false;
    }
    return true;
}

void TestClientSettingsDialog::form()
{
    auto *dialog = new ClientSettingsDialog;
    Form form(dialog);
    QVERIFY(form.complete());
    QCOMPARE(dialog->objectName(), QStringLiteral("ClientSettingsDialog"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Settings"));
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(form.ok->text(), QStringLiteral("OK"));
    QCOMPARE(form.apply->text(), QStringLiteral("Apply"));
    QCOMPARE(form.cancel->text(), QStringLiteral("Cancel"));
    QCOMPARE(form.buttonBox->buttons().size(), 3);

    // rows of the grid
    auto *grid = qobject_cast<QGridLayout *>(dialog->layout());
    QVERIFY(grid);
    QCOMPARE(grid->spacing(), 12);
    QCOMPARE(grid->contentsMargins(), QMargins(12, 12, 12, 12));
    // The position in this list is the expected grid row. Boxes that are hidden keep their row, so
    // they are listed as well.
    const QStringList rows = {
        "themeLabel",          "groupBox",         "checkSslCert", "checkNotSecureWarning",
        "checkSecureStorage",  "checkCloseToTray", "checkHiDpi",   "checkOneInstance",
        "checkUseSelvarineRDP"};
    for (int row = 0; row < rows.size(); ++row) {
        auto *widget = dialog->findChild<QWidget *>(rows.at(row));
        QVERIFY2(widget, qPrintable(rows.at(row)));
        int r = -1, c = -1, rs = -1, cs = -1;
        grid->getItemPosition(grid->indexOf(widget), &r, &c, &rs, &cs);
        QCOMPARE(r, row);
        QCOMPARE(c, 0);
    }
    // The last row holds a nested layout with the button box in it, so the cell has no widget of
    // its own.
    QCOMPARE(grid->itemAtPosition(9, 0)->widget(), nullptr);
    QVERIFY(grid->itemAtPosition(9, 0)->layout()->indexOf(form.buttonBox) >= 0);

    // tab order
    const QStringList order = {
        "themeComboBox", "languageSelected",      "languageSystem",       "languageComboBox",
        "checkSslCert",  "checkNotSecureWarning", "checkSecureStorage",   "checkCloseToTray",
        "checkHiDpi",    "checkOneInstance",      "checkUseSelvarineRDP", "buttonBox"};
    // The focus chain is a ring, so following it from the theme box ends up there again. Widgets
    // that are not in the list, such as inner parts of others, are skipped, and what remains has
    // to come in the expected order.
    QStringList chain;
    QWidget *widget = form.themeComboBox;
    do {
        if (order.contains(widget->objectName()) && !chain.contains(widget->objectName()))
            chain << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != form.themeComboBox);
    QCOMPARE(chain, order);

    // the combo boxes' values
    QVERIFY(QMetaType::type("Style*") != QMetaType::UnknownType);
    const QList<Style *> styles = Styles::getInstance()->getStyles();
    QCOMPARE(form.themeComboBox->count(), styles.size());
    for (int i = 0; i < styles.size(); ++i) {
        // Compares pointers: the items refer to the very objects that Styles manages.
        QCOMPARE(form.themeComboBox->itemData(i, ValueRole).value<Style *>(), styles.at(i));
        QCOMPARE(form.themeComboBox->itemText(i), styles.at(i)->getName());
    }
    QCOMPARE(form.themeComboBox->currentText(), QStringLiteral("Light"));
    QCOMPARE(form.languageComboBox->count(), 2);
    QCOMPARE(form.languageComboBox->itemData(0, ValueRole).toString(), QStringLiteral("en"));
    QCOMPARE(form.languageComboBox->itemText(1), QStringLiteral("Русский"));
    QCOMPARE(form.languageComboBox->currentData(ValueRole).toString(), QStringLiteral("en"));

    // what the file and the process hold
    QVERIFY(form.checkSslCert->isChecked());
    QVERIFY(form.checkNotSecureWarning->isChecked());
    QVERIFY(!form.checkSecureStorage->isChecked());
    QVERIFY(form.checkOneInstance->isChecked());
    // isHidden is true only for a widget that was hidden explicitly. isVisible would be false for
    // every box here, because the dialog itself has not been shown.
    QVERIFY(!form.checkSecureStorage->isHidden());
    QVERIFY(form.checkCloseToTray->isHidden());
    QVERIFY(dialog->findChild<QCheckBox *>("checkHiDpi")->isHidden());
    QVERIFY(dialog->findChild<QCheckBox *>("checkUseSelvarineRDP")->isHidden());

    // fixed size, never narrower than 480
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    // A size hint of 430 would give a width of 480, one of 520 would give 520.
    QCOMPARE(dialog->width(), qMax(480, dialog->sizeHint().width()));
    QCOMPARE(dialog->height(), dialog->getHeightForWidth(dialog->width()));
    // Building the dialog and filling in its values must not write anything.
    QCOMPARE(file->read(), Seeded);
}

void TestClientSettingsDialog::initialLanguage_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("system");

    QTest::newRow("none stored") << QByteArray() << true;
    QTest::newRow("empty") << QByteArray("Language=\n") << true;
    QTest::newRow("registered") << QByteArray("Language=ru\n") << false;
    // A language that is stored but not offered is treated like none at all, and the dialog falls
    // back to the system's.
    QTest::newRow("no longer registered") << QByteArray("Language=de\n") << true;
}

void TestClientSettingsDialog::initialLanguage()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, system);

    // Replaces the whole seeded file, so the other settings are absent in these rows.
    QVERIFY(file->write("[Global]\n" + stored));
    auto *dialog = new ClientSettingsDialog;
    Form form(dialog);
    QCOMPARE(form.languageSystem->isChecked(), system);
    QCOMPARE(form.languageSelected->isChecked(), !system);
    QCOMPARE(form.languageComboBox->isEnabled(), !system);
    // the list shows the language in force either way
    QCOMPARE(form.languageComboBox->currentData(ValueRole).toString(), QStringLiteral("en"));

    // The list can be used only while "selected" is on, whichever of the two was on at first.
    form.languageSelected->setChecked(true);
    QVERIFY(form.languageComboBox->isEnabled());
    form.languageSystem->setChecked(true);
    QVERIFY(!form.languageComboBox->isEnabled());
}

void TestClientSettingsDialog::applyAfterEachChange_data()
{
    // Either "theme", "language" or the object name of a check box to toggle; an empty string
    // changes nothing.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("written");

    QTest::newRow("nothing changed") << ""
                                     << "";
    QTest::newRow("dark theme") << "theme"
                                << "Style=dark";
    QTest::newRow("Russian") << "language"
                             << "Language=ru";
    // The box and the stored value are opposites: the box says "check", the key says "ignore", so
    // unticking writes true.
    QTest::newRow("certificate check off") << "checkSslCert"
                                           << "ignoreSslErrors=true";
    QTest::newRow("plain-http warning off") << "checkNotSecureWarning"
                                            << "NotSecureWarning=false";
    QTest::newRow("secure storage on") << "checkSecureStorage"
                                       << "SecureStorage=true";
    QTest::newRow("more instances") << "checkOneInstance"
                                    << "OneInstance=false";
}

// Each Apply writes every value; only the changed one differs from what was there.
void TestClientSettingsDialog::applyAfterEachChange()
{
    QFETCH(QString, change);
    QFETCH(QString, written);

    auto *dialog = new ClientSettingsDialog;
    Form form(dialog);
    // An Apply with nothing changed has to leave the values as they are, so that a difference
    // after the second one comes from the change alone.
    form.apply->click();
    QCOMPARE(sorted(file->section("Global")), SeededGlobal);

    if (change == QLatin1String("theme"))
        form.themeComboBox->setCurrentIndex(1);
    else if (change == QLatin1String("language"))
        form.selectLanguage(QStringLiteral("ru"));
    else if (!change.isEmpty())
        dialog->findChild<QCheckBox *>(change)->toggle();
    form.apply->click();

    QStringList expected = SeededGlobal;
    if (!written.isEmpty()) {
        // For "Style=dark" the key is "Style=", so the seeded line "Style=light" is replaced and
        // the other five stay.
        const QString key = written.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
        for (QString &line : expected) {
            if (line.startsWith(key))
                line = written;
        }
    }
    QCOMPARE(sorted(file->section("Global")), sorted(expected));
    // With no tray the box for closing to it is hidden, and its section must not appear in the
    // file.
    QVERIFY(file->section("MainWindow").isEmpty());
    QVERIFY(dialog);

    // theme, language and certificate check are in force at once
    QCOMPARE(Styles::getInstance()->getCurrentStyle()->getId(),
             change == QLatin1String("theme") ? QStringLiteral("dark") : QStringLiteral("light"));
    QCOMPARE(Localization::getInstance()->getLoadedLocalization(),
             change == QLatin1String("language") ? QStringLiteral("ru") : QStringLiteral("en"));
    QCOMPARE(NetworkRequest::isGlobalIgnoreSslErrors(), change == QLatin1String("checkSslCert"));
}

void TestClientSettingsDialog::systemChosenLoadsOnce()
{
    // The stored language is registered, so the dialog opens with "selected" on, and choosing the
    // system language is a real change.
    QVERIFY(file->write("[Global]\nLanguage=ru\n"));
    QVERIFY(Localization::getInstance()->load("ru"));
    auto *dialog = new ClientSettingsDialog;
    Form form(dialog);
    QVERIFY(form.languageSelected->isChecked());
    QSignalSpy loaded(Localization::getInstance(), &Localization::translatorsLoaded);

    form.languageSystem->setChecked(true);
    form.apply->click();
    QCOMPARE(loaded.size(), 1);
    // the test runs in the C locale, which no language of the client has: the first one
    QCOMPARE(Localization::getInstance()->getLoadedLocalization(), QStringLiteral("en"));
    // The choice of the system language is stored as an empty value, not by removing the key.
    QCOMPARE(file->line("Global", "Language"), QStringLiteral("Language="));

    // the system language is in force already
    QVERIFY(Localization::getInstance()->load("ru"));
    // Forgets the signal sent by the load just above, so that only Apply is counted.
    loaded.clear();
    form.apply->click();
    QCOMPARE(loaded.size(), 0);
    QCOMPARE(Localization::getInstance()->getLoadedLocalization(), QStringLiteral("ru"));
    QCOMPARE(file->line("Global", "Language"), QStringLiteral("Language="));
}

void TestClientSettingsDialog::unknownLanguageIsStored()
{
    auto *dialog = new ClientSettingsDialog;
    Form form(dialog);
    auto *model = qobject_cast<QStandardItemModel *>(form.languageComboBox->model());
    QVERIFY(model);
    // The model takes ownership of the item, so it goes away with the dialog.
    auto *item = new QStandardItem(QStringLiteral("Deutsch"));
    item->setData(QStringLiteral("de"), ValueRole);
    model->appendRow(item);
    form.selectLanguage(QStringLiteral("de"));
    QSignalSpy loaded(Localization::getInstance(), &Localization::translatorsLoaded);

    form.apply->click();
    // A language that is not registered cannot be loaded, so the one in force stays; the choice is
    // written all the same. initialLanguage shows what a later dialog makes of such a value.
    QCOMPARE(loaded.size(), 0);
    QCOMPARE(Localization::getInstance()->getLoadedLocalization(), QStringLiteral("en"));
    QCOMPARE(file->line("Global", "Language"), QStringLiteral("Language=de"));
}

void TestClientSettingsDialog::themeItemWithoutTheme()
{
    auto *dialog = new ClientSettingsDialog;
    Form form(dialog);
    auto *model = qobject_cast<QStandardItemModel *>(form.themeComboBox->model());
    QVERIFY(model);
    // The item has no data under ValueRole, so reading a Style pointer from it gives null.
    model->appendRow(new QStandardItem(QStringLiteral("No theme")));
    form.themeComboBox->setCurrentIndex(model->rowCount() - 1);
    form.checkOneInstance->setChecked(false);
    // Emptied after the dialog has read its values, so each line found below must have been
    // written by Apply. A missing theme stops the Style line and the theme change, but not the
    // other settings.
    QVERIFY(file->write("[Global]\n"));

    form.apply->click();
    QCOMPARE(file->line("Global", "Style"), QString());
    QCOMPARE(Styles::getInstance()->getCurrentStyle()->getId(), QStringLiteral("light"));
    QCOMPARE(file->line("Global", "OneInstance"), QStringLiteral("OneInstance=false"));
    QCOMPARE(file->line("Global", "Language"), QStringLiteral("Language=en"));

    // a language switch renames the themes and leaves the odd item alone
    QVERIFY(Localization::getInstance()->load("ru"));
    QCOMPARE(form.themeComboBox->itemText(model->rowCount() - 1), QStringLiteral("No theme"));
}

void TestClientSettingsDialog::certificateCheck()
{
    // If the certificate were accepted from the start, the successful request further down would
    // prove nothing about the box.
    QVERIFY2(!brokerReachable(), "the broker's self-signed certificate is trusted already");
    auto *dialog = new ClientSettingsDialog;
    Form form(dialog);

    form.checkSslCert->setChecked(false);
    form.apply->click();
    // The box has an effect on real connections as soon as Apply is clicked, with no restart.
    QVERIFY(brokerReachable());
    QCOMPARE(log->linesContaining("SSL errors will be ignored").size(), 1);
    QCOMPARE(file->line("Global", "ignoreSslErrors"), QStringLiteral("ignoreSslErrors=true"));
    // said again on every Apply while the check is off
    form.apply->click();
    QCOMPARE(log->linesContaining("SSL errors will be ignored").size(), 2);
    QVERIFY(log->contents().contains("[WARNING] SSL errors will be ignored\n"));

    form.checkSslCert->setChecked(true);
    form.apply->click();
    // Ticking the box again has to undo the effect in the same process, and without another
    // warning, so the count stays at 2.
    QVERIFY(!brokerReachable());
    QCOMPARE(log->linesContaining("SSL errors will be ignored").size(), 2);
    QCOMPARE(file->line("Global", "ignoreSslErrors"), QStringLiteral("ignoreSslErrors=false"));
}

void TestClientSettingsDialog::hiddenBoxesWriteNothing_data()
{
    QTest::addColumn<bool>("store");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");

    // One row per box that depends on its surroundings; the settings section differs between them.
    QTest::newRow("no tray") << true << "checkCloseToTray"
                             << "MainWindow"
                             << "CloseToTray";
    QTest::newRow("no secret store") << false << "checkSecureStorage"
                                     << "Global"
                                     << "SecureStorage";
}

void TestClientSettingsDialog::hiddenBoxesWriteNothing()
{
    QFETCH(bool, store);
    QFETCH(QString, box);
    QFETCH(QString, section);
    QFETCH(QString, key);

    // Reaches into the private part of the settings to exchange the secret store, which is shared
    // by the whole process.
    SettingsPrivate *settings = SettingsPrivate::get(Settings::getInstance());
    std::unique_ptr<SecureStorageBase> real;
    if (!store) {
        // The real store is set aside, not destroyed, and the plain base class takes its place,
        // with which the dialog hides the box.
        real.reset(settings->secureStorage.release());
        settings->secureStorage.reset(new SecureStorageBase());
    }
    QVERIFY(file->write("[Global]\n"));
    auto *dialog = new ClientSettingsDialog;
    Form form(dialog);
    QCheckBox *hidden = dialog->findChild<QCheckBox *>(box);
    const bool wasHidden = hidden->isHidden();
    // Ticked although the user cannot see it, so that a dialog which wrote the box regardless
    // would leave a line in the file.
    hidden->setChecked(true);
    form.apply->click();
    // The results are kept in variables and checked only after the real store is back. A failing
    // check returns from the function at once and would leave the substitute in place for the
    // tests that follow.
    const QString afterApply = file->line(section, key);
    form.ok->click();
    const QString afterOk = file->line(section, key);
    if (real)
        settings->secureStorage.reset(real.release());

    QVERIFY(wasHidden);
    QCOMPARE(afterApply, QString());
    QCOMPARE(afterOk, QString());
    // Shows that Apply and OK did write the visible boxes, so the missing line is not due to
    // nothing having been saved.
    QCOMPARE(file->line("Global", "OneInstance"), QStringLiteral("OneInstance=true"));
}

void TestClientSettingsDialog::cancelAfterApplyKeepsWrites()
{
    auto *dialog = new ClientSettingsDialog;
    Form form(dialog);
    form.checkOneInstance->setChecked(false);
    form.apply->click();
    // The exact bytes after Apply, to compare with the file once the later changes have been
    // cancelled.
    const QByteArray applied = file->read();
    QVERIFY(applied.contains("OneInstance=false"));

    form.checkNotSecureWarning->setChecked(false);
    // Choosing a theme in the list must not switch to it before Apply, so after Cancel the light
    // one is still in force.
    form.themeComboBox->setCurrentIndex(1);
    form.cancel->click();
    // The dialog is deleted from the event loop and not within the click, hence the polling.
    QTRY_VERIFY(!form.dialog);
    QCOMPARE(file->read(), applied);
    QCOMPARE(Styles::getInstance()->getCurrentStyle()->getId(), QStringLiteral("light"));
}

void TestClientSettingsDialog::okAppliesAndCloses()
{
    auto *dialog = new ClientSettingsDialog;
    Form form(dialog);
    // Set up before the click, as the signal is sent while the click is still being handled.
    QSignalSpy finished(dialog, &QDialog::finished);
    dialog->show();
    form.checkNotSecureWarning->setChecked(false);
    form.ok->click();
    // Exactly one signal: applying and closing must not end the dialog twice.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
    QCOMPARE(file->line("Global", "NotSecureWarning"), QStringLiteral("NotSecureWarning=false"));
    QTRY_VERIFY(!form.dialog);
}

void TestClientSettingsDialog::languageSwitchRenamesThemesAndButtons()
{
    auto *dialog = new ClientSettingsDialog;
    Form form(dialog);
    form.selectLanguage(QStringLiteral("ru"));
    // Apply itself loads the new language, and the open dialog has to reword its texts before the
    // click returns, as nothing below waits.
    form.apply->click();

    QCOMPARE(form.themeComboBox->itemText(0), QStringLiteral("Светлая"));
    QCOMPARE(form.themeComboBox->itemText(1), QStringLiteral("Тёмная"));
    QCOMPARE(form.ok->text(), QStringLiteral("ОК"));
    QCOMPARE(form.apply->text(), QStringLiteral("Применить"));
    QCOMPARE(form.cancel->text(), QStringLiteral("Отмена"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Настройки"));
    QCOMPARE(dialog->findChild<QLabel *>("themeLabel")->text(), QStringLiteral("Тема"));
    QCOMPARE(form.checkSslCert->text(), QStringLiteral("Проверять SSL-сертификат"));
    // the languages keep their own names
    QCOMPARE(form.languageComboBox->itemText(0), QStringLiteral("English"));
    // and the width its fixed value
    const QSize size = dialog->size();
    // The English texts differ in length from the Russian ones, but the dialog must not resize
    // when they change.
    QVERIFY(Localization::getInstance()->load("en"));
    QCOMPARE(form.themeComboBox->itemText(1), QStringLiteral("Dark"));
    QCOMPARE(dialog->size(), size);
}

void TestClientSettingsDialog::screenshotsWithoutTray_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << "light";
    QTest::newRow("dark") << "dark";
}

void TestClientSettingsDialog::screenshotsWithoutTray()
{
    QFETCH(QString, theme);
    // Set before the dialog is built, so the picture shows the theme as the dialog starts with it.
    Styles::getInstance()->setCurrentStyle(theme, true);
    auto *dialog = new ClientSettingsDialog;
    QString error;
    const QImage image =
        Screenshot::take(dialog, QStringLiteral("clientsettingsdialog-notray"), theme, &error);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QCOMPARE(image.width(), dialog->width());
    const QString background =
        Styles::getInstance()->getCurrentStyle()->getColor(Style::Background).name();
    // Three pixels from the right edge lies within the layout's 12-pixel margin, where no widget
    // covers the background, so the colour there must be the theme's own.
    QCOMPARE(image.pixelColor(image.width() - 3, image.height() / 2).name(), background);
}

void TestClientSettingsDialog::trayOffersHideOnClose()
{
    // The tray started here keeps running for the rows after this one and is ended in
    // cleanupTestCase.
    QVERIFY(startTray());
    // Written before the dialog is built, since the box takes its state from the file at that
    // moment.
    QVERIFY(file->write("[MainWindow]\nCloseToTray=true\n"));
    auto *dialog = new ClientSettingsDialog;
    Form form(dialog);
    QVERIFY(!form.checkCloseToTray->isHidden());
    QVERIFY(form.checkCloseToTray->isChecked());
    QCOMPARE(dialog->height(), dialog->getHeightForWidth(dialog->width()));

    form.checkCloseToTray->setChecked(false);
    form.apply->click();
    // With the box visible the value is written, the counterpart of the "no tray" row in
    // hiddenBoxesWriteNothing.
    QCOMPARE(file->line("MainWindow", "CloseToTray"), QStringLiteral("CloseToTray=false"));
}

void TestClientSettingsDialog::screenshotsWithTray_data()
{
    // Takes over the theme rows, so that both sets of pictures cover the same themes.
    screenshotsWithoutTray_data();
}

void TestClientSettingsDialog::screenshotsWithTray()
{
    QFETCH(QString, theme);
    // Relies on trayOffersHideOnClose having started the tray; when run by itself, this test stops
    // here.
    QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    Styles::getInstance()->setCurrentStyle(theme, true);
    auto *dialog = new ClientSettingsDialog;
    QString error;
    const QImage image =
        Screenshot::take(dialog, QStringLiteral("clientsettingsdialog-tray"), theme, &error);
    QVERIFY2(!image.isNull(), qPrintable(error));
}

SLVN_XVFB_TEST_MAIN(TestClientSettingsDialog)
#include "tst_clientsettingsdialog.moc"
