#ifndef TASKWORKPLACESUPDATE_H
#define TASKWORKPLACESUPDATE_H

#include "task.h"
#include "translatabletext.h"

#include <QPointer>

#include <memory>

class QNetworkReply;
class Server;
class TaskWorkplacesUpdatePrivate;

// One refresh of a server's workplace list with the session the server holds. A refused session
// is renewed once with the credentials the login left behind; a background refresh also reopens
// the workplaces that the broker's reconnect and roaming rules select.
class TaskWorkplacesUpdate : public Task
{
    Q_OBJECT

public:
    struct Params
    {
        QPointer<Server> server;
        // A refresh driven by the timer rather than by a launch: it reopens workplaces.
        bool background = false;
        // The user waits for it: a busy dialog, and failures in a box.
        bool userStarted = false;
    };

    enum Step {
        RequestWorkplaces = 0,
        Login = 1,
        ShowError = 2,
        Logout = 3,
        ConnectWorkplace = 4,
    };
    Q_ENUM(Step)

    enum Result {
        Cancelled = 101,
    };
    Q_ENUM(Result)

    explicit TaskWorkplacesUpdate(const Params &params);
    ~TaskWorkplacesUpdate() override;

    QList<int> getDefaultSteps() const override;

    Params getParams() const;
    bool isManualRefreshing() const;
    // The user asked for this refresh, so a failure is put to the user in a box.
    void setManualRefreshing(bool manual);

public slots:
    bool terminate(int result = Unknown) override;
    void updateLastAggregator(const QNetworkReply *reply);

signals:
    void updateStarted();
    // Empty after a good refresh.
    void updateFinished(const TranslatableText &errorText);
    void logouting();

protected:
    Q_INVOKABLE int stepRequestWorkplaces();
    Q_INVOKABLE int stepLogin();
    Q_INVOKABLE int stepShowError();
    Q_INVOKABLE int stepLogout();
    Q_INVOKABLE int stepConnectWorkplace();

private:
    friend class TaskWorkplacesUpdatePrivate;
    const std::unique_ptr<TaskWorkplacesUpdatePrivate> d;
};

#endif // TASKWORKPLACESUPDATE_H
