/*
 * Covers MessageBox from its form and size to its answers, log lines, icons, translations and
 * buttons. Most tests build MessageParams, hand them to OpenBox, which opens the box over a window
 * and attaches signal spies and a driver, then act through the driver and compare the signals. The
 * class shares one log capture, so tests that read it pick out their own lines by the id of their
 * parameters. Language and style are reset before each test because several tests change them.
 */
#include "dialogdriver.h"
#include "localization.h"
#include "logcapture.h"
#include "messagebox.h"
#include "styles.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

using Buttons = QList<int>;

namespace {

TranslatableText plain(const QString &text)
{
    return TranslatableText::noTr(text);
}

// Takes texts from a context that has Russian translations, so a language switch visibly changes
// them.
TranslatableText buttonsText(const char *source)
{
    return TranslatableText("StandardButtonsRetranslator", source);
}

// A box over its own main window, opened as tasks open it.
struct OpenBox
{
    explicit OpenBox(const MessageParams &params)
    {
        window.resize(800, 600);
        window.show();
        box = new MessageBox(params, &window);
        // The spies are attached before the box opens, so no signal can slip past them. The driver
        // comes last because it is built on the open box.
        finished = std::make_unique<QSignalSpy>(box.data(), &QDialog::finished);
        accepted = std::make_unique<QSignalSpy>(box.data(), &QDialog::accepted);
        rejected = std::make_unique<QSignalSpy>(box.data(), &QDialog::rejected);
        box->openOrShow();
        driver = DialogDriver(box);
    }

    // Members are destroyed in reverse order, so the window goes last and takes along a box that
    // is still open. The box pointer is guarded because a closed box deletes itself earlier.
    QMainWindow window;
    QPointer<MessageBox> box;
    std::unique_ptr<QSignalSpy> finished;
    std::unique_ptr<QSignalSpy> accepted;
    std::unique_ptr<QSignalSpy> rejected;
    DialogDriver driver;
};

// 400 short words: far too tall for the usual width, yet able to wrap anywhere between words.
QString longText()
{
    QStringList words;
    for (int i = 0; i < 400; ++i)
        words.append(QStringLiteral("word%1").arg(i));
    return words.join(' ');
}

} // namespace

class TestMessageBox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void form();
    void results_data();
    void results();
    void showLoggedOncePerShowing();
    void checkBox_data();
    void checkBox();
    void iconColumn_data();
    void iconColumn();
    void heightForWidth_data();
    void heightForWidth();
    void informativeTextGivenLater();
    void languageSwitchWhileOpen();
    void defaultButtonFollowsOrder_data();
    void defaultButtonFollowsOrder();
    void ownButtonWidgetIsUsed();
    void newParamsReplaceButtons();
    void invalidRoleStillShowsButton();
    void windowModalOverParent();
    void styleSheetFollowsTheme();

private:
    // Lives from initTestCase() to cleanupTestCase() and gathers the lines of all tests, so
    // whoever reads it has to filter by id.
    std::unique_ptr<LogCapture> log;
};

void TestMessageBox::initTestCase()
{
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
    log = std::make_unique<LogCapture>();
    QVERIFY(log->isValid());
}

void TestMessageBox::init()
{
    QVERIFY(Localization::getInstance()->load("en"));
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
}

void TestMessageBox::cleanupTestCase()
{
    log.reset();
}

