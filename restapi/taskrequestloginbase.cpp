/*
 * Holds what login requests share: the URL for the API named by the derived class and the reading
 * of the reply. parseReply() tries the possible answers in a fixed order, refusal, session, then
 * demand for a second factor, and fills the matching fields. True means that one of them was
 * recognised, not that the login succeeded, so callers look at isErrorParsed() and is2FA() before
 * using the token.
 */
#include "taskrequestloginbase.h"

#include "jsongadget.h"
#include "networkrequest.h"
#include "selvarinerestapi_2_0_0_auth_login_response.h"
#include "selvarinerestapi_2_0_0_error_response.h"
#include "slvnapi_login_response_need_2fa.h"

#include <QStringList>

class TaskRequestLoginBasePrivate
{
public:
    TaskRequestLoginBasePrivate(TaskRequestLoginBase *owner,
                                const TaskRequestLoginBase::Params &params)
        : q(owner)
        , params(params)
    {
    }

    TaskRequestLoginBase *q;
    // The copy cuts a derived Params down to these base fields; derived classes keep a full copy
    // of their own.
    TaskRequestLoginBase::Params params;

    QString token;
    QString gusid;
    QString resultText;
    bool errorParsed = false;
    QString errorText;
    QString errorDetail;
    bool need2FA = false;
    TranslatableText detail2FA;
    QString state2FA;
};

TaskRequestLoginBase::TaskRequestLoginBase(const Params &params, SelvarineRestApi::API api)
    : d(new TaskRequestLoginBasePrivate(this, params))
{
    setUrl(SelvarineRestApi(params.brokerVersion).addAPIPath(params.baseUrl, api, {}));
}

TaskRequestLoginBase::~TaskRequestLoginBase() = default;

bool TaskRequestLoginBase::isErrorParsed() const
{
    return d->errorParsed;
}

QString TaskRequestLoginBase::getToken() const
{
    return d->token;
}

QString TaskRequestLoginBase::getGUSID() const
{
    return d->gusid;
}

QString TaskRequestLoginBase::getResultText() const
{
    return d->resultText;
}

QString TaskRequestLoginBase::getErrorText() const
{
    return d->errorText;
}

QString TaskRequestLoginBase::getErrorDetail() const
{
    return d->errorDetail;
}

TranslatableText TaskRequestLoginBase::getErrorMsg() const
{
    // An empty text, or "Invalid Credentials" in any letter case, gives the translatable standard
    // message; another text such as "Account locked" is shown as the broker sent it.
    if (!d->errorText.isEmpty() && d->errorText.toLower() != QLatin1String("invalid credentials"))
        return TranslatableText::noTr(d->errorText);
    return TranslatableText("TaskRequestLoginBase",
                            QT_TRANSLATE_NOOP("TaskRequestLoginBase", "Invalid credentials."));
}

bool TaskRequestLoginBase::is2FA() const
{
    return d->need2FA;
}

TranslatableText TaskRequestLoginBase::get2FADetail() const
{
    return d->detail2FA;
}

QString TaskRequestLoginBase::get2FAState() const
{
    return d->state2FA;
}

const TaskRequestLoginBase::Params &TaskRequestLoginBase::getBaseParams() const
{
    return d->params;
}

bool TaskRequestLoginBase::isHttpStatusCodeSupported(int code) const
{
    // A demand for a second factor comes with 202, so that status is accepted on top of those the
    // base class supports.
    return code == 202 || TaskNetworkRequest::isHttpStatusCodeSupported(code);
}

bool TaskRequestLoginBase::parseReply()
{
    if (!getRequest())
        return false;

    SelvarineRestApi_2_0_0_error_response error;
    // A refusal is looked for first and ends the parsing, so token and gusid stay empty.
    if (readLegacyErrorAnswer(replyBody(), &error)) {
        d->errorParsed = true;
        d->errorText = error.error;
        d->errorDetail = error.detail;
        return true;
    }

    SelvarineRestApi_2_0_0_auth_login_response session;
    if (readReply(session)) {
        d->token = session.token;
        d->gusid = session.suid;
        if (SelvarineRestApi(d->params.brokerVersion)
                .isSupported(SelvarineRestApi::SessionIdFeature)
            && d->gusid.isEmpty())
            dumpCurrentStep(QStringLiteral("No GUSID received"), LOG_LEVEL_WARNING);
        d->resultText = session.result;
        return true;
    }

    // Reached only if the body did not read as a session. The status is required as well, so a
    // similar body under another code is not taken for a demand.
    if (getReplyHttpCode() == 202) {
        SLVNAPI_login_response_need_2fa demand;
        if (!readReply(demand))
            return false;
        d->need2FA = true;
        d->detail2FA = TranslatableText::noTr(demand.detail);
        d->state2FA = demand.state;
        return true;
    }
    return false;
}
