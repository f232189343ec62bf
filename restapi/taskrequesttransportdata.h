#ifndef TASKREQUESTTRANSPORTDATA_H
#define TASKREQUESTTRANSPORTDATA_H

#include "tasknetworkrequest.h"

#include <QString>
#include <QUrl>

#include <memory>

class TaskRequestTransportDataPrivate;

// Fetches the packed transport script of an enabled ticket from the broker's client endpoint.
// The script itself is left to the caller; this task only fetches and classifies the reply.
class TaskRequestTransportData : public TaskNetworkRequest
{
    Q_OBJECT

public:
    struct Params
    {
        QUrl url;
        QString ticket;
        QString scrambler;
    };

    explicit TaskRequestTransportData(const Params &params);
    ~TaskRequestTransportData() override;

    // The broker refused with a message (getErrorText()) and said whether to try again.
    bool isErrorParsed() const;
    bool isRetryable() const;
    QString getErrorText() const;
    // Base64 text of the bzip2-packed script.
    QString getTransportData() const;

protected:
    QStringList secretKeys() const override;
    void createRequest() override;
    bool parseReply() override;

private:
    friend class TaskRequestTransportDataPrivate;
    const std::unique_ptr<TaskRequestTransportDataPrivate> d;
};

#endif // TASKREQUESTTRANSPORTDATA_H
