#ifndef SERVERSWIDGET_H
#define SERVERSWIDGET_H

#include <QModelIndex>
#include <QWidget>

#include <memory>

class Server;
class ServersWidgetPrivate;

// The page of the main window that lists the broker servers: one card per server in the
// user's order, then the card that adds a server.
class ServersWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ServersWidget(QWidget *parent = nullptr);
    ~ServersWidget() override;

signals:
    // The user wants the workplaces of `server`.
    void connectToServer(Server *server);

public slots:
    void updateStyle();
    void onServersModelRowsInserted(const QModelIndex &parent, int first, int last);

private:
    Q_DISABLE_COPY(ServersWidget)
    friend class ServersWidgetPrivate;
    const std::unique_ptr<ServersWidgetPrivate> d;
};

#endif // SERVERSWIDGET_H
