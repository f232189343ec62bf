#ifndef NETWORKREQUEST_H
#define NETWORKREQUEST_H

#include <QByteArray>
#include <QFlags>
#include <QMap>
#include <QMetaType>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <memory>

#include "translatabletext.h"

class NetworkRequestPrivate;

// One HTTP exchange: one operation on one URL, followed through redirects by this class
// itself, watched by an inactivity time-out, under the process-wide TLS-error policy.
class NetworkRequest : public QObject
{
    Q_OBJECT

public:
    enum Operation { HEAD = 1, GET = 2, PUT = 3, POST = 4, PATCH = 5, DELETE = 6 };
    Q_ENUM(Operation)

    enum DumpOption { NoRequestBody = 1, NoReplyBody = 2 };
    Q_DECLARE_FLAGS(DumpOptions, DumpOption)
    Q_FLAG(DumpOptions)

    // Filled by the caller for one exchange and copied by request(). The defaults are the
    // process-wide values at the moment the record is built.
    struct Params
    {
        Params();

        Operation operation;
        QUrl url;
        QByteArray data;
        QMap<QNetworkRequest::KnownHeaders, QVariant> headers;
        QMap<QByteArray, QByteArray> rawHeaders;
        bool redirectsFollow;
        int redirectsMaximumAllowed;
        bool redirectPolicyNoLessSafe;
        int transferTimeout;
        bool ignoreSslErrors;
        // The most bytes one reply's body may bring; a longer one is aborted and nothing of it
        // is kept (isOccurredReplyTooLarge()).
        qint64 replyMaximumSize;
    };

    explicit NetworkRequest(QObject *parent = nullptr);
    ~NetworkRequest() override;

    bool request(const NetworkRequest::Params &params);

    QNetworkReply *reply() const;
    QString id() const;
    int getHttpStatusCode(bool *ok = nullptr) const;
    QString getServer(bool *found = nullptr) const;
    bool hasReplyData() const;
    QByteArray replyData() const;
    bool isReplyContentTypeJson() const;

    bool isOccurredProtocolUnknown() const;
    bool isOccurredTransferTimeout() const;
    bool isOccurredRedirectsTooMany() const;
    bool isOccurredRedirectInsecure() const;
    bool isOccurredReplyTooLarge() const;

    QString dumpRequest(QFlags<NetworkRequest::DumpOption> options = {}) const;
    QString dumpReply(QFlags<NetworkRequest::DumpOption> options = {}) const;
    // The same dumps as their lines, for a log record that keeps them: a line holds whatever a
    // peer sent into it, line breaks included.
    QStringList dumpRequestLines(QFlags<NetworkRequest::DumpOption> options = {}) const;
    QStringList dumpReplyLines(QFlags<NetworkRequest::DumpOption> options = {}) const;

    static QString getOperationName(int operation);
    static QByteArray getHeaderName(QNetworkRequest::KnownHeaders header);
    static bool isLogSensHeader(const QByteArray &name);
    static TranslatableText getHttpStatusCodeDescr(int code, const QString &server);

    static int getGlobalTransferTimeout();
    static void setGlobalTransferTimeout(int milliseconds);
    static bool isGlobalIgnoreSslErrors();
    static void setGlobalIgnoreSslErrors(bool ignore);
    static bool isGlobalRedirectsFollow();
    static void setGlobalRedirectsFollow(bool follow);
    static int getGlobalRedirectsMaximumAllowed();
    static void setGlobalRedirectsMaximumAllowed(int maximum);
    static bool isGlobalRedirectPolicyNoLessSafe();
    static void setGlobalRedirectPolicyNoLessSafe(bool noLessSafe);
    static qint64 getGlobalReplyMaximumSize();
    static void setGlobalReplyMaximumSize(qint64 bytes);

public slots:
    // Ends the exchange on its thread: the reply ends aborted, a redirect is no longer followed,
    // and replyFinished() and finished() come from the event loop, not from here.
    void abort();

signals:
    void replyFinished(const QNetworkReply *reply);
    void redirected(QUrl from, QUrl to);
    void finished();

private:
    Q_DISABLE_COPY(NetworkRequest)
    const std::unique_ptr<NetworkRequestPrivate> d;
    friend class NetworkRequestPrivate;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(NetworkRequest::DumpOptions)
// so that replyFinished can be queued and spied on
Q_DECLARE_METATYPE(const QNetworkReply *)

#endif // NETWORKREQUEST_H
