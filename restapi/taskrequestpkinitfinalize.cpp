/*
 * Sends the signed pack and the KDC request body in one PATCH and keeps the broker's response for
 * the caller. The address comes ready-made in the parameters and is not built from a broker
 * version.
 */
#include "taskrequestpkinitfinalize.h"

#include "jsongadget.h"
#include "maskurlforlog.h"
#include "networkrequest.h"
#include "selvarinerestapi.h"
#include "selvarinerestapi_5_1_0_pkinit_login.h"

#include <QUrl>

class TaskRequestPkinitFinalizePrivate
{
public:
    TaskRequestPkinitFinalizePrivate(TaskRequestPkinitFinalize *owner,
                                     const TaskRequestPkinitFinalize::Params &params)
        : q(owner)
        , params(params)
    {
    }

    TaskRequestPkinitFinalize *q;
    TaskRequestPkinitFinalize::Params params;
    QString response;
};

TaskRequestPkinitFinalize::TaskRequestPkinitFinalize(const Params &params)
    : d(new TaskRequestPkinitFinalizePrivate(this, params))
{
    // The info text shows the address only in its masked form; the request itself uses the full
    // one.
    setInfo(QStringLiteral("URL=%1").arg(maskUrlForLog(QUrl(params.url))));
}

TaskRequestPkinitFinalize::~TaskRequestPkinitFinalize() = default;

QString TaskRequestPkinitFinalize::getResponse() const
{
    return d->response;
}

bool TaskRequestPkinitFinalize::isLeastOneResultEmpty() const
{
    return d->response.isEmpty();
}

void TaskRequestPkinitFinalize::createRequest()
{
    SelvarineRestApi_5_1_0_pkinit_finalize body;
    body.signed_authpack = d->params.signedAuthpack;
    body.kdc_req_body = d->params.kdcReqBody;

    startRequest(requestParams(NetworkRequest::PATCH, QUrl(d->params.url), &body));
}

bool TaskRequestPkinitFinalize::parseReply()
{
    // Error answers are tried first. One that is recognised ends the parse with true and leaves
    // the response empty, which isLeastOneResultEmpty() then reports.
    if (readLegacyErrorAnswer(replyBody()))
        return true;
    SelvarineRestApi_5_1_0_pkinit_finalize_response reply;
    // this call's log line has always begun with a space
    if (!readReply(reply, QStringLiteral(" Response to text: %1")))
        return false;
    d->response = reply.response;
    return true;
}

QStringList TaskRequestPkinitFinalize::secretKeys() const
{
    return {QStringLiteral("response")};
}
