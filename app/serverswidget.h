#ifndef SERVERSWIDGET_H
#define SERVERSWIDGET_H

#include <QWidget>

class Server;

// The page of the main window that lists the broker servers.
class ServersWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ServersWidget(QWidget *parent = nullptr);
    ~ServersWidget() override;

signals:
    // The user wants the workplaces of `server`.
    void connectToServer(Server *server);
};

#endif // SERVERSWIDGET_H
