#ifndef SERVERADDITEMWIDGET_H
#define SERVERADDITEMWIDGET_H

#include "localizationinterface.h"
#include "styleinterface.h"

#include <QWidget>

#include <memory>

class ServerAddItemWidgetPrivate;

// The last card of the servers page: asks for a new server's address, creates the server and
// opens its settings.
class ServerAddItemWidget : public QWidget, public LocalizationInterface, public StyleInterface
{
    Q_OBJECT

public:
    explicit ServerAddItemWidget(QWidget *parent = nullptr);
    ~ServerAddItemWidget() override;

public slots:
    void retranslate() override;
    void updateStyle() override;

private:
    Q_DISABLE_COPY(ServerAddItemWidget)
    friend class ServerAddItemWidgetPrivate;
    const std::unique_ptr<ServerAddItemWidgetPrivate> d;
};

#endif // SERVERADDITEMWIDGET_H
