#ifndef TASKSEARCHSERVERS_H
#define TASKSEARCHSERVERS_H

#include "commandline.h"
#include "task.h"

#include <QStringList>

#include <memory>

class TaskSearchServersPrivate;

// Looks for a broker published in the DNS of the local domain: one TXT lookup per name, all
// at once under one time limit, and the first value in name order read as a server URL. The
// task itself always succeeds; its caller reads getUrl() in its finished handler.
class TaskSearchServers : public Task
{
    Q_OBJECT

public:
    enum Step {
        LookupServers = 0,
    };
    Q_ENUM(Step)

    // The results the step ends with.
    enum Result {
        NotFound = 101,
        Timeout = 102,
    };
    Q_ENUM(Result)

    explicit TaskSearchServers(const QStringList &names);
    ~TaskSearchServers() override;

    // The broker found; the empty record (error -1) when none was.
    CommandLine::UrlServer getUrl() const;

    // The time limit of the lookups: three seconds.
    static constexpr int SearchTimeoutMs = 3000;
    // For tests only: another time limit for this search, set before it starts.
    void setTimeoutForTesting(int ms);

    // What one TXT value published in DNS names: the bytes up to a NUL byte, read as UTF-8 and
    // parsed as a server URL.
    static CommandLine::UrlServer readTxtValue(const QByteArray &value);

protected:
    Q_INVOKABLE int stepLookupServers();

private:
    friend class TaskSearchServersPrivate;
    const std::unique_ptr<TaskSearchServersPrivate> d;
};

#endif // TASKSEARCHSERVERS_H
