#ifndef SERVERITEMWIDGET_H
#define SERVERITEMWIDGET_H

#include "localizationinterface.h"
#include "styleinterface.h"

#include <QWidget>

#include <memory>

class Server;
class ServerItemWidgetPrivate;

// The card of one broker server on the servers page: its address and farm name, the saved
// login and the comment, Connect, and the button of the server's settings. It follows the
// server's changes and is disabled once the server has gone.
class ServerItemWidget : public QWidget, public LocalizationInterface, public StyleInterface
{
    Q_OBJECT

public:
    explicit ServerItemWidget(QWidget *parent = nullptr);
    ~ServerItemWidget() override;

    void setServer(Server *server);

public slots:
    void fromServer();
    // Starts the login; the login itself shows the server's workplaces once it has them.
    void onConnectButtonClicked();
    void onConfigureButtonClicked();
    void retranslate() override;
    void updateStyle() override;

signals:
    void connectToServer(Server *server);

private:
    Q_DISABLE_COPY(ServerItemWidget)
    friend class ServerItemWidgetPrivate;
    const std::unique_ptr<ServerItemWidgetPrivate> d;
};

#endif // SERVERITEMWIDGET_H
