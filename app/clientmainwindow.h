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

    // Where the window was last closed, or centred on its screen's available area.
    void setupGeometry();
    bool restoreGeometrySettings();
    void saveGeometrySettings();

protected:
    // Closing while the client quits closes the window; otherwise the window stays, hidden to
    // the tray when the user wants that and a tray exists, or the quit flow asks the user.
    void closeEvent(QCloseEvent *event) override;

private:
    friend class ClientMainWindowPrivate;
    const std::unique_ptr<ClientMainWindowPrivate> d;
};

#endif // CLIENTMAINWINDOW_H
