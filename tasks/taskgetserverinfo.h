#ifndef TASKGETSERVERINFO_H
#define TASKGETSERVERINFO_H

#include "serverauth.h"
#include "task.h"
#include "translatabletext.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

class Server;
class TaskGetServerInfoPrivate;

// Probes a broker address without logging in: its version and API modules, whether this client
// can work with it, its client settings (written into the given server) and its authenticators.
// The server settings dialog runs it on the address being edited.
class TaskGetServerInfo : public Task
{
    Q_OBJECT

public:
    struct Params
    {
        QUrl url;
        // Receives the broker's client settings; may be null, or go while the probe runs.
        QPointer<Server> server;
    };

    enum Step {
        RequestApiDiscover = 0,
        CheckServerVersion = 1,
        RequestSettings = 2,
        RequestServerAuths = 3,
    };
    Q_ENUM(Step)

    enum Result {
        NetworkError = 101,
        ServerError = 102,
        ParseError = 103,
        TransferTimeoutError = 104,
        UnsupportedServerError = 105,
    };
    Q_ENUM(Result)

    explicit TaskGetServerInfo(const Params &params);
    ~TaskGetServerInfo() override;

    QString getServerVersion() const;
    QMap<QString, QMap<QString, QString>> getServerModules() const;
    QList<ServerAuth> getAuths() const;
    // The broker's own account of a failed discovery; empty when its reply had none.
    TranslatableText getErrorDetails() const;

public slots:
    bool terminate(int result = Unknown) override;

protected:
    Q_INVOKABLE int stepRequestApiDiscover();
    Q_INVOKABLE int stepCheckServerVersion();
    Q_INVOKABLE int stepRequestSettings();
    Q_INVOKABLE int stepRequestServerAuths();

private:
    friend class TaskGetServerInfoPrivate;
    const std::unique_ptr<TaskGetServerInfoPrivate> d;
};

#endif // TASKGETSERVERINFO_H
