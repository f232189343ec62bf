#ifndef TASKREQUESTMACHINESTATE_H
#define TASKREQUESTMACHINESTATE_H

#include "tasknetworkrequest.h"

#include <QString>
#include <QUrl>

#include <memory>

class TaskRequestMachineStatePrivate;

// Asks the broker to change the state of a workplace's machine, such as a restart. The broker's
// message, or its refusal, is getResultMsg().
class TaskRequestMachineState : public TaskNetworkRequest
{
    Q_OBJECT

public:
    static const char *const actionRestart;

    struct Params
    {
        QString brokerVersion;
        QUrl baseUrl;
        QString token;
        QString gusid;
        QString lastAggregator;
        QString workplaceId;
        QString action;
    };

    explicit TaskRequestMachineState(const Params &params);
    ~TaskRequestMachineState() override;

    bool isErrorParsed() const;
    // Seconds the machine is expected to be changing its state; -1 when not known.
    int getTimeout() const;

protected:
    void createRequest() override;
    bool parseReply() override;

private:
    friend class TaskRequestMachineStatePrivate;
    const std::unique_ptr<TaskRequestMachineStatePrivate> d;
};

#endif // TASKREQUESTMACHINESTATE_H
