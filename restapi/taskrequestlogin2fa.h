#ifndef TASKREQUESTLOGIN2FA_H
#define TASKREQUESTLOGIN2FA_H

#include "taskrequestloginbase.h"

#include <QString>

#include <memory>

class TaskRequestLogin2FAPrivate;

// Answers the broker's demand for a second factor with the one-time code and the state value
// the demand carried. Its reply is read like any login reply and may demand a further factor.
class TaskRequestLogin2FA : public TaskRequestLoginBase
{
    Q_OBJECT

public:
    struct Params : TaskRequestLoginBase::Params
    {
        QString otp;
        QString state;
        QString lastAggregator;
    };

    explicit TaskRequestLogin2FA(const Params &params);
    ~TaskRequestLogin2FA() override;

protected:
    void createRequest() override;

private:
    friend class TaskRequestLogin2FAPrivate;
    const std::unique_ptr<TaskRequestLogin2FAPrivate> d;
};

#endif // TASKREQUESTLOGIN2FA_H
