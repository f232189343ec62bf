#include "taskrequestpkinitfinalize.h"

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
    setInfo(QStringLiteral("URL=%1").arg(params.url));
}

TaskRequestPkinitFinalize::~TaskRequestPkinitFinalize()
{
    delete d;
}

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

    NetworkRequest::Params params;
    SelvarineRestApi_setup(NetworkRequest::PATCH, params);
    params.url = QUrl(d->params.url);
    params.data = body.toText(false);

    startRequest(params);
}

bool TaskRequestPkinitFinalize::parseReply()
{
    NetworkRequest *request = getRequest();
    if (!request)
        return false;
    const QByteArray body = request->replyData();

    if (readLegacyErrorAnswer(body))
        return true;

    SelvarineRestApi_5_1_0_pkinit_finalize_response reply;
    if (!reply.fromText(body))
        return false;
    dumpCurrentStep(
        QStringLiteral(" Response to text: %1").arg(QString::fromUtf8(reply.toText(false))),
        LOG_LEVEL_INFO);
    d->response = reply.response;
    return true;
}
