#ifndef TASKAGENTREQUEST_H
#define TASKAGENTREQUEST_H

#include "networkrequest.h"
#include "task.h"

#include <QByteArray>
#include <QString>

#include <memory>

class TaskAgentRequestPrivate;

// One JSON request to the session agent of an opened workplace, turned into a task result. It
// goes straight to the agent as an HTTP POST, or, when the broker names a WebSocket proxy, as
// raw HTTP/1.0 text in one binary message through that proxy, whose binary messages carry the
// agent's raw reply back. Certificate errors are ignored on both ways. Subclasses supply the
// body, the masking of secrets in logged texts and the reading of the reply.
class TaskAgentRequest : public Task
{
    Q_OBJECT

public:
    struct Params
    {
        QString agentUrl;
        // empty: the direct way
        QString wsProxyUrl;
        QString gusid;
        QString ursi;
        // seconds for the whole request; below 1: the process-wide transfer time-out
        int timeout = 40;
    };

    enum Step {
        SetTimeout = 0,
        SendRequest = 1,
        OpenWS = 2,
        SendWSMessage = 3,
    };
    Q_ENUM(Step)

    enum Result {
        Timeout = 101,
        WSError = 102,
    };
    Q_ENUM(Result)

    explicit TaskAgentRequest(const TaskAgentRequest::Params &params);
    ~TaskAgentRequest() override;

    QList<int> getDefaultSteps() const override;

    bool hasWsProxy() const;
    // 0 when no complete reply arrived.
    int getResponseStatusCode() const;
    // Null when no complete reply arrived.
    QByteArray getResponseBody() const;
    // The status code of a raw reply's status line; -1 (and a warning) when it has none.
    int getHttpCode(const QString &text) const;

    // A dump, a record or a piece of the agent's reply as the log shows it, masked as a broker's
    // (maskJsonForLog()): every agent request is, and none can take it away.
    QString filterDump(const QString &text) const;
    virtual QByteArray createRequestBody() const;
    virtual NetworkRequest::Params createRequestParams() const;
    // The task result for a complete reply.
    virtual int processResponse() = 0;

protected:
    Q_INVOKABLE int stepSetTimeout();
    Q_INVOKABLE int stepSendRequest();
    Q_INVOKABLE int stepOpenWS();
    Q_INVOKABLE int stepSendWSMessage();

private:
    friend class TaskAgentRequestPrivate;
    const std::unique_ptr<TaskAgentRequestPrivate> d;
};

#endif // TASKAGENTREQUEST_H
