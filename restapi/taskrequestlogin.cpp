/*
 * Builds the first login request, while the reply is handled by the base class. The base keeps
 * only its own part of the parameters, so the full set is stored here again for password and
 * negotiateToken.
 */
#include "taskrequestlogin.h"

#include "networkrequest.h"
#include "selvarinerestapi_2_0_0_auth_login_response.h"

class TaskRequestLoginPrivate
{
public:
    TaskRequestLoginPrivate(TaskRequestLogin *owner, const TaskRequestLogin::Params &params)
        : q(owner)
        , params(params)
    {
    }

    TaskRequestLogin *q;
    TaskRequestLogin::Params params;
};

TaskRequestLogin::TaskRequestLogin(const Params &params)
    : TaskRequestLoginBase(params, SelvarineRestApi::Login)
    , d(new TaskRequestLoginPrivate(this, params))
{
}

TaskRequestLogin::~TaskRequestLogin() = default;

void TaskRequestLogin::createRequest()
{
    const TaskRequestLoginBase::Params &base = getBaseParams();
    SelvarineRestApi_2_0_0_auth_login_request body;
    body.auth = base.auth;
    body.password = d->params.password;
    body.username = base.username;

    NetworkRequest::Params params = requestParams(NetworkRequest::POST, getUrl(), &body);
    // The token is binary and a header needs text, hence the Base64 that HTTP Negotiate
    // prescribes; without a token no Authorization header is added here.
    if (!d->params.negotiateToken.isEmpty())
        params.rawHeaders.insert("Authorization",
                                 "Negotiate " + d->params.negotiateToken.toBase64());

    startRequest(params);
}
