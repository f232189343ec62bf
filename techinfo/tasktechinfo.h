#ifndef TASKTECHINFO_H
#define TASKTECHINFO_H

#include "task.h"

// Gathers technical information for support. Each press of the about dialog's "Technical
// Info" makes a new one and executes it; it deletes itself when it has finished. For now it
// has no steps yet and finishes at once.
class TaskTechInfo : public Task
{
    Q_OBJECT

public:
    TaskTechInfo();
    ~TaskTechInfo() override;
};

#endif // TASKTECHINFO_H
