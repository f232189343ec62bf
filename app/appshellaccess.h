#ifndef APPSHELLACCESS_H
#define APPSHELLACCESS_H

#include "shellaccess.h"

// The application's own shell: what the client library asks of the shell is answered by the
// application's main window and its application object, and the application's file-open URLs
// reach the client library's receivers.
class AppShellAccess : public ShellAccess
{
    Q_OBJECT

public:
    explicit AppShellAccess(QObject *parent = nullptr);
    ~AppShellAccess() override;

    QWidget *mainWindow() const override;
    void showSessionExpiredMessage() override;
    void switchToServer(Server *server) override;
    QSystemTrayIcon *systemTrayIcon() const override;
    void createSystemTrayIcon() override;
    void removeSystemTrayIcon() override;
    QWidget *createMainWindow() override;
    bool initPeer() override;
    bool isRunning() const override;
    bool canReachRunning() const override;
    bool sendMessage(const QString &message, int timeoutMs) override;
    void startSelf(const QStringList &arguments) override;
    void quitApplication() override;
    int quitState() const override;
    Server *currentServer() const override;
};

#endif // APPSHELLACCESS_H
