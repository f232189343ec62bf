/*
 * Posts an empty JSON object to the broker's logout address and logs the answer. Params copies the
 * address and the session values out of the server when it is built, so a later change of the
 * server's session does not alter a request already prepared. The constructor fixes the address,
 * createRequest() adds the session headers.
 */
#include "taskrequestlogout.h"

#include "networkrequest.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"

class TaskRequestLogoutPrivate
{
public:
    TaskRequestLogoutPrivate(TaskRequestLogout *owner, const TaskRequestLogout::Params &params)
        : q(owner)
        , params(params)
    {
    }

    TaskRequestLogout *q;
    TaskRequestLogout::Params params;
};

TaskRequestLogout::Params::Params(Server *server)
{
    if (!server)
        return;
    brokerVersion = server->getVersion();
    baseUrl = server->getFullUrl();
    // Without a connection the version and address are still filled in, and the three session
    // values stay empty.
    if (ServerConnection *connection = server->getConnection()) {
        lastAggregator = connection->getLastAggregator();
        token = connection->getToken();
        gusid = connection->getGUSID();
    }
}

TaskRequestLogout::TaskRequestLogout(const Params &params)
    : d(new TaskRequestLogoutPrivate(this, params))
{
    setUrl(SelvarineRestApi(params.brokerVersion)
               .addAPIPath(params.baseUrl, SelvarineRestApi::Logout, {}));
}

TaskRequestLogout::~TaskRequestLogout() = default;

void TaskRequestLogout::createRequest()
{
    NetworkRequest::Params params = requestParams(NetworkRequest::POST, getUrl());
    params.data = QByteArrayLiteral("{}");
    setSessionHeaders(params.rawHeaders, d->params.token, d->params.gusid,
                      d->params.lastAggregator);

    startRequest(params);
}

bool TaskRequestLogout::parseReply()
{
    // With no request there is no reply to log, so the result is false.
    if (!getRequest())
        return false;
    // the broker's text, masked and cut as every record of a reply
    dumpReplyText(QStringLiteral("Response text: %1"), replyBody());
    return true;
}
