#ifndef TASKSERVERCONNECT_H
#define TASKSERVERCONNECT_H

#include "task.h"
#include "taskterminationhelper.h"

#include <QPointer>
#include <QString>

#include <memory>

class Server;
class TaskServerConnectPrivate;

// The login flow of one server. It learns the broker's version and API modules first; the
// server's connection handle starts and tracks it.
class TaskServerConnect : public Task
{
    Q_OBJECT

public:
    struct Params
    {
        QPointer<Server> server;
        // After the list arrived, connect at once the one workplace of a list that holds exactly
        // one autorun workplace allowing the pool.
        bool connectSingleAutorun = false;
        // A workplace to connect after the login, and the transport name or id for it.
        QString workplaceName;
        QString protocol;
    };

    enum Step {
        ApiDiscover = 0,
    };
    Q_ENUM(Step)

    explicit TaskServerConnect(const Params &params);
    ~TaskServerConnect() override;

    Params getParams() const;

protected:
    Q_INVOKABLE int stepApiDiscover();

private:
    friend class TaskServerConnectPrivate;
    const std::unique_ptr<TaskServerConnectPrivate> d;
};

#endif // TASKSERVERCONNECT_H
