#ifndef RECORDINGSHELL_H
#define RECORDINGSHELL_H

#include "shellaccess.h"

#include <QPointer>
#include <QWidget>

#include <memory>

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

    std::unique_ptr<QWidget> window;
    int expiredMessages = 0;
};

#endif // RECORDINGSHELL_H
