#include "shellaccess.h"

#include <QPointer>

namespace {

QPointer<ShellAccess> registered;

} // namespace

ShellAccess::ShellAccess(QObject *parent)
    : QObject(parent)
{
}

ShellAccess::~ShellAccess() = default;

ShellAccess *ShellAccess::instance()
{
    if (registered)
        return registered;
    // Holds no state, so one object for the whole process is enough.
    static ShellAccess none;
    return &none;
}

void ShellAccess::setInstance(ShellAccess *shell)
{
    registered = shell;
}

QWidget *ShellAccess::mainWindow() const
{
    return nullptr;
}

void ShellAccess::showSessionExpiredMessage()
{
}
