/*
 * Checks how dialogs work together with themes, tasks and the test driver. AskingTask opens a busy
 * dialog and a question in one step and then waits, so a test can either terminate it from outside
 * or answer the question as a user would. In both cases the task has to close what it opened, and
 * the tests watch through guarded pointers and signal spies until dialogs and task are gone. The
 * theme test needs no task: it switches styles under three open dialogs.
 */
#include "dialog.h"
#include "dialogdriver.h"
#include "localization.h"
#include "messagebox.h"
#include "operationdialog.h"
#include "style.h"
#include "styles.h"
#include "task.h"
#include "taskterminationhelper.h"
#include "waitingspinnerwidget.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// A flow as the later tasks build it: a busy dialog while it "waits for the broker", then a
// question; both registered with the termination helper.
class AskingTask : public Task
{
    Q_OBJECT

public:
    enum Step {
        Ask = 0,
    };
    Q_ENUM(Step)

    explicit AskingTask(QWidget *window)
        : window(window)
    {
    }

    QWidget *window;
    TaskTerminationHelper helper{this};
    // Guarded pointers, because the dialogs delete themselves when closed and may be gone while
    // the task still exists.
    QPointer<OperationDialog> busy;
    QPointer<MessageBox> box;
    int answers = 0;
    int cancels = 0;

protected:
    // Opens both dialogs without blocking and returns at once. Because the step is set to finish
    // manually, the Success returned here does not end it: onAnswer() ends the step, or onCancel()
    // ends the whole task.
    Q_INVOKABLE int stepAsk()
    {
        setManualStepFinish(true);
        busy = new OperationDialog(window);
        busy->setText(QStringLiteral("Requesting data."));
        helper.add(busy);
        connect(busy, &QDialog::rejected, this, &AskingTask::onCancel);
        busy->openOrShow();

        box = new MessageBox(MessageParams::getYesNo(TranslatableText::noTr("Go on?"), {},
                                                     MessageParams::Question, true),
                             window);
        helper.add(box);
        // finished carries the button value and comes however the box is closed, so one slot
        // covers each kind of answer.
        connect(box, &QDialog::finished, this, &AskingTask::onAnswer);
        box->openOrShow();
        return Success;
    }

private slots:
    void onAnswer(int result)
    {
        ++answers;
        // Only Yes counts as success. No, and a box closed without a button, which reports 0, both
        // make the step fail.
        finishCurrentStep(result == QDialogButtonBox::Yes ? Success : Failure);
    }
    void onCancel()
    {
        ++cancels;
        terminate(101);
    }
};

} // namespace

class TestDialogKit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void themeSwitchRestylesOpenDialogs();
    void terminatedTaskClosesItsDialogs();
    void driverAnswersTaskQuestion();
};

void TestDialogKit::initTestCase()
{
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    QVERIFY(localization->load("en"));
}

void TestDialogKit::init()
{
    // The theme test leaves the dark style behind, so each test starts again from light.
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
}

