/*
 * Pairs the body that starts an enable task with the state the broker reports for it. The request
 * names a service and a transport; the response repeats both and adds the task's uuid and status.
 * Later reports fit the same response type, because the fields that may still be missing are
 * optional.
 */
#ifndef SLVNAPI_ENABLE_ASYNC_RESPONSE_H
#define SLVNAPI_ENABLE_ASYNC_RESPONSE_H

#include "jsongadget.h"

#include <QString>
#include <QStringList>

// Body of the request that creates the broker-side enable task.
class SLVNAPI_enable_async_request : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString service MEMBER service)
    Q_PROPERTY(QString transport MEMBER transport)

public:
    // Neither service nor transport is optional, so set both before sending.
    SLVN_JSON_GADGET_METAOBJECT

    QString service;
    QString transport;
};

Q_DECLARE_METATYPE(SLVNAPI_enable_async_request)

// The state of a broker-side enable task; ticket and scrambler arrive when it is done.
class SLVNAPI_enable_async_response : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(int delay MEMBER delay)
    Q_PROPERTY(QString uuid MEMBER uuid)
    Q_PROPERTY(QString status MEMBER status)
    Q_PROPERTY(QString service MEMBER service)
    Q_PROPERTY(QString transport MEMBER transport)
    Q_PROPERTY(QString ticket MEMBER ticket)
    Q_PROPERTY(QString scrambler MEMBER scrambler)
    Q_PROPERTY(QString message MEMBER message)
    Q_PROPERTY(QString created_at MEMBER created_at)
    Q_PROPERTY(QString updated_at MEMBER updated_at)

public:
    SLVN_JSON_GADGET_METAOBJECT
    QStringList optionalProperties() const override
    {
        // uuid, status, service and transport are not in this list and must be present in each
        // report.
        return {QStringLiteral("delay"),      QStringLiteral("ticket"),
                QStringLiteral("scrambler"),  QStringLiteral("message"),
                QStringLiteral("created_at"), QStringLiteral("updated_at")};
    }

    // Stays at 10 when nothing sets it, so a reader never meets an uninitialised delay.
    int delay = 10;
    QString uuid;
    QString status;
    QString service;
    QString transport;
    // ticket and scrambler are optional independently of each other; check both before using them
    // together.
    QString ticket;
    QString scrambler;
    QString message;
    QString created_at;
    QString updated_at;
};

Q_DECLARE_METATYPE(SLVNAPI_enable_async_response)

#endif // SLVNAPI_ENABLE_ASYNC_RESPONSE_H
