#ifndef WORKPLACESWIDGET_H
#define WORKPLACESWIDGET_H

#include "localizationinterface.h"
#include "styleinterface.h"

#include <QModelIndex>
#include <QWidget>

#include <memory>

class Server;
class WorkplacesWidgetPrivate;

// The page of the main window that shows one server's workplaces, as tiles or as a table, and
// opens them.
class WorkplacesWidget : public QWidget, public LocalizationInterface, public StyleInterface
{
    Q_OBJECT

public:
    enum ViewMode {
        ViewModeList = 0,
        ViewModeIcon = 1,
    };
    Q_ENUM(ViewMode)

    explicit WorkplacesWidget(QWidget *parent = nullptr);
    ~WorkplacesWidget() override;

    // Null clears the page.
    void setServer(Server *server);
    // The server shown; null once it is gone.
    Server *getServer() const;

    bool eventFilter(QObject *watched, QEvent *event) override;
    void retranslate() override;

public slots:
    void updateStyle() override;
    void updateGroups();
    void updateGroupsForServer(bool newServer);
    void setViewMode(WorkplacesWidget::ViewMode mode);
    WorkplacesWidget::ViewMode getViewMode() const;
    void onGroupFilterChanged(int index);
    void updateSelectionModel();
    void onDoubleClicked(const QModelIndex &index);
    void logout();

private slots:
    void updateInfoButton();
    void updateServerUrl();
    void updateWorkplaces();
    void updateReloadState();
    void onSessionExpired();
    void onLogouting();

private:
    friend class WorkplacesWidgetPrivate;
    const std::unique_ptr<WorkplacesWidgetPrivate> d;
};

#endif // WORKPLACESWIDGET_H