void TestMessageBox::form()
{
    MessageBox *box = new MessageBox(
        MessageParams::getOk(plain("Saved."), {}, MessageParams::Information), nullptr);
    QPointer<MessageBox> guard(box);
    QCOMPARE(box->objectName(), QStringLiteral("MessageBox"));
    // Other code finds the parts of the form by these object names, as the tests below do; the
    // name doubles as the failure message.
    for (const char *name : {"gridLayout", "gridLayout_2"})
        QVERIFY2(box->findChild<QGridLayout *>(name), name);
    for (const char *name : {"icon", "text", "informativeText"})
        QVERIFY2(box->findChild<QLabel *>(name), name);
    QVERIFY(box->findChild<QWidget *>("iconPlaceholder"));
    auto *buttonBox = box->findChild<QDialogButtonBox *>("buttonBox");
    QVERIFY(buttonBox);
    QCOMPARE(buttonBox->buttons().size(), 1);
    // The OK button is there, but the button box does not know it as a standard button. It was
    // added as an ordinary button, so its value can't be asked from the button box.
    QCOMPARE(buttonBox->standardButtons(), QDialogButtonBox::NoButton);
    auto *text = box->findChild<QLabel *>("text");
    QVERIFY(text->wordWrap());
    QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(text->textInteractionFlags() & Qt::LinksAccessibleByMouse);

    // 148 is the least height of a box and applies here because one short line needs less. Equal
    // minimum and maximum sizes keep the user from resizing it.
    QCOMPARE(box->size(), QSize(440, 148));
    QCOMPARE(box->minimumSize(), QSize(440, 148));
    QCOMPARE(box->maximumSize(), QSize(440, 148));
    QVERIFY(box->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(!(box->windowFlags() & Qt::WindowContextHelpButtonHint));
    // Building the box must not show it; that is left to openOrShow().
    QVERIFY(box->isHidden());
    // without a parent it is a free window
    box->openOrShow();
    QVERIFY(box->isVisible());
    QCOMPARE(box->windowModality(), Qt::NonModal);
    box->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(guard.isNull());
}

// An action is a verb, optionally followed by a button value in hexadecimal. The logged column has
// the button's text, its value as eight hex digits and its role number: [&Yes](00004000)<5> is Yes
// with YesRole. A box closed without a button logs only 00000000.
void TestMessageBox::results_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("yesFirst");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("rejectedCount");
    QTest::addColumn<QString>("logged");

    QTest::newRow("click yes") << "click 4000" << true << 0x4000 << 0 << "[&Yes](00004000)<5>";
    QTest::newRow("click no") << "click 10000" << true << 0x10000 << 0 << "[&No](00010000)<6>";
    QTest::newRow("return on yes") << "return" << true << 0x4000 << 0 << "[&Yes](00004000)<5>";
    QTest::newRow("return on no first")
        << "return" << false << 0x10000 << 0 << "[&No](00010000)<6>";
    QTest::newRow("escape") << "escape" << true << 0 << 1 << "00000000";
    QTest::newRow("close button") << "close" << true << 0 << 1 << "00000000";
    QTest::newRow("reject") << "reject" << true << 0 << 1 << "00000000";
    // The caller may end the box with a value that none of its buttons has; the result is passed
    // on unchanged and logged without a button.
    QTest::newRow("caller's done, no such button")
        << "done 80000" << true << 0x80000 << 0 << "00080000";
    QTest::newRow("caller's done on a button")
        << "done 4000" << false << 0x4000 << 0 << "[&Yes](00004000)<5>";
    // A button whose value is 0 gives the same result as closing the box and also counts as
    // rejected. Only the log, which names the button, tells the two apart.
    QTest::newRow("entry with value 0") << "click 0" << true << 0 << 1 << "[Later](00000000)<0>";
}

void TestMessageBox::results()
{
    QFETCH(QString, action);
    QFETCH(bool, yesFirst);
    QFETCH(int, result);
    QFETCH(int, rejectedCount);
    QFETCH(QString, logged);

    MessageParams params =
        MessageParams::getYesNo(plain("Go on?"), {}, MessageParams::Question, yesFirst);
    const QStringList words = action.split(' ');
    // An action without a number yields 0 here, since value(1) returns an empty string when there
    // is no second word. "click 10000" yields 0x10000, the value of No.
    const int value = words.value(1).toInt(nullptr, 16);
    if (words[0] == "click" && value == 0) {
        // Sets only the text, so value and role keep their defaults, which the log shows as
        // 00000000 and 0.
        ButtonInfo later;
        later.text = plain("Later");
        params.buttons.append(later);
    }
    OpenBox open(params);
    QVERIFY(open.box->isVisible());

    if (words[0] == "click")
        QVERIFY(open.driver.click(value));
    else if (words[0] == "return")
        open.driver.pressReturn();
    else if (words[0] == "escape")
        open.driver.pressEscape();
    else if (words[0] == "close")
        open.driver.closeWindow();
    else if (words[0] == "reject")
        open.box->reject();
    else if (words[0] == "done")
        open.box->done(value);

    QCOMPARE(open.finished->size(), 1);
    QCOMPARE(open.finished->first().first().toInt(), result);
    // QDialog emits accepted only for the result 1 and rejected only for 0. Button values such as
    // 0x4000 are neither, so even Yes gives no accepted signal, and callers have to listen to
    // finished.
    QCOMPARE(open.accepted->size(), 0);
    QCOMPARE(open.rejected->size(), rejectedCount);
    QVERIFY(open.box->isHidden());
    QVERIFY(open.driver.waitForDeleted());

    // The id keeps out lines of earlier rows. Comparing the whole list also proves that the end
    // was logged exactly once.
    const QStringList done = log->linesContaining(QStringLiteral("id=%1, result=").arg(params.id));
    QCOMPARE(done, QStringList{
                       QStringLiteral("MessageBox done: id=%1, result=%2").arg(params.id, logged)});
}

