#ifndef CLIENTMAINWINDOW_H
#define CLIENTMAINWINDOW_H

#include <QMainWindow>

#include <memory>

class ClientMainWindowPrivate;
class Server;

// The client's one main window: the parent of every dialog and message box that a task opens.
class ClientMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit ClientMainWindow(QWidget *parent = nullptr);
    ~ClientMainWindow() override;

    // The window made last and still alive; null while none exists.
    static ClientMainWindow *getInstance();

    // Shows the workplaces of `server`; null shows the server list.
    void switchToServer(Server *server);
    // The server whose workplaces are shown; null for the server list.
    Server *getCurrentServer() const;

    // Tells the user through the tray that a broker session has ended; nothing without a tray
    // icon that can show messages.
    static void showSessionExpiredMessage();

private:
    friend class ClientMainWindowPrivate;
    const std::unique_ptr<ClientMainWindowPrivate> d;
};

#endif // CLIENTMAINWINDOW_H
