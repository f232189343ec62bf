/*
 * Fetches a broker's list of authenticators with a GET and turns each record of the reply into a
 * ServerAuth. The constructor fixes the address, createRequest() sends the request, and
 * parseReply() fills the list that getAuths() returns. That list is empty until a reply has been
 * read, so it is of use only after parsing.
 */
#include "taskrequestserverauths.h"

#include "logs_cli.h"
#include "networkrequest.h"
#include "selvarinerestapi.h"
#include "selvarinerestapi_3_3_selvarine_auth_list_response.h"

#include <QUrl>

class TaskRequestServerAuthsPrivate
{
public:
    TaskRequestServerAuthsPrivate(TaskRequestServerAuths *owner,
                                  const TaskRequestServerAuths::Params &params)
        : q(owner)
        , params(params)
    {
    }

    TaskRequestServerAuths *q;
    QList<ServerAuth> auths;
    TaskRequestServerAuths::Params params;
};

TaskRequestServerAuths::TaskRequestServerAuths(const Params &params)
    : d(new TaskRequestServerAuthsPrivate(this, params))
{
    setUrl(SelvarineRestApi(params.brokerVersion)
               .addAPIPath(params.baseUrl, SelvarineRestApi::ServerAuths, {}));
}

TaskRequestServerAuths::~TaskRequestServerAuths() = default;

QList<ServerAuth> TaskRequestServerAuths::getAuths() const
{
    return d->auths;
}

void TaskRequestServerAuths::createRequest()
{
    startRequest(requestParams(NetworkRequest::GET, getUrl()));
}

bool TaskRequestServerAuths::parseReply()
{
    SelvarineRestApi_3_3_selvarine_auth_list_response reply;
    // Returning here leaves the list as it was. The loop below appends without clearing, so one
    // task object is meant for one reply.
    if (!readReply(reply))
        return false;

    for (const SelvarineRestApi_3_3_auth &record : qAsConst(reply.result)) {
        ServerAuth auth(record.authId, record.authSmallName, record.auth, record.type,
                        record.domain_name);
        const SelvarineRestApi_4_1_0_authMeta &meta = record.authMeta;
        // Assigned after construction, so the type from authMeta stands whatever the constructor
        // made of record.type.
        auth.type = meta.type;
        auth.webAuth = meta.webAuth;
        auth.redirectUri = meta.redirectUri;
        auth.pkinit_support = meta.pkinit_support;
        auth.pkinit_login = meta.pkinit_login;
        auth.pkinit_finalize = meta.pkinit_finalize;
        auth.pkinit_raw = meta.pkinit_raw;
        auth.client_callback = meta.client_callback;
        auth.kerberos_support = meta.kerberos_support;
        auth.use_otp = meta.use_otp;
        auth.multi_step = meta.multi_step;
        d->auths.append(auth);

        QString error;
        // An invalid record costs a log line and nothing more: it is in the list already and the
        // result stays true. A caller that needs a usable authenticator has to ask isValid()
        // itself.
        if (!auth.isValid(&error)) {
            LOG_ERROR("INVALID AUTH [%d][%s][%s] - %s\n", record.authId,
                      qUtf8Printable(record.authSmallName), qUtf8Printable(record.auth),
                      qUtf8Printable(error));
        }
    }
    return true;
}
