/*
 * Checks the connection details dialog from outside, on an X display: texts, fixed size, copying,
 * closing and its look in two themes. Each test builds a dialog, wraps it in Form to reach the
 * inner widgets, sets values through the public setters and reads the label back. Language and
 * style are shared by the whole process, so they are set again before each test, and dialogs left
 * over are deleted after it. Copied text is read by a separate xclip process, and layout results
 * that may arrive late are polled with the QTRY macros.
 */
#include "localization.h"
#include "screenshot.h"
#include "serverinfodialog.h"
#include "style.h"
#include "styles.h"
#include "xvfbserver.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// Handles to the dialog's inner widgets. The raw pointers belong to the dialog and dangle once it
// is deleted; the QPointer alone turns null by itself, so it is the one to ask after a close.
struct Form
{
    explicit Form(ServerInfoDialog *dialog)
        : dialog(dialog)
    {
        info = dialog->findChild<QLabel *>(QStringLiteral("serverInfo"));
        buttonBox = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        // The buttons are told apart by role, not by text, so the lookup does not depend on the
        // language. Without the box both stay null, and complete() is false.
        if (buttonBox) {
            for (QAbstractButton *button : buttonBox->buttons()) {
                if (buttonBox->buttonRole(button) == QDialogButtonBox::AcceptRole)
                    close = qobject_cast<QPushButton *>(button);
                else if (buttonBox->buttonRole(button) == QDialogButtonBox::ActionRole)
                    copy = qobject_cast<QPushButton *>(button);
            }
        }
    }

    // A renamed or missing child shows up here as null. form() is the test that asks; the others
    // use the pointers unchecked.
    bool complete() const { return info && buttonBox && close && copy; }

    // filledText is the English label text for exactly these five values, so the two must change
    // together. longFarmNameShownWhole() also sets this same farm name again to get back to its
    // first height.
    void fill()
    {
        dialog->setFarmName(QStringLiteral("Main farm"));
        dialog->setServerUrl(QStringLiteral("https://broker.example:8443"));
        dialog->setFQDN(QStringLiteral("vdi-01.broker.example"));
        dialog->setPortalName(QStringLiteral("Office"));
        dialog->setIpAddress(QStringLiteral("127.0.0.1"));
    }

    QPointer<ServerInfoDialog> dialog;
    QLabel *info = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
    QPushButton *close = nullptr;
    QPushButton *copy = nullptr;
};

const QString filledText = QStringLiteral("Farm Name: Main farm\n"
                                          "Server Address: https://broker.example:8443\n"
                                          "FQDN: vdi-01.broker.example\n"
                                          "Portal Name: Office\n"
                                          "IP-address: 127.0.0.1");

// Adds farm0, farm1 and so on until the joined text has at least 120 characters, then cuts it
// there. Ten words of 5 characters and 9 blanks make 59, and nine more at 7 each, blank included,
// make 122, so the last word, farm18, loses its number. The blanks give the label places to wrap.
QString longFarmName()
{
    QStringList words;
    while (words.join(' ').size() < 120)
        words.append(QStringLiteral("farm%1").arg(words.size()));
    return words.join(' ').left(120);
}

// The real X selection as another program reads it: xclip asks this process, whose event loop
// answers while the spy waits.
QString readSelection(const QString &selection, QString *error)
{
    // QSignalSpy stores signal arguments as QVariant, which needs this enum known to the meta-type
    // system.
    qRegisterMetaType<QProcess::ExitStatus>();
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), selection,
                 QStringLiteral("-t"), QStringLiteral("UTF8_STRING")});
    // On failure the result is empty and *error says why. On success *error is left as it was, so
    // the caller has to pass in an empty string to tell the two apart.
    if (!xclip.waitForStarted(5000)) {
        *error =
            QStringLiteral("xclip does not start (Debian package xclip): ") + xclip.errorString();
        return QString();
    }
    // A blocking waitForFinished() would not do here: this process owns the selection and must
    // answer xclip's request from its event loop, so each would wait for the other until the
    // timeout.
    QSignalSpy finished(&xclip, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    if (!finished.wait(10000)) {
        xclip.kill();
        // Waits for the killed program to end, so that the QProcess is not destroyed while it
        // still runs.
        xclip.waitForFinished();
        *error = QStringLiteral("xclip did not finish reading the %1 selection").arg(selection);
        return QString();
    }
    if (xclip.exitCode() != 0) {
        *error =
            QStringLiteral("xclip failed: ") + QString::fromLocal8Bit(xclip.readAllStandardError());
        return QString();
    }
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

// Every line of the label is inside the label: nothing is cut off at the right or bottom edge.
bool showsWhole(QLabel *label)
{
    // QRect::right() is left + width - 1, so in a window 440 wide the label may end at 439 at
    // most, hence the strict comparison. geometry() counts from the label's parent, so the second
    // test supposes that this parent starts at the window's left edge.
    return label->heightForWidth(label->width()) <= label->height()
           && label->geometry().right() < label->window()->width();
}

} // namespace

