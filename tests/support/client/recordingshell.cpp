/*
 * Backs flow tests with a shown 800x600 window and keeps what the flows ask of the shell in public
 * members, which a test reads or sets directly.
 */
#include "recordingshell.h"

#include "server.h"

RecordingShell::RecordingShell()
    : window(new QWidget)
{
    window->setObjectName(QStringLiteral("TestMainWindow"));
    window->resize(800, 600);
    window->show();
}

RecordingShell::~RecordingShell()
{
    // Another shell may have been registered since; that one stays.
    if (ShellAccess::getInstance() == this)
        ShellAccess::setInstance(nullptr);
}

QWidget *RecordingShell::mainWindow() const
{
    return window.get();
}

void RecordingShell::showSessionExpiredMessage()
{
    ++expiredMessages;
}

void RecordingShell::switchToServer(Server *server)
{
    switchedTo.append(server);
}

Server *RecordingShell::currentServer() const
{
    return shownServer;
}
