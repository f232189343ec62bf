/*
 * Exercises the Dialog base class by itself: its window flags and deletion on close, the modality
 * it opens with, its translated title, and the size it derives from its layout. English is loaded
 * again before every test, so the expected titles hold even after a test that switched the
 * language. Dialogs made with new delete themselves when closed or are deleted by hand, and the
 * tests flush DeferredDelete events to see the former happen. Dialogs on the stack switch
 * WA_DeleteOnClose off instead.
 */
#include "dialog.h"
#include "localization.h"
#include "styles.h"

#include <QtTest>
#include <QtWidgets>

namespace {

TranslatableText closeText()
{
    return TranslatableText("StandardButtonsRetranslator", "Close");
}

// Writes an empty title in retranslate(), as form code does, and counts the calls to show.
class FormDialog : public Dialog
{
public:
    using Dialog::Dialog;
    int retranslated = 0;
    int shown = 0;

    // Does not call the base version, so a title that is right after a language switch must have
    // been written again after this ran.
    void retranslate() override
    {
        ++retranslated;
        setWindowTitle(QString());
    }
    // Counts requests, not changes: a show() on a dialog that is already visible would count too,
    // which raiseAndActivate() relies on.
    void setVisible(bool visible) override
    {
        if (visible)
            ++shown;
        Dialog::setVisible(visible);
    }
};

} // namespace

// Qt Test runs the private slots in declared order, calls init() before each test and each data
// row, and pairs a test with the slot of the same name plus _data.
class TestDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void windowBehaviour();
    void openOrShow_data();
    void openOrShow();
    void raiseAndActivate_data();
    void raiseAndActivate();
    void titleSurvivesRetranslate();
    void heightForWidthLayout();
    void minimumSizeHintWithoutHeightForWidth();
    void currentHeightWithoutHint();
};

void TestDialog::initTestCase()
{
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
}

void TestDialog::init()
{
    QVERIFY(Localization::getInstance()->load("en"));
}

void TestDialog::windowBehaviour()
{
    // The help button flag is passed on purpose, to see that Dialog strips it. The QPointer turns
    // null once the dialog has deleted itself.
    QPointer<Dialog> dialog = new Dialog(nullptr, Qt::WindowContextHelpButtonHint);
    QCOMPARE(Dialog::prettyWidth(), 440);
    QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(dialog->windowTitle().isEmpty());
    QVERIFY(dialog->getWindowTitleTr().tr().isEmpty());

    dialog->setWindowTitleTr(closeText());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Close"));
    QVERIFY(dialog->getWindowTitleTr().isEqual(closeText()));

    dialog->show();
    dialog->accept();
    // Deletion on close is only posted, and no event loop runs here to carry it out, so the events
    // are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(dialog.isNull());
}

void TestDialog::openOrShow_data()
{
    QTest::addColumn<bool>("withParent");
    QTest::newRow("window-modal over the parent") << true;
    QTest::newRow("free window") << false;
}

void TestDialog::openOrShow()
{
    QFETCH(bool, withParent);

    QMainWindow window;
    window.show();
    QPointer<Dialog> dialog = new Dialog(withParent ? &window : nullptr);
    dialog->openOrShow();
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->isWindow());
    QCOMPARE(dialog->windowModality(), withParent ? Qt::WindowModal : Qt::NonModal);
    // With a parent the dialog must register as the active modal widget; without one nothing is
    // modal and the result is null.
    QCOMPARE(QApplication::activeModalWidget(), withParent ? dialog.data() : nullptr);
    dialog->reject();
    QVERIFY(!dialog->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(dialog.isNull());
}

void TestDialog::raiseAndActivate_data()
{
    QTest::addColumn<bool>("withParent");
    QTest::newRow("with parent") << true;
    QTest::newRow("without parent") << false;
}

void TestDialog::raiseAndActivate()
{
    QFETCH(bool, withParent);

    QMainWindow window;
    window.show();
    auto *dialog = new FormDialog(withParent ? &window : nullptr);
    dialog->raiseAndActivate();
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->shown, 1);
    QCOMPARE(dialog->windowModality(), withParent ? Qt::WindowModal : Qt::NonModal);

    // a visible dialog is only raised
    dialog->raiseAndActivate();
    QCOMPARE(dialog->shown, 1);
    QVERIFY(dialog->isVisible());
    // The dialog was never closed, so nothing else has deleted it; deleting it also takes it out
    // of its parent before the window goes.
    delete dialog;
}

void TestDialog::titleSurvivesRetranslate()
{
    FormDialog dialog;
    dialog.setWindowTitleTr(closeText());
    dialog.show();
    QVERIFY(Localization::getInstance()->load("ru"));
    // Checked straight after load() with no event processing in between, so the dialog has to be
    // updated within that call, and exactly once per switch.
    QCOMPARE(dialog.retranslated, 1);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Закрыть"));
    QVERIFY(Localization::getInstance()->load("en"));
    QCOMPARE(dialog.retranslated, 2);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Close"));
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
}

void TestDialog::heightForWidthLayout()
{
    Dialog dialog;
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    auto *layout = new QVBoxLayout(&dialog);
    QStringList words;
    // 200 words in a wrapping label make the layout trade width for height, so 200 pixels need
    // more lines than 440.
    for (int i = 0; i < 200; ++i)
        words.append(QStringLiteral("word%1").arg(i));
    auto *label = new QLabel(words.join(' '));
    label->setWordWrap(true);
    layout->addWidget(label);
    QVERIFY(dialog.hasHeightForWidth());
    QCOMPARE(dialog.getHeightForWidth(440), dialog.heightForWidth(440));
    QVERIFY(dialog.getHeightForWidth(200) > dialog.getHeightForWidth(440));
    dialog.setupFixedSize();
    QCOMPARE(dialog.size(), QSize(440, dialog.heightForWidth(440)));
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
}

void TestDialog::minimumSizeHintWithoutHeightForWidth()
{
    Dialog dialog;
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    auto *layout = new QVBoxLayout(&dialog);
    auto *edit = new QLineEdit;
    edit->setMinimumHeight(77);
    layout->addWidget(edit);
    QVERIFY(!dialog.hasHeightForWidth());
    QVERIFY(dialog.minimumSizeHint().height() >= 77);
    // With no height-for-width in the layout, the height comes from the minimum size hint,
    // whatever width is asked for.
    QCOMPARE(dialog.getHeightForWidth(440), dialog.minimumSizeHint().height());
}

void TestDialog::currentHeightWithoutHint()
{
    Dialog dialog;
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    dialog.resize(300, 123);
    // Without a layout the hint is invalid, so the current height, 123, is what remains.
    // setupFixedSize() then keeps that height but replaces the width of 300 with 440.
    QVERIFY(dialog.minimumSizeHint().height() < 0);
    QCOMPARE(dialog.getHeightForWidth(440), 123);
    dialog.setupFixedSize();
    QCOMPARE(dialog.size(), QSize(440, 123));
}

QTEST_MAIN(TestDialog)
#include "tst_dialog.moc"
