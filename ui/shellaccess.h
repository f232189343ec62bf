#ifndef SHELLACCESS_H
#define SHELLACCESS_H

#include <QObject>

class QWidget;

// What the flows of the client library take from the application shell (the main window and
// the tray), reached without including a header of the shell. The shell registers its
// implementation at start-up, tests register their own; without one the defaults stand for
// "no shell": no main window, nothing shown.
class ShellAccess : public QObject
{
    Q_OBJECT

public:
    explicit ShellAccess(QObject *parent = nullptr);
    ~ShellAccess() override;

    // The registered shell, or one with the defaults; never null.
    static ShellAccess *instance();
    // Null restores the defaults. The shell stays owned by whoever made it; a destroyed shell
    // unregisters itself.
    static void setInstance(ShellAccess *shell);

    // The parent of every dialog and message box a flow opens; null while none exists.
    virtual QWidget *mainWindow() const;
    // Tells the user that a broker session has ended.
    virtual void showSessionExpiredMessage();
};

#endif // SHELLACCESS_H