// Qt Test runs the tests in the order of these slots, with init() and cleanup() around each data
// row as well. A slot ending in _data fills the table for the test it is named after.
class TestServerInfoDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void form();
    void textBeforeValues();
    void values();
    void equalValueRendersNothing_data();
    void equalValueRendersNothing();
    void languageSwitchKeepsValues();
    void copy_data();
    void copy();
    void closeAccepts();
    void longFarmNameShownWhole_data();
    void longFarmNameShownWhole();
    void screenshots_data();
    void screenshots();
};

void TestServerInfoDialog::initTestCase()
{
    // The selections and the screenshots need an X server, so a run on another platform, such as
    // offscreen, stops here before the first test.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
    QString error;
    // Fonts decide where lines wrap, and with that the heights and pictures checked below, so no
    // test runs without them.
    QVERIFY2(Screenshot::registerClientFonts(&error), qPrintable(error));
}

void TestServerInfoDialog::init()
{
    // Undoes what the language and theme tests leave behind, even when one of them stopped halfway
    // at a failed check.
    QVERIFY(Localization::getInstance()->load("en"));
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
}

void TestServerInfoDialog::cleanup()
{
    // A failed check returns from its test at once and leaves the dialog behind, and several tests
    // never delete theirs. The cast gives null for other top-level widgets, and deleting null does
    // nothing.
    for (QWidget *widget : QApplication::topLevelWidgets())
        delete qobject_cast<ServerInfoDialog *>(widget);
}

