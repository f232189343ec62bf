#ifndef TASKWORKPLACESUPDATE_H
#define TASKWORKPLACESUPDATE_H

#include "task.h"
#include "translatabletext.h"

#include <QPointer>

#include <memory>

class Server;
class TaskWorkplacesUpdatePrivate;

// One refresh of a server's workplace list with the session the server holds.
class TaskWorkplacesUpdate : public Task
{
    Q_OBJECT

public:
    struct Params
    {
        QPointer<Server> server;
        // A refresh driven by the timer rather than by a login.
        bool background = false;
        // The user asked for it and watches it.
        bool userStarted = false;
    };

    enum Step {
        RequestWorkplaces = 0,
    };
    Q_ENUM(Step)

    explicit TaskWorkplacesUpdate(const Params &params);
    ~TaskWorkplacesUpdate() override;

    Params getParams() const;
    bool isManualRefreshing() const;
    // The user asked for this refresh, so a failure is reported to the user.
    void setManualRefreshing(bool manual);

signals:
    void updateStarted();
    // Empty after a good refresh.
    void updateFinished(const TranslatableText &errorText);
    void logouting();

protected:
    Q_INVOKABLE int stepRequestWorkplaces();

private:
    friend class TaskWorkplacesUpdatePrivate;
    const std::unique_ptr<TaskWorkplacesUpdatePrivate> d;
};

#endif // TASKWORKPLACESUPDATE_H
