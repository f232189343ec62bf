/*
 * Builds the sign-on request for the session agent and grades its answer. The sso and
 * timezoneRedirection flags work separately: each adds its own fields to the body, both need the
 * user name, and with both off no field is filled in.
 */
#include "tasksso.h"

#include "jsongadget.h"
#include "qblowfish.h"
#include "selvarinerestapi_4_3_0_agent_sso.h"

#include <QRegularExpression>
#include <QTimeZone>

class TaskSSOPrivate
{
public:
    TaskSSOPrivate(TaskSSO *owner, const TaskSSO::Params &params)
        : q(owner)
        , params(params)
    {
    }

    TaskSSO *q;
    TaskSSO::Params params;
};

TaskSSO::TaskSSO(const TaskSSO::Params &params)
    : TaskAgentRequest(params)
    , d(new TaskSSOPrivate(this, params))
{
}

TaskSSO::~TaskSSO() = default;

QByteArray TaskSSO::createRequestBody() const
{
    const TaskSSO::Params &p = d->params;
    SelvarineRestApi_4_3_0_agent_SSO body;
    if (p.sso || p.timezoneRedirection)
        body.username = p.username;
    if (p.sso) {
        // derived each time, never kept
        QBlowfish cipher(QString(p.serverId).remove(QLatin1Char('-')).toUtf8());
        cipher.setPaddingEnabled(true);
        // Only one secret is sent: a ticket goes before a PIN, and a PIN before the password. The
        // pointer picks the matching field, so the encryption below is written once.
        QString *target = &body.password;
        QString secret = p.password;
        if (!p.kerberosTicket.isEmpty()) {
            target = &body.kerberos_ticket;
            secret = p.kerberosTicket;
        } else if (!p.pin.isEmpty()) {
            target = &body.pin;
            secret = p.pin;
        }
        *target = QStringLiteral("blowfish:")
                  + QString::fromLatin1(cipher.encrypted(secret.toUtf8()).toHex());
        body.domain = p.domain;
        body.server_id = p.serverId;
    }
    // The prefix marks the kind of id, as in "IANA_ID:Europe/Paris".
    if (p.timezoneRedirection)
        body.client_timezone =
            QStringLiteral("IANA_ID:") + QString::fromUtf8(QTimeZone::systemTimeZoneId());
    return body.toText(false);
}

// The connection goes on whatever the agent says; the result only records it. Some agents
// answer another 2xx status with {"result": "ok"} for a sign-on they took.
int TaskSSO::processResponse()
{
    const int status = getResponseStatusCode();
    if (status == 200)
        return Success;
    if (status > 200 && status < 300) {
        // The quotes are part of the pattern: {"result": "OK"} matches, while ok inside a longer
        // word such as "token" does not. A 204 with an empty body therefore ends as Failure.
        static const QRegularExpression ok(QStringLiteral("\"ok\""),
                                           QRegularExpression::CaseInsensitiveOption);
        if (ok.match(QString::fromUtf8(getResponseBody())).hasMatch())
            return Success;
    }
    dumpCurrentStep(QStringLiteral("SSO failed, status %1").arg(status), LOG_LEVEL_WARNING);
    return Failure;
}
