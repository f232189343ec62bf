/*
 * Forwards requests to the main window or the application object, looking the target up again on
 * each call, so a window made or destroyed later is noticed without any bookkeeping here. The URL
 * connection is the exception: it is made once, in the constructor, and needs the Application to
 * exist by then. Where the target is missing, commands do nothing and questions get an idle answer
 * such as null, false or 0.
 */
#include "appshellaccess.h"

#include "application.h"
#include "clientmainwindow.h"
#include "systemtrayicon.h"

AppShellAccess::AppShellAccess(QObject *parent)
    : ShellAccess(parent)
{
    // Direct, so that a receiver's `processed` reaches the application before it decides.
    if (Application *application = Application::getInstance())
        connect(application, &Application::processUrlFileOpenEvent, this,
                &ShellAccess::processUrlFileOpenEvent, Qt::DirectConnection);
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
    // Without a window the request is dropped, not kept for a window made later.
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

QWidget *AppShellAccess::createMainWindow()
{
    // No parent, so this object does not delete the window; later calls find it through
    // ClientMainWindow::getInstance().
    auto *window = new ClientMainWindow(nullptr);
    // Closing only hides it or starts the quit flow; the quit flow deletes it.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // Placed before show(), so that the window does not appear elsewhere first and then jump.
    window->setupGeometry();
    window->show();
    return window;
}

bool AppShellAccess::initPeer()
{
    Application *application = Application::getInstance();
    // False has two meanings here: there is no Application, or it has a peer already.
    return application && application->initPeer();
}

bool AppShellAccess::isRunning() const
{
    Application *application = Application::getInstance();
    return application && application->isRunning();
}

bool AppShellAccess::canReachRunning() const
{
    Application *application = Application::getInstance();
    // True without an Application, in line with Application's own answer without a peer: nobody
    // was found who could be out of reach.
    return !application || application->canReachRunning();
}

bool AppShellAccess::sendMessage(const QString &message, int timeoutMs)
{
    Application *application = Application::getInstance();
    return application && application->sendMessage(message, timeoutMs);
}

void AppShellAccess::startSelf(const QStringList &arguments)
{
    if (Application *application = Application::getInstance())
        application->startSelf(arguments);
}

void AppShellAccess::quitApplication()
{
    if (Application *application = Application::getInstance())
        application->quitApplication();
}

int AppShellAccess::quitState() const
{
    Application *application = Application::getInstance();
    return application ? application->getQuitState() : 0;
}

Server *AppShellAccess::currentServer() const
{
    ClientMainWindow *window = ClientMainWindow::getInstance();
    // Null also while the server list is in front, even if the workplaces page still holds a
    // server.
    return window ? window->getServer() : nullptr;
}
