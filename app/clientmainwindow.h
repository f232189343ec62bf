#ifndef CLIENTMAINWINDOW_H
#define CLIENTMAINWINDOW_H

#include <QMainWindow>

#include <memory>

class ClientMainWindowPrivate;

// The client's one main window: the parent of every dialog and message box that a task opens.
class ClientMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit ClientMainWindow(QWidget *parent = nullptr);
    ~ClientMainWindow() override;

    // The window made last and still alive; null while none exists.
    static ClientMainWindow *getInstance();

private:
    friend class ClientMainWindowPrivate;
    const std::unique_ptr<ClientMainWindowPrivate> d;
};

#endif // CLIENTMAINWINDOW_H
