#ifndef SHELLACCESS_H
#define SHELLACCESS_H

#include <QObject>

class QSystemTrayIcon;
class QWidget;
class Server;

// What the flows of the client library take from the application shell (the main window and
// what later joins it), reached without including anything of the shell. The shell registers
// its implementation at start-up, tests register their own. Every member answers as if there
// were no shell at all until a subclass says otherwise, so a process without a main window
// (one that only opens a workplace) needs no special case.
class ShellAccess : public QObject
{
    Q_OBJECT

public:
    explicit ShellAccess(QObject *parent = nullptr);
    ~ShellAccess() override;

    // The registered shell, or the one without a shell; never null.
    static ShellAccess *getInstance();
    // Registers `shell` (not owned; forgotten when it is destroyed); null goes back to no shell.
    static void setInstance(ShellAccess *shell);

    // The main window, the parent of every dialog and message box a task opens; null while
    // none exists.
    virtual QWidget *mainWindow() const;
    // Tells the user that a broker session has ended; without a shell nobody is told.
    virtual void showSessionExpiredMessage();
    // Shows the workplaces of `server` in the main window, when there is one.
    virtual void switchToServer(Server *server);
    // The application's tray icon; null while none exists.
    virtual QSystemTrayIcon *systemTrayIcon() const;
    // Shows the tray icon when the desktop has a tray and none is shown yet.
    virtual void createSystemTrayIcon();
    virtual void removeSystemTrayIcon();

private:
    Q_DISABLE_COPY(ShellAccess)
};

#endif // SHELLACCESS_H
