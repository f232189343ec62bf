#ifndef TASKTECHINFO_H
#define TASKTECHINFO_H

#include "task.h"

#include <memory>

class TaskTechInfoPrivate;

// Gathers technical information for support into a private temporary folder, takes the user's
// comment and archive path, packs the folder into one zip archive and removes the folder. Each
// press of the about dialog's "Technical Info" makes a new one and executes it; it deletes
// itself when it has finished.
class TaskTechInfo : public Task
{
    Q_OBJECT

public:
    enum Step {
        Prepare = 0,
        CollectServerInfo = 1,
        Collect = 2,
        Show = 3,
        Compress = 4,
        Clear = 5,
    };
    Q_ENUM(Step)

    enum Result {
        Cancelled = 101,
    };
    Q_ENUM(Result)

    TaskTechInfo();
    ~TaskTechInfo() override;

    // What Cancel and a rejected comment do: result 101, and only the removal of the folder left.
    void cancelAndClear();

protected:
    Q_INVOKABLE int stepPrepare();
    Q_INVOKABLE int stepCollectServerInfo();
    Q_INVOKABLE int stepCollect();
    Q_INVOKABLE int stepShow();
    Q_INVOKABLE int stepCompress();
    Q_INVOKABLE int stepClear();

private:
    friend class TaskTechInfoPrivate;
    const std::unique_ptr<TaskTechInfoPrivate> d;
};

#endif // TASKTECHINFO_H
