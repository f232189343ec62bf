#ifndef NETWORKEXCHANGE_H
#define NETWORKEXCHANGE_H

#include "networkrequest.h"

#include <QList>
#include <QMetaObject>
#include <QMetaType>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QScopedPointer>
#include <QSharedPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <memory>

class BodyInflater;
class NetworkRequestRelay;
class QSslError;
class QThread;
class QTimer;

// What ended an exchange, or turned it, beside its replies' own errors.
struct NetworkExchangeOutcome
{
    bool protocolUnknown = false;
    bool transferTimeout = false;
    bool redirectsTooMany = false;
    bool redirectInsecure = false;
    // a reply went over a bound; the exchange ends with it
    bool replyTooLarge = false;
};

// What one hop's reply left once the exchange was done with it, and what the exchange knew then:
// a copy that the thread which asked for the exchange reads while the framework's reply stays
// with the exchange's own thread.
struct NetworkReplyState
{
    QNetworkRequest request;
    QUrl url;
    NetworkRequest::Operation operation = NetworkRequest::GET;
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    QList<QPair<QNetworkRequest::Attribute, QVariant>> attributes;
    QList<QNetworkReply::RawHeaderPair> headers;

    bool hasBody = false;
    QByteArray body;
    NetworkExchangeOutcome occurred;
};
using NetworkReplyStatePointer = QSharedPointer<const NetworkReplyState>;
Q_DECLARE_METATYPE(NetworkReplyStatePointer)

// One exchange on a thread of its own, where the framework receives and copies what servers
// send: followed through redirects, watched by its time-out, its replies bounded below the
// framework by a relay and above it as they are read. Its owner hears of it only through the
// states it emits, queued.
class NetworkExchange : public QObject
{
    Q_OBJECT

public:
    // Takes `manager` and `relay`, which listens already; all three then move to the
    // exchange's thread together, where the exchange is started.
    NetworkExchange(const NetworkRequest::Params &params, const QNetworkRequest &request,
                    const QString &requestId, QNetworkAccessManager *manager,
                    std::unique_ptr<NetworkRequestRelay> relay);
    ~NetworkExchange() override;

    void moveWithPartsTo(QThread *thread);

    // On the exchange's thread from here.
    void start();
    void abort();
    // After the owner heard of a reply that ended, and did not abandon the exchange there: the
    // next hop of a redirect, or the end.
    void goOn();

signals:
    // once for every reply; the exchange waits for goOn() then
    void replyEnded(NetworkReplyStatePointer state);
    // the next hop was sent
    void redirected(NetworkReplyStatePointer next, QUrl from, QUrl to);
    // the exchange is over
    void ended(NetworkReplyStatePointer last);

private:
    void send();
    void connectReply();
    void disconnectReply();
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
    void refuseTooLargeReply(bool head = false);
    // `head`: the reply's status line and headers passed their bound, not its body
    void onRelayLimitPassed(bool head = false);
    // the current hop as it stands: sent, or ended
    NetworkReplyStatePointer state() const;
    const NetworkRequest::Params params;
    const QString requestId;
    QNetworkAccessManager *const manager;
    NetworkRequest::Operation operation;
    NetworkExchangeOutcome occurred;
    // set once the owner asked to abort; the exchange ends with the reply it has
    bool aborted = false;
    QPointer<QTimer> transferTimer;
    int redirectsCount = 0;
    QScopedPointer<QNetworkRequest> currentRequest;
    QPointer<QNetworkReply> reply;
    QScopedPointer<QByteArray> replyBody;
    QList<QMetaObject::Connection> replyConnections;
    // the current reply's body as read so far: the reply itself holds only a small buffer
    QByteArray received;
    // whether the current reply's Content-Encoding was looked at, and what unpacks its body
    // when it came packed
    bool bodyEncodingRead = false;
    std::unique_ptr<BodyInflater> inflater;
    // what every connection of the exchange goes through, to its server or to the proxy chosen
    // for it, so that the bounds hold below the framework, for the replies it keeps to itself and
    // for the heads it hands on; without it the exchange is not sent
    std::unique_ptr<NetworkRequestRelay> relay;
};

#endif // NETWORKEXCHANGE_H
