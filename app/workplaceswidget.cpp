#include "workplaceswidget.h"

#include "server.h"

#include <QPointer>

class WorkplacesWidgetPrivate
{
public:
    explicit WorkplacesWidgetPrivate(WorkplacesWidget *q)
        : q(q)
    {
    }

    WorkplacesWidget *const q;
    QPointer<Server> server;
};

WorkplacesWidget::WorkplacesWidget(QWidget *parent)
    : QWidget(parent)
    , d(new WorkplacesWidgetPrivate(this))
{
}

WorkplacesWidget::~WorkplacesWidget() = default;

void WorkplacesWidget::setServer(Server *server)
{
    d->server = server;
}

Server *WorkplacesWidget::getServer() const
{
    return d->server;
}
