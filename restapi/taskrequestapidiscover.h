#ifndef TASKREQUESTAPIDISCOVER_H
#define TASKREQUESTAPIDISCOVER_H

#include "tasknetworkrequest.h"

#include <QMap>
#include <QString>
#include <QUrl>

#include <memory>

class TaskRequestApiDiscoverPrivate;

// Asks a broker, without credentials, which version it runs and which API modules it offers.
class TaskRequestApiDiscover : public TaskNetworkRequest
{
    Q_OBJECT

public:
    struct Params
    {
        QUrl baseUrl;
    };

    explicit TaskRequestApiDiscover(const Params &params);
    ~TaskRequestApiDiscover() override;

    QString getServerVersion() const;
    // module identifier -> (module version -> address)
    QMap<QString, QMap<QString, QString>> getServerModules() const;

protected:
    void createRequest() override;
    bool parseReply() override;

private:
    friend class TaskRequestApiDiscoverPrivate;
    const std::unique_ptr<TaskRequestApiDiscoverPrivate> d;
};

#endif // TASKREQUESTAPIDISCOVER_H
