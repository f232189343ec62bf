#ifndef WORKPLACEITEMWIDGET_H
#define WORKPLACEITEMWIDGET_H

#include "localizationinterface.h"
#include "styleinterface.h"

#include <QWidget>

#include <memory>

class Workplace;
class WorkplaceItemWidgetPrivate;

// The card of one workplace in the tile view: picture, name, comment, state, and the buttons
// for the favourite, the transport, the restart and the support address. Opening the workplace
// is the page's business.
class WorkplaceItemWidget : public QWidget, public LocalizationInterface, public StyleInterface
{
    Q_OBJECT

public:
    explicit WorkplaceItemWidget(QWidget *parent = nullptr);
    ~WorkplaceItemWidget() override;

    void setWorkplace(Workplace *workplace);

    bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
    void fromWorkplace();
    void updateTransports();
    void updateFavorite();
    void onFavoriteButtonClicked();
    void onRestartButtonClicked();
    void onSupportButtonClicked();
    void retranslate() override;
    void updateStyle() override;

private:
    Q_DISABLE_COPY(WorkplaceItemWidget)
    friend class WorkplaceItemWidgetPrivate;
    const std::unique_ptr<WorkplaceItemWidgetPrivate> d;
};

#endif // WORKPLACEITEMWIDGET_H
