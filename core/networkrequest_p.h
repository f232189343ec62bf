#ifndef NETWORKREQUEST_P_H
#define NETWORKREQUEST_P_H

#include "networkexchange.h"
#include "networkrequest.h"

#include <QPointer>
#include <QScopedPointer>
#include <QString>

#include <functional>
#include <memory>

class NetworkRequestRelay;
class QNetworkAccessManager;
class QNetworkReply;
class QThread;

class NetworkRequestPrivate
{
public:
    explicit NetworkRequestPrivate(NetworkRequest *q);
    ~NetworkRequestPrivate();

    static NetworkRequestPrivate *get(NetworkRequest *request) { return request->d.get(); }

    // `sent` on a thread of its own, its connections through `relay`
    void startExchange(const QNetworkRequest &sent, std::unique_ptr<NetworkRequestRelay> relay);
    void onReplyEnded(const NetworkReplyStatePointer &state);
    void onRedirected(const NetworkReplyStatePointer &next, const QUrl &from, const QUrl &to);
    void onEnded(const NetworkReplyStatePointer &last);
    // `method` of the exchange, on its thread
    void callExchange(void (NetworkExchange::*method)());
    // what the exchange knew as it sent or ended a hop
    void take(const NetworkReplyState &state);
    // the hop's reply as it stands, in place of the last one
    void show(const NetworkReplyState &state);

    // The block that both dumps share: what was sent for one hop.
    QStringList dumpRequestBlock(const QNetworkRequest *request,
                                 QFlags<NetworkRequest::DumpOption> options) const;

    NetworkRequest *q;
    const QString requestId;
    bool requested = false;
    // the exchange said it is over; its thread is ending
    bool ended = false;
    NetworkRequest::Params params;
    NetworkRequest::Operation operation = NetworkRequest::GET;
    NetworkExchangeOutcome occurred;
    QScopedPointer<QNetworkRequest> firstRequest;
    // A copy of the current hop's reply, which callers read on this thread: the framework's own
    // reply lives on the exchange's thread, where it copies what servers send.
    QPointer<QNetworkReply> reply;
    QScopedPointer<QByteArray> replyBody;
    // The exchange's thread, which ends when this object goes; the exchange goes with it.
    QPointer<QThread> thread;
    NetworkExchange *exchange = nullptr;
    // where the exchange's relay listens on 127.0.0.1
    quint16 relayPort = 0;
    // the manager that sends the exchange; the framework's own when not set
    std::function<QNetworkAccessManager *()> managerFactory;
};

#endif // NETWORKREQUEST_P_H
