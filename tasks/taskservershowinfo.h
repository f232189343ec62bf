#ifndef TASKSERVERSHOWINFO_H
#define TASKSERVERSHOWINFO_H

#include "task.h"

#include <QPointer>

#include <memory>

class QNetworkReply;
class Server;
class TaskServerShowInfoPrivate;

// Shows the connection details of a logged-in broker: its host name, portal name and address,
// asked of the broker, beside the farm name and address the client keeps. The information
// dialog stays open after the task has ended.
class TaskServerShowInfo : public Task
{
    Q_OBJECT

public:
    struct Params
    {
        QPointer<Server> server;
    };

    enum Step {
        ShowError = 0,
        RequestDiscoverInfo = 1,
        ShowInfo = 2,
    };
    Q_ENUM(Step)

    enum Result {
        Cancelled = 101,
    };
    Q_ENUM(Result)

    explicit TaskServerShowInfo(const Params &params);
    ~TaskServerShowInfo() override;

    QList<int> getDefaultSteps() const override;

protected:
    Q_INVOKABLE int stepShowError();
    Q_INVOKABLE int stepRequestDiscoverInfo();
    Q_INVOKABLE int stepShowInfo();

private:
    friend class TaskServerShowInfoPrivate;
    const std::unique_ptr<TaskServerShowInfoPrivate> d;
};

#endif // TASKSERVERSHOWINFO_H