void TestMessageBox::showLoggedOncePerShowing()
{
    MessageParams params = MessageParams::getOk(plain("Disk full."), plain("Free some space."),
                                                MessageParams::Warning);
    params.title = plain("Storage");
    auto *box = new MessageBox(params, nullptr);
    // The box is shown again after it has finished, so it must not delete itself then.
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    const QString showLine = QStringLiteral("MessageBox show: ") + params.dump();
    QCOMPARE(showLine, QStringLiteral("MessageBox show: id=%1, title[Storage], text[Disk full.], "
                                      "informativeText[Free some space.], {[OK](00000400)<0>}")
                           .arg(params.id));

    box->show();
    box->hide();
    box->show();
    // Hiding a box without finishing it does not start a new showing, so the second show() adds no
    // line. Lines are counted by exact match because other lines carry the same id.
    QCOMPARE(log->linesContaining(params.id).count(showLine), 1);

    // a finished box that is shown again is a new showing
    box->done(0x400);
    box->show();
    QCOMPARE(log->linesContaining(params.id).count(showLine), 2);
    delete box;
}

void TestMessageBox::checkBox_data()
{
    QTest::addColumn<bool>("withCheckBox");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("logged");
    QTest::newRow("none") << false << false << "ok"
                          << "[OK](00000400)<0>";
    QTest::newRow("left off") << true << false << "ok"
                              << "[OK](00000400)<0>, checked=0";
    QTest::newRow("ticked") << true << true << "ok"
                            << "[OK](00000400)<0>, checked=1";
    QTest::newRow("ticked, then closed") << true << true << "escape"
                                         << "00000000, checked=1";
}

// The box tells what the user left in its check box, whichever way it was answered; the caller
// decides what a closed box's tick is worth.
void TestMessageBox::checkBox()
{
    QFETCH(bool, withCheckBox);
    QFETCH(bool, tick);
    QFETCH(QString, answer);
    QFETCH(QString, logged);

    MessageParams params =
        MessageParams::getOkCancel(plain("Go on?"), {}, MessageParams::Question, true);
    if (withCheckBox)
        params.checkBoxText = TranslatableText("StandardButtonsRetranslator", "Yes to &All");
    OpenBox open(params);
    QCOMPARE(open.driver.checkBoxText(), withCheckBox ? QStringLiteral("Yes to &All") : QString());
    QVERIFY(!open.driver.isChecked());
    // Returns whether there was a check box to toggle. If so, it is ticked from here on, in the
    // rows that expect it off as well.
    QCOMPARE(open.driver.toggleCheckBox(), withCheckBox);
    // translated with the box
    QVERIFY(Localization::getInstance()->load("ru"));
    if (withCheckBox)
        QVERIFY(open.driver.checkBoxText() != QStringLiteral("Yes to &All"));
    // For the row that leaves it off, the tick is taken back here. In the ticked rows the tick set
    // before the language switch has to survive it.
    if (withCheckBox && !tick)
        QVERIFY(open.driver.toggleCheckBox());
    QCOMPARE(open.driver.isChecked(), tick);
    QVERIFY(Localization::getInstance()->load("en"));

    // Starts as the opposite of what is expected, so the comparison fails if the handler never
    // runs.
    bool checked = !tick;
    // The state is read while finished is being emitted, as a caller would do it, because the box
    // is deleted soon afterwards. The captured locals stay valid, since the box is gone before
    // this function returns.
    connect(open.box.data(), &QDialog::finished, this,
            [&open, &checked] { checked = open.box->isChecked(); });
    if (answer == QLatin1String("ok"))
        QVERIFY(open.driver.click(QDialogButtonBox::Ok));
    else
        open.driver.pressEscape();
    QCOMPARE(checked, tick);
    QVERIFY(open.driver.waitForDeleted());
    QCOMPARE(
        log->linesContaining(QStringLiteral("id=%1, result=").arg(params.id)),
        QStringList{QStringLiteral("MessageBox done: id=%1, result=%2").arg(params.id, logged)});
    // value(0) gives an empty string when nothing was logged. The text is expected in English
    // because the box was shown before the switch to Russian.
    const QString show =
        log->linesContaining(QStringLiteral("MessageBox show: id=%1").arg(params.id)).value(0);
    QCOMPARE(show.contains(QStringLiteral(", checkBox[Yes to &All]")), withCheckBox);
}

