#ifndef CLIENTMAINWINDOW_H
#define CLIENTMAINWINDOW_H

#include <QWidget>

#include <memory>

class ClientMainWindowPrivate;
class Server;

// The client's one main window: a header with the logo and the information and settings
// buttons, the server list and one server's workplaces as two pages, and a footer with the
// version. It is the parent of every dialog and message box that a task opens.
class ClientMainWindow : public QWidget
{
    Q_OBJECT

public:
    explicit ClientMainWindow(QWidget *parent = nullptr);
    ~ClientMainWindow() override;

    // The window made last and still alive; null while none exists.
    static ClientMainWindow *getInstance();

    // The server whose workplaces are shown; null while the server list is shown.
    Server *getServer() const;

    // Tells the user through the tray that a broker session has ended; nothing without a tray
    // icon that can show messages.
    static void showSessionExpiredMessage();

    // Where the window was last closed, or centred in its screen's available area.
    void setupGeometry();
    bool restoreGeometrySettings();
    void saveGeometrySettings();

    void updateTexts();

public slots:
    // Shows the workplaces of `server`; null shows the server list and clears the workplaces.
    void switchToServer(Server *server);
    // Shows the server list; the workplaces page keeps its server.
    void switchToServers();
    void retranslate();
    void updateStyle();

protected:
    // Closing while the client quits closes the window; otherwise the window stays, hidden to
    // the tray when the user wants that and a tray exists, or the quit flow asks the user.
    void closeEvent(QCloseEvent *event) override;

private:
    friend class ClientMainWindowPrivate;
    const std::unique_ptr<ClientMainWindowPrivate> d;
};

#endif // CLIENTMAINWINDOW_H
