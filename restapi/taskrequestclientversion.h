#ifndef TASKREQUESTCLIENTVERSION_H
#define TASKREQUESTCLIENTVERSION_H

#include "tasknetworkrequest.h"

#include <QString>
#include <QUrl>

#include <memory>

class TaskRequestClientVersionPrivate;

// Asks an older broker which client version it requires and where a newer client is found.
class TaskRequestClientVersion : public TaskNetworkRequest
{
    Q_OBJECT

public:
    struct Params
    {
        QUrl url;
    };

    explicit TaskRequestClientVersion(const Params &params);
    ~TaskRequestClientVersion() override;

    QString getRequiredVersion() const;
    QString getDownloadUrl() const;

protected:
    void createRequest() override;
    bool parseReply() override;

private:
    friend class TaskRequestClientVersionPrivate;
    const std::unique_ptr<TaskRequestClientVersionPrivate> d;
};

#endif // TASKREQUESTCLIENTVERSION_H