// The types are plain numbers so that 0, which matches no icon, can be a row too. The last two
// rows show that a picture of the caller's own is used whether or not showIcon is set.
void TestMessageBox::iconColumn_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("showIcon");
    QTest::addColumn<bool>("custom");
    QTest::addColumn<int>("icon");

    QTest::newRow("information") << 1 << true << false << int(DialogDriver::InformationIcon);
    QTest::newRow("warning") << 2 << true << false << int(DialogDriver::WarningIcon);
    QTest::newRow("critical") << 3 << true << false << int(DialogDriver::CriticalIcon);
    QTest::newRow("question") << 4 << true << false << int(DialogDriver::QuestionIcon);
    QTest::newRow("no icon") << 3 << false << false << int(DialogDriver::NoIcon);
    QTest::newRow("unknown type") << 0 << true << false << int(DialogDriver::NoIcon);
    QTest::newRow("custom") << 1 << true << true << int(DialogDriver::CustomIcon);
    QTest::newRow("custom without showIcon") << 1 << false << true << int(DialogDriver::CustomIcon);
}

void TestMessageBox::iconColumn()
{
    QFETCH(int, type);
    QFETCH(bool, showIcon);
    QFETCH(bool, custom);
    QFETCH(int, icon);

    MessageParams params;
    params.type = MessageParams::Type(type);
    params.showIcon = showIcon;
    params.text = plain("Something happened.");
    params.buttons = {ButtonInfo::getButton(QDialogButtonBox::Ok)};
    // Deliberately not square: the icons of the style are checked to be square, so the two can't
    // be mistaken for each other.
    QPixmap customPixmap(20, 10);
    customPixmap.fill(Qt::red);
    if (custom)
        params.icon = customPixmap;
    OpenBox open(params);

    QCOMPARE(int(open.driver.icon()), icon);
    auto *label = open.box->findChild<QLabel *>("icon");
    auto *placeholder = open.box->findChild<QWidget *>("iconPlaceholder");
    auto *text = open.box->findChild<QLabel *>("text");
    const int iconSize = QApplication::style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    // margin and spacing
    const int textLeft = 24;
    // Without an icon the column disappears: the placeholder is hidden, the label shrinks to a
    // single pixel and the text starts right at the margin.
    if (icon == DialogDriver::NoIcon) {
        QVERIFY(placeholder->isHidden());
        QCOMPARE(label->size(), QSize(1, 1));
        QCOMPARE(text->geometry().left(), textLeft);
    } else {
        QVERIFY(placeholder->isVisible());
        QVERIFY(!label->pixmap()->isNull());
        // the style may have no picture as large as asked for, and the label takes what came
        QCOMPARE(label->size(), label->pixmap()->size());
        if (custom)
            QCOMPARE(label->size(), QSize(20, 10));
        else
            QVERIFY(label->width() <= iconSize && label->width() == label->height());
        QVERIFY(text->geometry().left() >= textLeft + label->width());
        // the icon sits at the top of its column
        QCOMPARE(label->mapTo(open.box, QPoint()).y(), 24);
    }
    // Checks the pixels and not just the size, so a scaled or substituted picture would be
    // noticed.
    if (custom)
        QCOMPARE(label->pixmap()->toImage().pixelColor(5, 5), QColor(Qt::red));
    open.box->reject();
}