void TestServerInfoDialog::form()
{
    auto *dialog = new ServerInfoDialog;
    Form form(dialog);
    QVERIFY(form.complete());
    QCOMPARE(dialog->objectName(), QStringLiteral("ServerInfoDialog"));
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Connection details"));
    QCOMPARE(form.info->textInteractionFlags(),
             Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QVERIFY(form.info->wordWrap());
    QCOMPARE(form.buttonBox->buttons().size(), 2);
    QCOMPARE(form.close->text(), QStringLiteral("Close"));
    QCOMPARE(form.copy->text(), QStringLiteral("Copy"));
    QCOMPARE(dialog->width(), 440);
    // Equal minimum and maximum keep the user from resizing the dialog. The dialog itself still
    // moves both when its text needs another height, as longFarmNameShownWhole() shows.
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    auto *grid = dialog->findChild<QGridLayout *>(QStringLiteral("gridLayout"));
    QVERIFY(grid);
    QCOMPARE(grid->spacing(), 12);
    QCOMPARE(grid->contentsMargins(), QMargins(12, 12, 12, 12));
}

void TestServerInfoDialog::textBeforeValues()
{
    Form form(new ServerInfoDialog);
    // While a value is empty its line stays, with the blank after the colon; no line is dropped.
    QCOMPARE(form.info->text(), QStringLiteral("Farm Name: \nServer Address: \nFQDN: \n"
                                               "Portal Name: \nIP-address: "));
}

void TestServerInfoDialog::values()
{
    Form form(new ServerInfoDialog);
    form.fill();
    QCOMPARE(form.info->text(), filledText);

    // Names come from the broker: one that looks like markup is shown as typed, never rendered
    // (rich text would also join the five lines into one).
    const int plainHeight = form.info->heightForWidth(400);
    form.dialog->setFarmName(QStringLiteral("<h1>Farm</h1>"));
    QVERIFY(form.info->text().startsWith(QStringLiteral("Farm Name: <h1>Farm</h1>\n")));
    // A rendered heading would have another height, so the same height at the same width of 400
    // shows that the markup stayed plain text.
    QCOMPARE(form.info->heightForWidth(400), plainHeight);
}

void TestServerInfoDialog::equalValueRendersNothing_data()
{
    // The number picks the setter in the test's switch: 0 calls setFarmName(), and 4 falls to the
    // default branch, setIpAddress().
    QTest::addColumn<int>("field");
    QTest::newRow("farm name") << 0;
    QTest::newRow("server address") << 1;
    QTest::newRow("FQDN") << 2;
    QTest::newRow("portal name") << 3;
    QTest::newRow("IP address") << 4;
}

// The label is overwritten behind the dialog's back: only a real change renders it again.
void TestServerInfoDialog::equalValueRendersNothing()
{
    QFETCH(int, field);

    Form form(new ServerInfoDialog);
    form.fill();
    auto set = [&](const QString &value) {
        switch (field) {
        case 0:
            return form.dialog->setFarmName(value);
        case 1:
            return form.dialog->setServerUrl(value);
        case 2:
            return form.dialog->setFQDN(value);
        case 3:
            return form.dialog->setPortalName(value);
        default:
            return form.dialog->setIpAddress(value);
        }
    };
    set(QStringLiteral("value-7"));
    const QString rendered = form.info->text();
    // Without this check a setter that never reached the label would pass the next comparison.
    QVERIFY(rendered.contains(QStringLiteral(": value-7")));
    form.info->setText(QStringLiteral("untouched"));
    set(QStringLiteral("value-7"));
    QCOMPARE(form.info->text(), QStringLiteral("untouched"));
    set(QStringLiteral("value-8"));
    // value-7 occurs once in the rendered text, since fill() gave the other four fields different
    // values. Replacing it therefore gives the whole label expected for value-8, whichever field
    // the row sets.
    QCOMPARE(form.info->text(),
             QString(rendered).replace(QStringLiteral("value-7"), QStringLiteral("value-8")));
}

void TestServerInfoDialog::languageSwitchKeepsValues()
{
    Form form(new ServerInfoDialog);
    form.fill();
    // The dialog is open during the switch, so its texts and its size have to follow while the
    // window is on screen.
    form.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.dialog.data()));
    QVERIFY(Localization::getInstance()->load("ru"));
    // Compared at once, without a QTRY macro: the texts must be new by the time load() returns.
    // The layout may follow later, so showsWhole() is polled below.
    QCOMPARE(form.info->text(), QStringLiteral("Имя фермы: Main farm\n"
                                               "Адрес сервера: https://broker.example:8443\n"
                                               "FQDN: vdi-01.broker.example\n"
                                               "Имя портала: Office\n"
                                               "IP-адрес: 127.0.0.1"));
    QCOMPARE(form.dialog->windowTitle(), QStringLiteral("Сведения о подключении"));
    QCOMPARE(form.close->text(), QStringLiteral("Закрыть"));
    QCOMPARE(form.copy->text(), QStringLiteral("Копировать"));
    QCOMPARE(form.dialog->width(), 440);
    QTRY_VERIFY(showsWhole(form.info));

    QVERIFY(Localization::getInstance()->load("en"));
    QCOMPARE(form.info->text(), filledText);
    QCOMPARE(form.dialog->windowTitle(), QStringLiteral("Connection details"));
    QCOMPARE(form.close->text(), QStringLiteral("Close"));
}

void TestServerInfoDialog::copy_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "en";
    QTest::newRow("Russian") << "ru";
}

