#ifndef TASKWORKPLACESCONNECT_H
#define TASKWORKPLACESCONNECT_H

#include "task.h"

#include <QList>
#include <QPointer>

#include <memory>

class TaskWorkplacesConnectPrivate;
class Workplace;

// Opens workplaces one after another: the one the user opened and those the broker's roaming
// rule reopens with it. The list may be refreshed first; each workplace is found again in it,
// one that has gone is reported in a box, and a logout of the server drops the rest.
class TaskWorkplacesConnect : public Task
{
    Q_OBJECT

public:
    struct Params
    {
        // In opening order.
        QList<QPointer<Workplace>> workplaces;
        // Handed unchanged to every connection.
        bool roaming = false;
        bool refreshFirst = false;
    };

    enum Step {
        WorkplacesUpdate = 0,
        WorkplaceConnect = 1,
        ShowNoResourceError = 2,
    };
    Q_ENUM(Step)

    explicit TaskWorkplacesConnect(const Params &params);
    ~TaskWorkplacesConnect() override;

    QList<int> getDefaultSteps() const override;

public slots:
    void onLogouting();

protected:
    void processFinish(int &result) override;

    Q_INVOKABLE int stepWorkplacesUpdate();
    Q_INVOKABLE int stepWorkplaceConnect();
    Q_INVOKABLE int stepShowNoResourceError();

private:
    friend class TaskWorkplacesConnectPrivate;
    const std::unique_ptr<TaskWorkplacesConnectPrivate> d;
};

#endif // TASKWORKPLACESCONNECT_H