void TestDialogKit::themeSwitchRestylesOpenDialogs()
{
    QMainWindow window;
    window.show();
    auto *box = new MessageBox(
        MessageParams::getOk(TranslatableText::noTr("Notice."), {}, MessageParams::Information),
        &window);
    box->show();
    auto *busy = new OperationDialog(&window);
    busy->show();
    auto *plainDialog = new Dialog(&window);
    plainDialog->setObjectName(QStringLiteral("WebLogin"));
    auto *label = new QLabel(QStringLiteral("page"), plainDialog);
    // The object name and the label were both added after construction, so the style has to be
    // applied again to take them in; the selector checked below contains the name.
    plainDialog->updateStyle();
    plainDialog->show();

    const QList<Dialog *> dialogs{box, busy, plainDialog};
    // Starting from light, each entry is a real change. The list ends on dark, which the check
    // after the loop depends on.
    for (const char *id : {"dark", "light", "dark"}) {
        Styles::getInstance()->setCurrentStyle(QString::fromLatin1(id), true);
        Style *style = Styles::getInstance()->getCurrentStyle();
        const QString background = style->getColorHex(Style::Background);
        const QString foreground = style->getColorHex(Style::Foreground);
        for (Dialog *dialog : dialogs) {
            // Gives for example MessageBox#MessageBox:window, or Dialog#WebLogin:window for the
            // plain dialog, so the rule fits that one window and not its children.
            const QString selector =
                QStringLiteral("%1#%2:window")
                    .arg(QString::fromLatin1(dialog->metaObject()->className()),
                         dialog->objectName());
            QCOMPARE(dialog->styleSheet(),
                     QStringLiteral("%1 { background-color: %2; }").arg(selector, background));
            const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
            for (QLabel *child : labels)
                QVERIFY2(child->styleSheet().contains(foreground), qPrintable(child->objectName()));
            // the background reaches the pixels
            QCOMPARE(dialog->grab().toImage().pixelColor(2, 2), style->getColor(Style::Background));
        }
        // The spinner has a colour of its own apart from the style sheets, so it is compared
        // separately.
        QCOMPARE(busy->findChild<WaitingSpinnerWidget *>()->color(),
                 style->getColor(Style::Foreground));
    }
    // A fixed value in alpha-first notation, opaque white for the dark style, so the test does not
    // rest only on what Style itself reports.
    QVERIFY(label->styleSheet().contains(QStringLiteral("#ffffffff")));
    delete box;
    delete busy;
    delete plainDialog;
}

void TestDialogKit::terminatedTaskClosesItsDialogs()
{
    QMainWindow window;
    window.show();
    auto *task = new AskingTask(&window);
    QPointer<AskingTask> taskGuard(task);
    QVERIFY(task->execute());
    // Copied out of the task, because its members can't be read once the task has deleted itself.
    QPointer<MessageBox> box = task->box;
    QPointer<OperationDialog> busy = task->busy;
    QVERIFY(box && box->isVisible());
    QVERIFY(busy && busy->isVisible());
    QSignalSpy boxFinished(box.data(), &QDialog::finished);
    QSignalSpy busyRejected(busy.data(), &QDialog::rejected);

    QVERIFY(task->terminate(Task::Unknown));
    QVERIFY(!box || !box->isVisible());
    QVERIFY(!busy || !busy->isVisible());
    // No slot of the task may run during its own termination; onCancel() would otherwise call
    // terminate() a second time. Reading the counters here also requires that the task is deleted
    // later, not inside terminate().
    QCOMPARE(task->answers, 0);
    QCOMPARE(task->cancels, 0);
    // The deletions are deferred, and QTRY_VERIFY runs the event loop until they have happened.
    QTRY_VERIFY(box.isNull() && busy.isNull());
    QTRY_VERIFY(taskGuard.isNull());
    // the dialogs did finish, only the task no longer listened
    QCOMPARE(boxFinished.size(), 1);
    QCOMPARE(busyRejected.size(), 1);
}

void TestDialogKit::driverAnswersTaskQuestion()
{
    QMainWindow window;
    window.show();
    auto *task = new AskingTask(&window);
    QSignalSpy finished(task, &Task::finished);
    QVERIFY(task->execute());

    DialogDriver busy = DialogDriver::waitForOperationDialog();
    QVERIFY(busy.isValid());
    QCOMPARE(busy.text(), QStringLiteral("Requesting data."));
    DialogDriver question = DialogDriver::waitForMessageBox();
    QVERIFY2(question.isValid(), "no message box");
    QCOMPARE(question.text(), QStringLiteral("Go on?"));
    QCOMPARE(question.icon(), DialogDriver::QuestionIcon);
    QCOMPARE(question.buttons(), (QList<int>{QDialogButtonBox::Yes, QDialogButtonBox::No}));
    // The click makes the box emit finished with Yes, onAnswer() finishes the only step with
    // Success, and the task then reports that as its own result.
    QVERIFY(question.click(QDialogButtonBox::Yes));

    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toInt(), int(Task::Success));
    // the task's end closed the busy dialog it still had open
    QVERIFY(busy.waitForDeleted());
    QVERIFY(question.waitForDeleted());
}

QTEST_MAIN(TestDialogKit)
#include "tst_dialogkit.moc"