void TestServerInfoDialog::copy()
{
    QFETCH(QString, language);

    QVERIFY(Localization::getInstance()->load(language));
    QClipboard *clipboard = QGuiApplication::clipboard();
    QVERIFY(clipboard->supportsSelection());
    // Known old contents in both places: a Copy that filled just one of them would leave "before"
    // in the other and fail the comparison.
    clipboard->setText(QStringLiteral("before"), QClipboard::Clipboard);
    clipboard->setText(QStringLiteral("before"), QClipboard::Selection);

    QWidget parent;
    parent.resize(600, 400);
    parent.show();
    // The parent on the stack owns the dialog and deletes it when the test returns, early or not,
    // so nothing is left for cleanup().
    auto *dialog = new ServerInfoDialog(&parent);
    Form form(dialog);
    form.fill();
    QSignalSpy finished(dialog, &QDialog::finished);
    dialog->openOrShow();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QTest::mouseClick(form.copy, Qt::LeftButton);
    QVERIFY(dialog->isVisible());
    QCOMPARE(finished.size(), 0);

    const QString shown = form.info->text();
    // Four line breaks make five lines. This guards against comparing the clipboard with an empty
    // or partial label.
    QCOMPARE(shown.count('\n'), 4);
    QString error;
    const QString clipboardText = readSelection(QStringLiteral("clipboard"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(clipboardText, shown);
    // X keeps the primary selection, the one pasted with the middle button, apart from the
    // clipboard, so it is read by itself.
    const QString primaryText = readSelection(QStringLiteral("primary"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(primaryText, shown);
}

void TestServerInfoDialog::closeAccepts()
{
    auto *dialog = new ServerInfoDialog;
    Form form(dialog);
    QSignalSpy accepted(dialog, &QDialog::accepted);
    dialog->openOrShow();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QTest::mouseClick(form.close, Qt::LeftButton);
    QCOMPARE(accepted.size(), 1);
    // WA_DeleteOnClose merely posts the deletion, and no event loop runs here to carry it out.
    // Sending the deferred deletes by hand destroys the dialog, which turns the QPointer in Form
    // null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(form.dialog.isNull());
}

void TestServerInfoDialog::longFarmNameShownWhole_data()
{
    QTest::addColumn<bool>("setWhileShown");
    QTest::newRow("set before opening") << false;
    QTest::newRow("set while open") << true;
}

// The values arrive after the dialog fixed its size; the label wraps a long name and the
// height follows it, the width stays 440.
void TestServerInfoDialog::longFarmNameShownWhole()
{
    QFETCH(bool, setWhileShown);

    const QString name = longFarmName();
    QCOMPARE(name.size(), 120);
    auto *dialog = new ServerInfoDialog;
    Form form(dialog);
    form.fill();
    // The height with the short name, taken before the window is shown, is the measure for growing
    // and for shrinking back.
    const int shortHeight = dialog->height();
    if (!setWhileShown)
        dialog->setFarmName(name);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    if (setWhileShown)
        dialog->setFarmName(name);
    // The window's real size may reach a newly fixed size only after events are handled, so this
    // waits for the two to meet.
    QTRY_COMPARE(dialog->size(), dialog->minimumSize());
    QCOMPARE(dialog->width(), 440);
    QVERIFY(dialog->height() > shortHeight);
    QVERIFY(form.info->text().contains(name));
    QTRY_VERIFY2(showsWhole(form.info),
                 qPrintable(QStringLiteral("label %1 x %2 needs a height of %3")
                                .arg(form.info->width())
                                .arg(form.info->height())
                                .arg(form.info->heightForWidth(form.info->width()))));
    // A label that outgrew its place would run into the buttons.
    QVERIFY(form.info->geometry().bottom() < form.buttonBox->geometry().top());

    // a short name again gives the room back
    dialog->setFarmName(QStringLiteral("Main farm"));
    QTRY_COMPARE(dialog->height(), shortHeight);
}

void TestServerInfoDialog::screenshots_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << "light";
    QTest::newRow("dark") << "dark";
}

void TestServerInfoDialog::screenshots()
{
    QFETCH(QString, theme);

    Styles::getInstance()->setCurrentStyle(theme, true);
    const QString background =
        Styles::getInstance()->getCurrentStyle()->getColor(Style::Background).name();
    // The long name gets a picture of its own because it changes the height; the width must be 440
    // in both.
    const struct
    {
        const char *name;
        bool longName;
    } shots[] = {{"serverinfodialog", false}, {"serverinfodialog-longname", true}};
    for (const auto &shot : shots) {
        auto *dialog = new ServerInfoDialog;
        Form form(dialog);
        form.fill();
        if (shot.longName)
            dialog->setFarmName(longFarmName());
        QString error;
        const QImage image = Screenshot::take(dialog, QLatin1String(shot.name), theme, &error);
        QVERIFY2(!image.isNull(), qPrintable(error));
        QCOMPARE(image.width(), 440);
        // x = 2 lies within the left margin of 12 that form() checks, so this pixel shows the bare
        // background whatever the label contains.
        QCOMPARE(image.pixelColor(2, image.height() / 2).name(), background);
        QVERIFY(showsWhole(form.info));
        // Each round starts with a fresh dialog. If a check above returns early, cleanup() deletes
        // this one.
        delete dialog;
    }
}

SLVN_XVFB_TEST_MAIN(TestServerInfoDialog)
#include "tst_serverinfodialog.moc"