void TestMessageBox::heightForWidth_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("informative");
    QTest::addColumn<bool>("grows");

    QTest::newRow("short") << "Done."
                           << "" << false;
    QTest::newRow("short with informative") << "Done."
                                            << "Nothing else to do." << false;
    QTest::newRow("very long") << longText() << "" << true;
    QTest::newRow("very long informative") << "Done." << longText() << true;
}

// A box keeps a width of 440 and at least 148 in height as long as its text fits. When the height
// needed at 440 exceeds the screen, the box becomes wider until the height fits. Either way the
// size is fixed, so minimum, maximum and actual size agree.
void TestMessageBox::heightForWidth()
{
    QFETCH(QString, text);
    QFETCH(QString, informative);
    QFETCH(bool, grows);

    OpenBox open(MessageParams::getOk(plain(text), plain(informative), MessageParams::Critical));
    const int width = open.box->width();
    QCOMPARE(open.box->minimumWidth(), width);
    QCOMPARE(open.box->maximumWidth(), width);
    // For the width finally chosen, the height is what the layout needs, but never under 148.
    QCOMPARE(open.box->height(), qMax(148, open.box->getHeightForWidth(width)));
    QCOMPARE(open.box->minimumHeight(), open.box->height());
    QCOMPARE(open.box->maximumHeight(), open.box->height());
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    if (grows) {
        QVERIFY2(open.box->height() > 400, qPrintable(QString::number(open.box->height())));
        // too tall for the screen at the usual width, it takes as much more width as it needs
        QVERIFY(open.box->getHeightForWidth(440) > screen.height());
        QVERIFY2(width > 440 && width <= screen.width(), qPrintable(QString::number(width)));
        QVERIFY(open.box->height() <= screen.height());
    } else {
        QCOMPARE(width, 440);
        QCOMPARE(open.box->height(), 148);
    }
    auto *informativeLabel = open.box->findChild<QLabel *>("informativeText");
    // An empty informative text hides its label, so it takes no room in the layout.
    QCOMPARE(informativeLabel->isHidden(), informative.isEmpty());
    QCOMPARE(open.driver.informativeText(), informative);
    // the whole text fits in the box
    auto *textLabel = open.box->findChild<QLabel *>("text");
    QVERIFY(textLabel->height() >= textLabel->heightForWidth(textLabel->width()));
    open.box->reject();
}

// Texts can change while the box is open. The informative label has to appear with its first text
// and vanish again with an empty one, without the box being reopened.
void TestMessageBox::informativeTextGivenLater()
{
    OpenBox open(MessageParams::getOk(plain("Main"), {}, MessageParams::Information));
    auto *label = open.box->findChild<QLabel *>("informativeText");
    QVERIFY(label->isHidden());
    open.box->setInformativeText(plain("More details."));
    QVERIFY(label->isVisible());
    QCOMPARE(open.driver.informativeText(), QStringLiteral("More details."));
    open.box->setText(plain("Other main"));
    QCOMPARE(open.driver.text(), QStringLiteral("Other main"));
    open.box->setInformativeText({});
    QVERIFY(label->isHidden());
    open.box->reject();
}

