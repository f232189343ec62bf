/*
 * Sends the certificate and user name in one PATCH and keeps two values from the reply: the data
 * to sign and the KDC request. A parsed reply does not mean that both arrived, so
 * isLeastOneResultEmpty() has to be asked before they are used.
 */
#include "taskrequestpkinitlogin.h"

#include "maskurlforlog.h"
#include "networkrequest.h"
#include "selvarinerestapi.h"
#include "selvarinerestapi_5_1_0_pkinit_login.h"

#include <QUrl>

class TaskRequestPkinitLoginPrivate
{
public:
    TaskRequestPkinitLoginPrivate(TaskRequestPkinitLogin *owner,
                                  const TaskRequestPkinitLogin::Params &params)
        : q(owner)
        , params(params)
    {
    }

    TaskRequestPkinitLogin *q;
    TaskRequestPkinitLogin::Params params;
    QString dataToSign;
    QString kdcReq;
};

TaskRequestPkinitLogin::TaskRequestPkinitLogin(const Params &params)
    : d(new TaskRequestPkinitLoginPrivate(this, params))
{
    setInfo(QStringLiteral("URL=%1").arg(maskUrlForLog(QUrl(params.url))));
}

TaskRequestPkinitLogin::~TaskRequestPkinitLogin() = default;

QString TaskRequestPkinitLogin::getDataToSign() const
{
    return d->dataToSign;
}

QString TaskRequestPkinitLogin::getKdcReq() const
{
    return d->kdcReq;
}

bool TaskRequestPkinitLogin::isLeastOneResultEmpty() const
{
    // One missing value is enough, since a reply with data to sign but no KDC request is still
    // incomplete.
    return d->dataToSign.isEmpty() || d->kdcReq.isEmpty();
}

void TaskRequestPkinitLogin::createRequest()
{
    SelvarineRestApi_5_1_0_pkinit_login body;
    body.certificate = d->params.certificate;
    body.username = d->params.username;

    startRequest(requestParams(NetworkRequest::PATCH, QUrl(d->params.url), &body));
}

bool TaskRequestPkinitLogin::parseReply()
{
    SelvarineRestApi_5_1_0_pkinit_login_response reply;
    // A recognised error answer counts as parsed and returns before either result is set.
    if (readLegacyErrorAnswer(replyBody()))
        return true;
    if (!readReply(reply))
        return false;
    d->dataToSign = reply.data_to_sign;
    d->kdcReq = reply.kdc_req;
    return true;
}
