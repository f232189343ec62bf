#ifndef WORKPLACECONNECTION_H
#define WORKPLACECONNECTION_H

#include "workplacetransport.h"

#include <QObject>
#include <QString>

#include <memory>

class TaskWorkplaceChangeState;
class TaskWorkplaceConnect;
class Workplace;
class WorkplaceConnectionPrivate;

// The handle through which a workplace is opened or restarted. It remembers the connection task
// it started, so that the task ends when the workplace goes away.
class WorkplaceConnection : public QObject
{
    Q_OBJECT

public:
    explicit WorkplaceConnection(Workplace *workplace, QObject *parent = nullptr);
    ~WorkplaceConnection() override;

    Workplace *getWorkplace() const;

    // `flag` belongs to the calling flow; the connection task only keeps it.
    TaskWorkplaceConnect *workplaceConnect(const WorkplaceTransport &transport, bool flag);
    TaskWorkplaceConnect *getTaskWorkplaceConnect() const;
    void terminateWorkplaceConnect();

    TaskWorkplaceChangeState *changeState();

    WorkplaceTransport getTransport() const;
    void setTransport(const WorkplaceTransport &transport);
    QString getTicket() const;
    void setTicket(const QString &ticket);
    QString getScrambler() const;
    void setScrambler(const QString &scrambler);

private:
    friend class WorkplaceConnectionPrivate;
    const std::unique_ptr<WorkplaceConnectionPrivate> d;

    Q_DISABLE_COPY(WorkplaceConnection)
};

#endif // WORKPLACECONNECTION_H