// Title, both texts and the buttons all have to change in the open box. The answer afterwards is
// still the number 0x10000 for No, so results do not depend on the language.
void TestMessageBox::languageSwitchWhileOpen()
{
    MessageParams params = MessageParams::getYesNo(buttonsText("Retry"), buttonsText("Help"),
                                                   MessageParams::Question, true);
    params.title = buttonsText("Close");
    OpenBox open(params);
    QCOMPARE(open.driver.title(), QStringLiteral("Close"));
    QCOMPARE(open.driver.text(), QStringLiteral("Retry"));
    QCOMPARE(open.driver.informativeText(), QStringLiteral("Help"));
    QCOMPARE(open.driver.buttonText(QDialogButtonBox::Yes), QStringLiteral("&Yes"));

    QVERIFY(Localization::getInstance()->load("ru"));
    QCOMPARE(open.driver.title(), QStringLiteral("Закрыть"));
    QCOMPARE(open.driver.text(), QStringLiteral("Повторить"));
    QCOMPARE(open.driver.informativeText(), QStringLiteral("Справка"));
    QCOMPARE(open.driver.buttonText(QDialogButtonBox::Yes), QStringLiteral("&Да"));
    QCOMPARE(open.driver.buttonText(QDialogButtonBox::No), QStringLiteral("&Нет"));
    QVERIFY(open.driver.click(QDialogButtonBox::No));
    // The spy keeps a copy of the signal's arguments, so the result can be read whatever has
    // become of the box.
    QCOMPARE(open.finished->first().first().toInt(), 0x10000);
}

// The last argument of getYesNo() and getOkCancel() decides which button is listed first. The list
// order matters beyond the looks, because the first button is the one that Return triggers.
void TestMessageBox::defaultButtonFollowsOrder_data()
{
    QTest::addColumn<MessageParams>("params");
    QTest::addColumn<Buttons>("order");

    const TranslatableText text = plain("Question?");
    QTest::newRow("yes, no") << MessageParams::getYesNo(text, {}, MessageParams::Question, true)
                             << Buttons{QDialogButtonBox::Yes, QDialogButtonBox::No};
    QTest::newRow("no, yes") << MessageParams::getYesNo(text, {}, MessageParams::Question, false)
                             << Buttons{QDialogButtonBox::No, QDialogButtonBox::Yes};
    QTest::newRow("ok, cancel") << MessageParams::getOkCancel(text, {}, MessageParams::Warning,
                                                              true)
                                << Buttons{QDialogButtonBox::Ok, QDialogButtonBox::Cancel};
    QTest::newRow("cancel, ok") << MessageParams::getOkCancel(text, {}, MessageParams::Warning,
                                                              false)
                                << Buttons{QDialogButtonBox::Cancel, QDialogButtonBox::Ok};
}

void TestMessageBox::defaultButtonFollowsOrder()
{
    QFETCH(MessageParams, params);
    QFETCH(Buttons, order);

    OpenBox open(params);
    QCOMPARE(open.driver.buttons(), order);
    QCOMPARE(open.driver.defaultButton(), order.first());
    // Asks the box which child would have focus, which does not need the window to be active.
    QCOMPARE(open.box->focusWidget(), open.driver.button(order.first()));
    // The cast is needed because isDefault() belongs to QPushButton, while the driver hands out
    // the abstract button type.
    QVERIFY(!static_cast<QPushButton *>(open.driver.button(order.last()))->isDefault());
    open.driver.pressReturn();
    QCOMPARE(open.finished->size(), 1);
    QCOMPARE(open.finished->first().first().toInt(), order.first());
}

void TestMessageBox::ownButtonWidgetIsUsed()
{
    // The caller's widget starts with a text of its own, to see that the text of its entry,
    // "Retry", replaces it.
    auto *mine = new QPushButton(QStringLiteral("before"));
    MessageParams params;
    params.text = plain("Pick one.");
    ButtonInfo retry = ButtonInfo::getButton(QDialogButtonBox::Retry);
    retry.button = mine;
    // Mixes an entry that brings its own widget with one for which the box has to create the
    // button.
    params.buttons = {retry, ButtonInfo::getButton(QDialogButtonBox::Cancel)};
    OpenBox open(params);

    auto *buttonBox = open.box->findChild<QDialogButtonBox *>("buttonBox");
    QCOMPARE(buttonBox->buttons().size(), 2);
    QVERIFY(buttonBox->buttons().contains(mine));
    QCOMPARE(mine->text(), QStringLiteral("Retry"));
    QCOMPARE(open.driver.button(QDialogButtonBox::Retry), mine);
    QCOMPARE(buttonBox->buttonRole(mine), QDialogButtonBox::AcceptRole);
    // Clicks the widget directly. The result is still 0x80000, the value of the entry the widget
    // was given for.
    mine->click();
    QCOMPARE(open.finished->first().first().toInt(), 0x80000);
}

