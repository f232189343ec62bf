#include "taskrequestpkinitlogin.h"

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
    setInfo(QStringLiteral("URL=%1").arg(params.url));
}

TaskRequestPkinitLogin::~TaskRequestPkinitLogin()
{
    delete d;
}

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
    return d->dataToSign.isEmpty() || d->kdcReq.isEmpty();
}

void TaskRequestPkinitLogin::createRequest()
{
    SelvarineRestApi_5_1_0_pkinit_login body;
    body.certificate = d->params.certificate;
    body.username = d->params.username;

    NetworkRequest::Params params;
    SelvarineRestApi_setup(NetworkRequest::PATCH, params);
    params.url = QUrl(d->params.url);
    params.data = body.toText(false);

    startRequest(params);
}

bool TaskRequestPkinitLogin::parseReply()
{
    NetworkRequest *request = getRequest();
    if (!request)
        return false;
    const QByteArray body = request->replyData();

    if (readLegacyErrorAnswer(body))
        return true;

    SelvarineRestApi_5_1_0_pkinit_login_response reply;
    if (!reply.fromText(body))
        return false;
    dumpCurrentStep(
        QStringLiteral("Response to text: %1").arg(QString::fromUtf8(reply.toText(false))),
        LOG_LEVEL_INFO);
    d->dataToSign = reply.data_to_sign;
    d->kdcReq = reply.kdc_req;
    return true;
}
