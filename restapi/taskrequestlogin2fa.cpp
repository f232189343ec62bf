/*
 * Posts the one-time code together with the state from the earlier demand, and leaves URL and
 * reply handling to the base class, which is given the Login2FA API. The common values come from
 * getBaseParams(), the rest from this class's own copy of the parameters.
 */
#include "taskrequestlogin2fa.h"

#include "networkrequest.h"
#include "slvnapi_login_response_need_2fa.h"

class TaskRequestLogin2FAPrivate
{
public:
    TaskRequestLogin2FAPrivate(TaskRequestLogin2FA *owner,
                               const TaskRequestLogin2FA::Params &params)
        : q(owner)
        , params(params)
    {
    }

    TaskRequestLogin2FA *q;
    TaskRequestLogin2FA::Params params;
};

TaskRequestLogin2FA::TaskRequestLogin2FA(const Params &params)
    : TaskRequestLoginBase(params, SelvarineRestApi::Login2FA)
    , d(new TaskRequestLogin2FAPrivate(this, params))
{
}

TaskRequestLogin2FA::~TaskRequestLogin2FA() = default;

void TaskRequestLogin2FA::createRequest()
{
    const TaskRequestLoginBase::Params &base = getBaseParams();
    SLVNAPI_login_2fa_request body;
    body.username = base.username;
    body.otp = d->params.otp;
    body.auth = base.auth;
    // Sent back unchanged, so the caller must pass what get2FAState() returned for the demand
    // being answered.
    body.state = d->params.state;

    NetworkRequest::Params params = requestParams(NetworkRequest::POST, getUrl(), &body);
    SelvarineRestApi::Header::setLastAggregator(params.rawHeaders, d->params.lastAggregator);

    startRequest(params);
}
