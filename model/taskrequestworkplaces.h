#ifndef TASKREQUESTWORKPLACES_H
#define TASKREQUESTWORKPLACES_H

#include "tasknetworkrequest.h"
#include "workplacedata.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

class TaskRequestWorkplacesPrivate;

// Fetches the workplaces the broker offers to the logged-in user, in either of the two list
// formats the broker's version calls for. The reply is read on a thread of its own: a list
// within the reply's size bound may take many seconds to parse, which the window must not wait
// out.
class TaskRequestWorkplaces : public TaskNetworkRequest
{
    Q_OBJECT

public:
    struct Params
    {
        QString brokerVersion;
        QUrl baseUrl;
        QString token;
        QString gusid;
        QString lastAggregator;
    };

    // A list is read up to these bounds, in reply order, and what lies past them is logged and
    // left out: a broker's list must not take the window and the memory with it. The first
    // transport, the one a connection starts with, is always among those kept.
    static constexpr int MaxWorkplaces = 10000;
    static constexpr int MaxTransportsPerWorkplace = 64;

    explicit TaskRequestWorkplaces(const Params &params);
    ~TaskRequestWorkplaces() override;

    // Empty unless the reply was read.
    QList<WorkplaceData> getWorkplaces() const;
    // The broker refused the session (HTTP 403).
    bool isForbidden() const;

protected:
    void createRequest() override;
    bool parseReply() override;

    // Starts the reading and finishes the step when it is back; the base class's step then
    // takes what was read.
    Q_INVOKABLE int stepParseReply();

private:
    friend class TaskRequestWorkplacesPrivate;
    const std::unique_ptr<TaskRequestWorkplacesPrivate> d;
};

#endif // TASKREQUESTWORKPLACES_H
