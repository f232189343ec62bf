#ifndef SHELLACCESS_H
#define SHELLACCESS_H

#include <QObject>
#include <QStringList>
#include <QUrl>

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

    // Creates the one main window, without a parent and kept when it is closed, placed where
    // it was last or centred, and shows it; returns it. Without a shell: none.
    virtual QWidget *createMainWindow();
    // Creates the single-instance peer once; false when one exists (or without a shell).
    virtual bool initPeer();
    // Another instance of the client runs for this user.
    virtual bool isRunning() const;
    // The running instance can be handed a message: nothing else stands at its socket's name.
    virtual bool canReachRunning() const;
    // Hands `message` to the running instance; true when it was acknowledged in time.
    virtual bool sendMessage(const QString &message, int timeoutMs);
    // Starts a further, detached process of the client with these arguments.
    virtual void startSelf(const QStringList &arguments);
    // Asks the user and, when confirmed, ends the process.
    virtual void quitApplication();
    // 0: not quitting; 1: asking whether to quit; 2: quitting.
    virtual int quitState() const;
    // The server whose workplaces the main window shows; null without one.
    virtual Server *currentServer() const;

signals:
    // A URL handed to the process by the desktop (a clicked link) that can be a workplace
    // URL. A receiver that takes it sets `processed`; the application starts a further process
    // for one nobody took. Receivers are called directly, so `processed` reaches the sender.
    void processUrlFileOpenEvent(QUrl url, bool &processed);

private:
    Q_DISABLE_COPY(ShellAccess)
};

#endif // SHELLACCESS_H
