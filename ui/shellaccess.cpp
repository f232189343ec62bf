/*
 * Gives callers one shell object to talk to and supplies the answers they get when none is
 * registered. getInstance returns the object passed to setInstance for as long as it lives, and
 * otherwise a plain ShellAccess, whose virtual members do nothing or return null, false or 0,
 * canReachRunning excepted.
 */
#include "shellaccess.h"

#include "applicationsingleton.h"

#include <QPointer>

namespace {

// A guarded pointer: a registered shell that goes away leaves no dangling registration.
QPointer<ShellAccess> &registered()
{
    static QPointer<ShellAccess> shell;
    return shell;
}

} // namespace

ShellAccess::ShellAccess(QObject *parent)
    : QObject(parent)
{
}

ShellAccess::~ShellAccess() = default;

ShellAccess *ShellAccess::getInstance()
{
    if (ShellAccess *shell = registered().data())
        return shell;
    return ApplicationSingleton<ShellAccess>::instance();
}

// Connections made to the previous object's signals stay with that object, so receivers have to
// connect after the registration.
void ShellAccess::setInstance(ShellAccess *shell)
{
    registered() = shell;
}

QWidget *ShellAccess::mainWindow() const
{
    return nullptr;
}

void ShellAccess::showSessionExpiredMessage()
{
}

void ShellAccess::switchToServer(Server *)
{
}

QSystemTrayIcon *ShellAccess::systemTrayIcon() const
{
    return nullptr;
}

void ShellAccess::createSystemTrayIcon()
{
}

void ShellAccess::removeSystemTrayIcon()
{
}

QWidget *ShellAccess::createMainWindow()
{
    return nullptr;
}

bool ShellAccess::initPeer()
{
    return false;
}

bool ShellAccess::isRunning() const
{
    return false;
}

// True although isRunning is false here: with no peer there is nothing in the way, so this answer
// alone does not mean that an instance runs.
bool ShellAccess::canReachRunning() const
{
    return true;
}

bool ShellAccess::sendMessage(const QString &, int)
{
    return false;
}

void ShellAccess::startSelf(const QStringList &)
{
}

void ShellAccess::quitApplication()
{
}

int ShellAccess::quitState() const
{
    return 0;
}

Server *ShellAccess::currentServer() const
{
    return nullptr;
}