void TestMessageBox::newParamsReplaceButtons()
{
    OpenBox open(MessageParams::getYesNo(plain("First?"), {}, MessageParams::Question, true));
    // Guarded, so that the deletion of the replaced button can be observed.
    QPointer<QAbstractButton> oldYes = open.driver.button(QDialogButtonBox::Yes);
    open.box->setParams(MessageParams::getOk(plain("Second."), {}, MessageParams::Information));
    auto *buttonBox = open.box->findChild<QDialogButtonBox *>("buttonBox");
    // The old buttons have to leave the button box at once, even though the objects are deleted
    // only when the deferred events are sent below.
    QCOMPARE(buttonBox->buttons().size(), 1);
    QCOMPARE(open.driver.buttons(), Buttons{QDialogButtonBox::Ok});
    QCOMPARE(open.driver.text(), QStringLiteral("Second."));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(oldYes.isNull());
    // The new button must be connected like the first ones: its click ends the open box with
    // 0x400, the value of OK.
    QVERIFY(open.driver.click(QDialogButtonBox::Ok));
    QCOMPARE(open.finished->first().first().toInt(), 0x400);
}

// QDialogButtonBox refuses to add a button with InvalidRole, so handing the role straight through
// would leave the box without any button. The button has to be shown all the same, inside the box,
// and to answer with its own value.
void TestMessageBox::invalidRoleStillShowsButton()
{
    MessageParams params;
    params.text = plain("Odd button.");
    ButtonInfo odd;
    odd.text = plain("Odd");
    odd.role = QDialogButtonBox::InvalidRole;
    odd.standardButton = QDialogButtonBox::Ignore;
    params.buttons = {odd};
    OpenBox open(params);
    QAbstractButton *button = open.driver.button(QDialogButtonBox::Ignore);
    QVERIFY(button);
    QVERIFY(button->isVisible());
    QVERIFY(open.box->isAncestorOf(button));
    QVERIFY(open.driver.click(QDialogButtonBox::Ignore));
    QCOMPARE(open.finished->first().first().toInt(), int(QDialogButtonBox::Ignore));
}

void TestMessageBox::windowModalOverParent()
{
    OpenBox open(MessageParams::getOk(plain("Blocking."), {}, MessageParams::Information));
    QCOMPARE(open.box->windowModality(), Qt::WindowModal);
    QCOMPARE(open.box->parentWidget(), &open.window);
    // The window-modal box is the active modal widget, which is how a test can find it without
    // holding a pointer to it.
    QCOMPARE(QApplication::activeModalWidget(), open.box.data());
    // With a timeout of 0 the box has to be found at once, since it is already open. After its
    // deletion the same call has to give an invalid driver, not a stale one.
    QCOMPARE(DialogDriver::waitForMessageBox(0).dialog(), open.box.data());
    open.box->reject();
    QVERIFY(open.driver.waitForDeleted());
    QVERIFY(!DialogDriver::waitForMessageBox(0).isValid());
}

// The expected colours are written out in alpha-first notation, so ff0c0b2c is the opaque colour
// 0c0b2c. The open box has to take on the new sheet during setCurrentStyle(), as no events are
// processed before the comparison.
void TestMessageBox::styleSheetFollowsTheme()
{
    OpenBox open(MessageParams::getOk(plain("Themed."), {}, MessageParams::Information));
    QCOMPARE(open.box->styleSheet(),
             QStringLiteral("MessageBox#MessageBox:window { background-color: #fff5f5f5; }"));
    Styles::getInstance()->setCurrentStyle(QStringLiteral("dark"), true);
    QCOMPARE(open.box->styleSheet(),
             QStringLiteral("MessageBox#MessageBox:window { background-color: #ff0c0b2c; }"));
    // The labels carry style sheets of their own for the text colour, so the window's rule alone
    // would not show that they followed the switch.
    QVERIFY(open.box->findChild<QLabel *>("text")->styleSheet().contains("#ffffffff"));
    open.box->reject();
}

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
