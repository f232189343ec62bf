#ifndef TASKNETWORKREQUEST_H
#define TASKNETWORKREQUEST_H

#include "networkrequest.h"
#include "task.h"
#include "translatabletext.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

class JsonGadget;
class QNetworkReply;
class QUrlQuery;
class SelvarineRestApi_2_0_0_error_response;
class TaskNetworkRequestPrivate;

// Base of every REST call: one HTTP exchange, logged on both sides, classified into a result,
// then handed to the subclass to parse. A subclass supplies createRequest() and parseReply(),
// and, where its bodies hold secrets under names that do not say so, secretKeys(); it may widen
// isHttpStatusCodeSupported(). Every dump and record it logs is masked by filterDump(), which no
// subclass can take away.
//
// createRequest() builds NetworkRequest::Params (requestParams() first) and hands them to
// startRequest(). The task owns the exchange. parseReply() reads the body into its payload record
// with readReply(), or by status with readReplyByStatus(), and keeps only what the call needs.
class TaskNetworkRequest : public Task
{
    Q_OBJECT

public:
    enum Step {
        Request = 0,
        ParseReply = 1,
    };
    Q_ENUM(Step)

    enum Result {
        NetworkError = 101,
        ServerError = 102,
        ParseError = 103,
        TransferTimeoutError = 104,
    };
    Q_ENUM(Result)

    // The most a call's answer may bring. Each answer is one record of a few KiB, read on the
    // GUI thread, which an answer at this bound holds for some 50 ms at most (a list of 2,000
    // authenticators); the workplace list, which may be long and is read on a thread of its own,
    // keeps the process-wide bound.
    static constexpr qint64 RecordReplyMaximumSize = 128 * 1024;

    TaskNetworkRequest();
    ~TaskNetworkRequest() override;

    NetworkRequest *getRequest() const;
    int getReplyError() const;
    int getReplyHttpCode(bool *ok = nullptr) const;
    QString getServer(bool *found = nullptr) const;

    // What to show the user: the broker's own details when there are any, else the result's text.
    TranslatableText getResultMsg() const;
    TranslatableText getResultMsg(int result) const;
    bool hasErrorDetails() const;

    int getRequestResult() const;
    int getParseReplyResult() const;

public slots:
    bool terminate(int result = Unknown) override;

signals:
    // Once per finished reply of the exchange, redirect hops included.
    void replyFinished(const QNetworkReply *reply);

protected:
    // A dump or a record as the log shows it: JSON read as JSON (maskJsonForLog()), the text around
    // it, the URL, headers and a body that is no JSON, as a file's lines (maskFileForLog()), every
    // secret masked, the members of secretKeys() whole.
    QString filterDump(const QString &text) const;
    // The names whose whole values this call's bodies hold as secrets though their names do not say
    // so (a transport script's "result"); they add to the masking, never take from it.
    virtual QStringList secretKeys() const;
    virtual void createRequest();
    virtual bool isHttpStatusCodeSupported(int code) const;
    virtual bool parseReply();

    // What readReplyByStatus() found in the body.
    enum ReplyRead {
        ReplyNotRead,
        RecordRead,
        ErrorRecordRead,
    };

    // The call's address, shown as the task's info.
    void setUrl(const QUrl &url);
    QUrl getUrl() const;
    // The parameters of a call: the API's headers for the operation, the URL and, when given,
    // the record as the body; its answer bounded by RecordReplyMaximumSize.
    static NetworkRequest::Params requestParams(NetworkRequest::Operation operation,
                                                const QUrl &url, const JsonGadget *body = nullptr);
    // Takes ownership; a previous exchange is dropped.
    void setRequest(NetworkRequest *request);
    // A new exchange without parent, owned through setRequest(), started with params.
    void startRequest(const NetworkRequest::Params &params);
    // The headers of a call inside a session: the token always, the session id and the last
    // aggregator only when known.
    static void setSessionHeaders(QMap<QByteArray, QByteArray> &rawHeaders, const QString &token,
                                  const QString &gusid, const QString &lastAggregator);
    TranslatableText getErrorDetails() const;
    // The body of the current reply; empty without one.
    QByteArray replyBody() const;
    // Reads the reply's body into a payload record and logs the record through filterDump()
    // with logFormat. False when there is no reply or its body is no such record.
    bool readReply(JsonGadget &record,
                   const QString &logFormat = QStringLiteral("Response to text: %1"));
    // The statuses whose body the call reads: its own record, or the broker's error record. Both
    // are supported statuses; so is 200 always.
    void setReplyStatuses(const QList<int> &recordStatuses, const QList<int> &errorStatuses);
    // Reads the reply as its status promises: the record through readReply(), the broker's error
    // record through readErrorRecord() (with detail and errorLogFormat).
    ReplyRead
    readReplyByStatus(JsonGadget &record, QString *detail = nullptr,
                      const QString &errorLogFormat = QStringLiteral("Response to text: %1"));
    // Reads the broker's error record of a refused call: logs it through filterDump() with
    // logFormat and keeps a non-empty detail as the error details. False when the body is not
    // such a record; the detail goes to *detail when asked for.
    bool readErrorRecord(const QByteArray &body, QString *detail = nullptr,
                         const QString &logFormat = QStringLiteral("Response to text: %1"));
    // Reads the older error answer, a "result" other than "ok", that some calls send with an
    // accepted status, and logs it; false when the body is no such answer.
    bool readLegacyErrorAnswer(const QByteArray &body,
                               SelvarineRestApi_2_0_0_error_response *answer = nullptr);
    // Logs a record read from a reply, `text` put into `format`, through filterDump(), cut to
    // what one log record holds before it is formatted.
    void dumpReplyText(const QString &format, const QByteArray &text);
    // The query items that name this client to the broker: "hostname" and "version".
    static QUrlQuery clientQuery();
    void setErrorDetails(const TranslatableText &details);

    Q_INVOKABLE int stepRequest();
    Q_INVOKABLE int stepParseReply();

private slots:
    void onRequestFinished();

private:
    int checkReply();
    void checkErrorDetails();

    friend class TaskNetworkRequestPrivate;
    const std::unique_ptr<TaskNetworkRequestPrivate> d;

    Q_DISABLE_COPY(TaskNetworkRequest)
};

#endif // TASKNETWORKREQUEST_H
