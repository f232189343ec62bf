#ifndef TASKQUITAPPLICATION_H
#define TASKQUITAPPLICATION_H

#include "task.h"

#include <memory>

class TaskQuitApplicationPrivate;

// Ends the client after asking the user: closes the main window and every other window,
// removes the tray icon and leaves the event loop. Broker sessions stay open on the broker.
class TaskQuitApplication : public Task
{
    Q_OBJECT

public:
    enum Step {
        AskQuitConfirmation = 0,
        CloseMainWindow = 1,
        CloseAllWindows = 2,
        RemoveSystemTrayIcon = 3,
        Quit = 4,
    };
    Q_ENUM(Step)

    enum Result {
        Cancelled = 101,
    };
    Q_ENUM(Result)

    TaskQuitApplication();
    ~TaskQuitApplication() override;

    // Without a system tray there is no icon to remove.
    QList<int> getDefaultSteps() const override;

public slots:
    // Brings the question back to the front while it is open; nothing once it is answered.
    void raise() override;

protected:
    Q_INVOKABLE int stepAskQuitConfirmation();
    Q_INVOKABLE int stepCloseMainWindow();
    Q_INVOKABLE int stepCloseAllWindows();
    Q_INVOKABLE int stepRemoveSystemTrayIcon();
    Q_INVOKABLE int stepQuit();

private slots:
    void onAskQuitConfirmationMessageClosed(int result);

private:
    friend class TaskQuitApplicationPrivate;
    const std::unique_ptr<TaskQuitApplicationPrivate> d;
};

#endif // TASKQUITAPPLICATION_H
