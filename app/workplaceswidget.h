#ifndef WORKPLACESWIDGET_H
#define WORKPLACESWIDGET_H

#include <QWidget>

#include <memory>

class Server;
class WorkplacesWidgetPrivate;

// The page of the main window that shows one server's workplaces.
class WorkplacesWidget : public QWidget
{
    Q_OBJECT

public:
    explicit WorkplacesWidget(QWidget *parent = nullptr);
    ~WorkplacesWidget() override;

    // Null clears the page.
    void setServer(Server *server);
    // The server shown; null once it is gone.
    Server *getServer() const;

private:
    friend class WorkplacesWidgetPrivate;
    const std::unique_ptr<WorkplacesWidgetPrivate> d;
};

#endif // WORKPLACESWIDGET_H
