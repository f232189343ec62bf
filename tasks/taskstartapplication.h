#ifndef TASKSTARTAPPLICATION_H
#define TASKSTARTAPPLICATION_H

#include "task.h"

#include <memory>

class CommandLine;
class TaskStartApplicationPrivate;

// The first task of every process. From the command line, the environment and a URL the
// desktop may hand over before it starts, it decides what this process is and drives it:
// - a workplace name: log in to the given server, open that workplace, log out and quit;
// - a workplace URL: open that one workplace and quit; a link to a broker that is neither among
//   the saved servers nor among the trusted link brokers of the settings asks the user first;
// - otherwise the client's window: one instance per user, a broker found in DNS when none
//   was given (asked about as a link's broker is, before anything reaches it), the main window
//   with the tray icon, and a login to the given or found server.
class TaskStartApplication : public Task
{
    Q_OBJECT

public:
    struct Params
    {
        // Read in the constructor only.
        const CommandLine *commandLine = nullptr;
    };

    enum Step {
        Prepare = 0,
        ConfirmBroker = 6,
        ConnectWorkplace = 1,
        CheckInstance = 2,
        SearchServers = 3,
        ShowGui = 4,
        ConnectServer = 5,
    };
    Q_ENUM(Step)

    enum Result {
        // The user did not let a link, or the DNS search, reach its broker.
        Cancelled = 101,
    };
    Q_ENUM(Result)

    explicit TaskStartApplication(const Params &params);
    ~TaskStartApplication() override;

protected:
    Q_INVOKABLE int stepPrepare();
    Q_INVOKABLE int stepConfirmBroker();
    Q_INVOKABLE int stepConnectWorkplace();
    Q_INVOKABLE int stepCheckInstance();
    Q_INVOKABLE int stepSearchServers();
    Q_INVOKABLE int stepShowGui();
    Q_INVOKABLE int stepConnectServer();

private:
    friend class TaskStartApplicationPrivate;
    const std::unique_ptr<TaskStartApplicationPrivate> d;
};

#endif // TASKSTARTAPPLICATION_H
