/*
 * Stands in for both agents of a session behind one interface, whichever way the client reaches
 * them. Reached directly, both are routes of one HTTPS broker; tunnelled, each has its own
 * WebSocket proxy that carries raw HTTP messages. The mode is fixed at construction, and answers,
 * addresses and recorded requests branch on it. Call start() first, then answer() as needed, and
 * pass describeIn() to the code under test before reading what arrived.
 */
#ifndef AGENT_H
#define AGENT_H

#include "selvarinerestapi_4_0_0_connectioninfo.h"
#include "testbroker.h"
#include "testwsproxy.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

// The session agent (SSA, "/ssa") and the local agent (SSO, "/sso"), reached directly (HTTPS)
// or each through a WebSocket proxy of its own, keeping what they received.
class Agent
{
public:
    explicit Agent(bool tunnelled)
        : tunnelled(tunnelled)
        , https(TestBroker::Https)
    {
    }

    // Starts only the servers of the chosen mode, and stops at the first proxy that fails.
    bool start()
    {
        if (tunnelled) {
            if (!ssaProxy.start() || !ssoProxy.start())
                return fail(QStringLiteral("WebSocket proxy: ") + ssaProxy.errorString()
                            + ssoProxy.errorString());
        } else if (!https.start()) {
            return fail(QStringLiteral("HTTPS agent: ") + https.errorString());
        }
        // the local agent answers 200 unless told otherwise
        answer(QStringLiteral("/sso"), TestReply::json("{}"));
        return true;
    }
    QString errorString() const { return error; }

    // `stall`: the agent never answers.
    void answer(const QString &path, const TestReply &reply, bool stall = false)
    {
        // A proxy sends back raw bytes, so the HTTP response is written out here. Only the status
        // and body of the reply are used: status 200 with body "{}" becomes "HTTP/1.1 200 Reason",
        // "Content-Length: 2", a blank line and "{}". A stalled agent gets a script without
        // replies.
        if (tunnelled) {
            TestWsScript script;
            if (!stall) {
                QByteArray raw = "HTTP/1.1 " + QByteArray::number(reply.status) + " Reason\r\n";
                raw += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n"
                       + reply.body;
                script.replies = {raw};
            }
            proxyOf(path).setScript(script);
            return;
        }
        TestReply answer = reply;
        if (stall)
            answer.stallAfterHeadersMs = -1;
        https.addRoute("POST", path, answer);
    }
    void refuse(const QString &path)
    {
        // Acts through the proxy's script, so it concerns the tunnelled mode.
        TestWsScript script;
        script.refuse = true;
        proxyOf(path).setScript(script);
    }

    // The "ssa" and "agent" records pointing at the two agents.
    void describeIn(SelvarineRestApi_4_0_0_connectionInfo &info) const
    {
        info.ssa.api = address(QStringLiteral("/ssa"));
        info.agent.api = address(QStringLiteral("/sso"));
        // Directly reached agents leave the proxy fields as the caller had them.
        if (tunnelled) {
            info.ssa.proxy = ssaProxy.url().toString();
            info.agent.proxy = ssoProxy.url().toString();
        }
        info.ssa.data = QStringLiteral("ssa-data");
    }

    // Path -> body of every request.
    QList<QPair<QString, QJsonObject>> received() const
    {
        // Tunnelled requests are grouped by agent, "/ssa" before "/sso", so their order says
        // nothing about which agent was called first.
        QList<QPair<QString, QJsonObject>> result;
        if (tunnelled) {
            for (const TestWsProxy *proxy : {&ssaProxy, &ssoProxy}) {
                for (const QByteArray &message : proxy->messages()) {
                    // The request line ends at the first line break and the body starts after the
                    // blank line. "POST /ssa HTTP/1.1" splits at spaces, and item 1 is "/ssa".
                    const int end = message.indexOf("\r\n\r\n");
                    const QList<QByteArray> line = message.left(message.indexOf("\r\n")).split(' ');
                    result.append({QString::fromUtf8(line.value(1)),
                                   QJsonDocument::fromJson(message.mid(end + 4)).object()});
                }
            }
        } else {
            for (const TestRequest &request : https.requests())
                result.append({QString::fromUtf8(request.path),
                               QJsonDocument::fromJson(request.body).object()});
        }
        return result;
    }
    // Gives the first match. An empty object can also mean a body that is no JSON object, so
    // hasRequest() tells whether a request came at all.
    QJsonObject bodyOf(const QString &path) const
    {
        for (const auto &entry : received()) {
            if (entry.first == path)
                return entry.second;
        }
        return QJsonObject();
    }
    bool hasRequest(const QString &path) const
    {
        for (const auto &entry : received()) {
            if (entry.first == path)
                return true;
        }
        return false;
    }

private:
    // Every path other than "/ssa" belongs to the local agent's proxy.
    TestWsProxy &proxyOf(const QString &path)
    {
        return path == QLatin1String("/ssa") ? ssaProxy : ssoProxy;
    }
    QString address(const QString &path) const
    {
        // on the WebSocket way the address only gives the request line its path and host
        return tunnelled ? QStringLiteral("https://127.0.0.1:9") + path
                         : https.url(path).toString();
    }
    bool fail(const QString &message)
    {
        error = message;
        return false;
    }

    bool tunnelled;
    TestBroker https;
    TestWsProxy ssaProxy;
    TestWsProxy ssoProxy;
    QString error;
};

#endif // AGENT_H
