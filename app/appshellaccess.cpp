#include "appshellaccess.h"

#include "application.h"
#include "clientmainwindow.h"

AppShellAccess::AppShellAccess(QObject *parent)
    : ShellAccess(parent)
{
}

AppShellAccess::~AppShellAccess() = default;

QWidget *AppShellAccess::mainWindow() const
{
    return ClientMainWindow::getInstance();
}

void AppShellAccess::showSessionExpiredMessage()
{
    ClientMainWindow::showSessionExpiredMessage();
}

void AppShellAccess::switchToServer(Server *server)
{
    if (ClientMainWindow *window = ClientMainWindow::getInstance())
        window->switchToServer(server);
}

QSystemTrayIcon *AppShellAccess::systemTrayIcon() const
{
    Application *application = Application::getInstance();
    return application ? application->getSystemTrayIcon() : nullptr;
}

void AppShellAccess::createSystemTrayIcon()
{
    if (Application *application = Application::getInstance())
        application->createSystemTrayIcon();
}

void AppShellAccess::removeSystemTrayIcon()
{
    if (Application *application = Application::getInstance())
        application->removeSystemTrayIcon();
}
