/*
 * Shuts the client down in five steps run one after the other. Only the question waits for the
 * user: its step returns at once and onAskQuitConfirmationMessageClosed() ends it later. Yes lets
 * the remaining steps run, while another answer finishes the task before a window is touched. The
 * message box is held through a QPointer, so raise() can tell whether it still exists.
 */
#include "taskquitapplication.h"

#include "messagebox.h"
#include "messageparams.h"
#include "shellaccess.h"
#include "taskterminationhelper.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

class TaskQuitApplicationPrivate
{
public:
    explicit TaskQuitApplicationPrivate(TaskQuitApplication *owner)
        : q(owner)
        , helper(owner)
    {
    }

    TaskQuitApplication *const q;
    QPointer<MessageBox> confirmation;
    TaskTerminationHelper helper;
};

TaskQuitApplication::TaskQuitApplication()
    : d(new TaskQuitApplicationPrivate(this))
{
}

TaskQuitApplication::~TaskQuitApplication() = default;

QList<int> TaskQuitApplication::getDefaultSteps() const
{
    QList<int> steps = Task::getDefaultSteps();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        steps.removeAll(RemoveSystemTrayIcon);
    return steps;
}

void TaskQuitApplication::raise()
{
    if (getCurrentStep() == AskQuitConfirmation && d->confirmation)
        d->confirmation->raiseAndActivate();
}

int TaskQuitApplication::stepAskQuitConfirmation()
{
    // The box is opened without blocking, so the step has to stay open after this return; the
    // closed handler finishes it.
    setManualStepFinish(true);
    const MessageParams params = MessageParams::getYesNo(
        TranslatableText("TaskQuitApplication",
                         QT_TRANSLATE_NOOP("TaskQuitApplication", "Do you really want to leave?")),
        TranslatableText(), MessageParams::Question, true);
    d->confirmation = new MessageBox(params, ShellAccess::getInstance()->mainWindow());
    d->helper.add(d->confirmation);
    connect(d->confirmation.data(), &QDialog::finished, this,
            &TaskQuitApplication::onAskQuitConfirmationMessageClosed);
    d->confirmation->openOrShow();
    return Success;
}

void TaskQuitApplication::onAskQuitConfirmationMessageClosed(int result)
{
    // A signal that arrives after the task has ended or moved on is dropped, or it would finish a
    // step that isn't its own.
    if (!isRunning() || getCurrentStep() != AskQuitConfirmation)
        return;
    if (result == QDialogButtonBox::Yes) {
        finishCurrentStep(Success);
        return;
    }
    // Everything stays as it was: no window closed, the tray icon kept.
    finishTask(Cancelled);
}

int TaskQuitApplication::stepCloseMainWindow()
{
    // The quit state reads "quitting" from here on, so the window accepts this close instead
    // of hiding to the tray or asking again.
    if (QWidget *window = ShellAccess::getInstance()->mainWindow())
        window->close();
    return Success;
}

int TaskQuitApplication::stepCloseAllWindows()
{
    QApplication::closeAllWindows();
    return Success;
}

int TaskQuitApplication::stepRemoveSystemTrayIcon()
{
    ShellAccess::getInstance()->removeSystemTrayIcon();
    return Success;
}

int TaskQuitApplication::stepQuit()
{
    if (QWidget *window = ShellAccess::getInstance()->mainWindow())
        window->deleteLater();
    // Queued, so that this step can still return its result before the event loop ends. The
    // application is the context object, not the task, so the quit also fires if the task is
    // deleted first.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    return Success;
}
