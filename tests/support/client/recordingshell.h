#ifndef RECORDINGSHELL_H
#define RECORDINGSHELL_H

#include "shellaccess.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>

class Server;

// A shell for flow tests: a plain, shown main window that the flows' dialogs open over, and a
// count of what the flows asked the shell to tell the user. Register it with
// ShellAccess::setInstance() and unregister it before it goes.
class RecordingShell : public ShellAccess
{
public:
    RecordingShell();
    ~RecordingShell() override;

    QWidget *mainWindow() const override;
    void showSessionExpiredMessage() override;
    void switchToServer(Server *server) override;
    Server *currentServer() const override;

    std::unique_ptr<QWidget> window;
    int expiredMessages = 0;
    // The servers the flows switched the main window to, in order.
    QList<QPointer<Server>> switchedTo;
    // The server the main window shows, as far as the flows ask.
    QPointer<Server> shownServer;
};

#endif // RECORDINGSHELL_H
