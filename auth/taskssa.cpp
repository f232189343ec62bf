/*
 * Fills the SSA request record and turns the agent's answer into a task result. processResponse
 * leaves the cookie or the detail text in the private object, so getCookie and getDetail have
 * nothing to return until a matching answer has been handled.
 */
#include "taskssa.h"

#include "jsongadget.h"
#include "qblowfish.h"
#include "selvarinerestapi_5_0_0_agent_ssa.h"

class TaskSSAPrivate
{
public:
    TaskSSAPrivate(TaskSSA *owner, const TaskSSA::Params &params)
        : q(owner)
        , params(params)
    {
    }

    TaskSSA *q;
    TaskSSA::Params params;
    TranslatableText detail;
    QString cookie;
};

TaskSSA::TaskSSA(const TaskSSA::Params &params)
    : TaskAgentRequest(params)
    , d(new TaskSSAPrivate(this, params))
{
}

TaskSSA::~TaskSSA() = default;

QString TaskSSA::getCookie() const
{
    return d->cookie;
}

TranslatableText TaskSSA::getDetail() const
{
    return d->detail;
}

QByteArray TaskSSA::createRequestBody() const
{
    const TaskSSA::Params &p = d->params;
    SelvarineRestApi_5_0_0_agent_SSA body;
    body.username = p.username;
    // A transport token replaces the password, which is then left out. Otherwise the key is the
    // server id without hyphens ("ab-12" gives "ab12"), and padding fills the last 8-byte block: a
    // 5-byte password becomes 8 bytes, or 16 hex digits after the prefix.
    if (!p.password.isEmpty() && p.transportToken.isEmpty()) {
        // derived each time, never kept
        QBlowfish cipher(QString(p.serverId).remove(QLatin1Char('-')).toUtf8());
        cipher.setPaddingEnabled(true);
        body.password = QStringLiteral("blowfish:")
                        + QString::fromLatin1(cipher.encrypted(p.password.toUtf8()).toHex());
    }
    body.domain = p.domain;
    body.server_id = p.serverId;
    body.data = p.data;
    return body.toText(false);
}

// The HTTP status alone picks the result: 200 and 201 give Success, 202 gives Accepted with
// neither cookie nor detail set, and any other status gives Failure with a detail.
int TaskSSA::processResponse()
{
    const int status = getResponseStatusCode();
    const QByteArray body = getResponseBody();
    if (status == 200 || status == 201) {
        SSA_cookie reply;
        if (reply.fromText(body)) {
            dumpCurrentStep(filterDump(
                QStringLiteral("Cookie found: %1").arg(QString::fromUtf8(reply.toText(false)))));
        } else {
            dumpCurrentStep(
                filterDump(QStringLiteral("No cookie found: %1").arg(QString::fromUtf8(body))),
                LOG_LEVEL_WARNING);
        }
        d->cookie = reply.cookie;
        return Success;
    }
    if (status == 202)
        return Accepted;

    SSA_detail reply;
    if (!reply.fromText(body))
        dumpCurrentStep(
            filterDump(QStringLiteral("No detail found: %1").arg(QString::fromUtf8(body))),
            LOG_LEVEL_WARNING);
    d->detail = TranslatableText::noTr(reply.detail);
    return Failure;
}
