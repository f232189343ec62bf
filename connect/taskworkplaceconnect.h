#ifndef TASKWORKPLACECONNECT_H
#define TASKWORKPLACECONNECT_H

#include "task.h"

#include <QPointer>
#include <QString>

#include <memory>

class TaskWorkplaceConnectPrivate;
class Workplace;

// Opens one workplace through one transport with the session its server holds: first the
// broker enables the workplace and hands out a ticket.
class TaskWorkplaceConnect : public Task
{
    Q_OBJECT

public:
    struct Params
    {
        QPointer<Workplace> workplace;
        QString transportId;
        QString transportName;
        QString transportType;
        // A value of the calling flow, kept for it.
        bool flag = false;
    };

    enum Step {
        Enable = 0,
    };
    Q_ENUM(Step)

    explicit TaskWorkplaceConnect(const Params &params);
    ~TaskWorkplaceConnect() override;

    Params getParams() const;
    QString getTicket() const;
    QString getScrambler() const;

signals:
    void logouting();

protected:
    Q_INVOKABLE int stepEnable();

private:
    friend class TaskWorkplaceConnectPrivate;
    const std::unique_ptr<TaskWorkplaceConnectPrivate> d;
};

#endif // TASKWORKPLACECONNECT_H
