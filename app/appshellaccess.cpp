#include "appshellaccess.h"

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
