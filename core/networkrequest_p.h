#ifndef NETWORKREQUEST_P_H
#define NETWORKREQUEST_P_H

#include "networkrequest.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QScopedPointer>
#include <QString>
#include <QUrl>

#include <memory>

class BodyInflater;
class NetworkRequestRelay;
class QNetworkAccessManager;
class QNetworkReply;
class QSslError;
class QTimer;

class NetworkRequestPrivate
{
public:
    explicit NetworkRequestPrivate(NetworkRequest *q);
    ~NetworkRequestPrivate();

    static NetworkRequestPrivate *get(NetworkRequest *request) { return request->d.get(); }

    bool send();
    void connectReply();
    void armTimer();
    void onReplyFinished();
    bool followRedirect();
    void onSslErrors(const QList<QSslError> &errors);
    void onTransferTimeout();
    void onReplyMetaDataChanged();
    void onReplyDownloadProgress(qint64 bytesReceived);
    void onReplyReadyRead();
    // Adds a piece of the current reply's body to what was received, unpacked when the server
    // packed it; false when that refused the reply.
    bool takeBody(const QByteArray &piece);
    bool isOverMaximum(qint64 size) const;
    void markReplyTooLarge(bool head = false);
    void refuseTooLargeReply();
    // `head`: the reply's status line and headers passed their bound, not its body
    void onRelayLimitPassed(bool head = false);
    void disconnectReply();

    // The block that both dumps share: what was sent for one hop.
    QString dumpRequestBlock(const QNetworkRequest *request,
                             QFlags<NetworkRequest::DumpOption> options) const;

    NetworkRequest *q;
    QPointer<QNetworkAccessManager> manager;
    const QString requestId;
    NetworkRequest::Params params;
    NetworkRequest::Operation operation = NetworkRequest::GET;
    bool occurredProtocolUnknown = false;
    bool occurredTransferTimeout = false;
    QPointer<QTimer> transferTimer;
    int redirectsCount = 0;
    QUrl lastRedirectUrl;
    bool occurredRedirectsTooMany = false;
    bool occurredRedirectInsecure = false;
    QScopedPointer<QNetworkRequest> firstRequest;
    QScopedPointer<QNetworkRequest> currentRequest;
    QPointer<QNetworkReply> reply;
    QScopedPointer<QByteArray> replyBody;
    QList<QMetaObject::Connection> replyConnections;
    // set once a reply's body went over the maximum; the exchange ends with it
    bool occurredReplyTooLarge = false;
    // the current reply's body as read so far: the reply itself holds only a small buffer
    QByteArray received;
    // above 0 while a reply's finished signal runs our completion
    int replyFinishing = 0;
    // whether the current reply's Content-Encoding was looked at, and what unpacks its body
    // when it came packed
    bool bodyEncodingRead = false;
    std::unique_ptr<BodyInflater> inflater;
    // what every connection of the exchange goes through, to its server or to the proxy chosen
    // for it, so that the bounds hold below the framework, for the replies it keeps to itself and
    // for the heads it hands on; without it the exchange is not sent
    std::unique_ptr<NetworkRequestRelay> relay;
};

#endif // NETWORKREQUEST_P_H
