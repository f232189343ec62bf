// A broker's reply as the request base receives it: status, headers and body of one HTTP answer,
// served from memory by the exchange's network manager (no socket), then classified, logged
// through the masking filter and read into a record, or logged as the "Can't parse" line.
//
// Input: two bytes of status (big-endian, modulo 1000; 0 sends none), one byte choosing the
// network error, one byte choosing how the call reads its reply (bit 0: the broker's error record
// on 400, 404 and 500; bit 1: the older error answer first; bit 2: 202 carries the record too),
// then header lines ("Name: value") up to an empty line, then the body. Every redirect hop gets
// the same answer.

#include "fuzzsupport.h"
#include "logs_cli.h"
#include "networkrequest.h"
#include "networkrequest_p.h"
#include "selvarinerestapi_2_0_0_error_response.h"
#include "selvarinerestapi_4_0_0_connectioninfo.h"
#include "tasknetworkrequest.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QPointer>

namespace {

struct Answer
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int mode = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

const QNetworkReply::NetworkError errors[] = {
    QNetworkReply::NoError,
    QNetworkReply::ConnectionRefusedError,
    QNetworkReply::RemoteHostClosedError,
    QNetworkReply::HostNotFoundError,
    QNetworkReply::TimeoutError,
    QNetworkReply::OperationCanceledError,
    QNetworkReply::SslHandshakeFailedError,
    QNetworkReply::ContentAccessDenied,
    QNetworkReply::ContentNotFoundError,
    QNetworkReply::AuthenticationRequiredError,
    QNetworkReply::ProtocolUnknownError,
    QNetworkReply::ProtocolFailure,
    QNetworkReply::InternalServerError,
    QNetworkReply::ServiceUnavailableError,
    QNetworkReply::UnknownServerError,
};

Answer readAnswer(const QByteArray &input)
{
    Answer answer;
    if (input.size() < 4)
        return answer;
    answer.status = ((uchar(input.at(0)) << 8) | uchar(input.at(1))) % 1000;
    answer.error = errors[uchar(input.at(2)) % (sizeof(errors) / sizeof(errors[0]))];
    answer.mode = uchar(input.at(3));
    const QByteArray rest = input.mid(4);
    const int end = rest.indexOf("\n\n");
    if (end < 0) {
        answer.body = rest;
        return answer;
    }
    for (const QByteArray &line : rest.left(end).split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0)
            answer.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    answer.body = rest.mid(end + 2);
    return answer;
}

// One answer of the broker, finished as soon as the event loop runs.
class MemoryReply : public QNetworkReply
{
public:
    MemoryReply(const Answer &answer, QNetworkAccessManager::Operation operation,
                const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent)
        , body(answer.body)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        if (answer.status > 0)
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute, answer.status);
        for (const auto &header : answer.headers)
            setRawHeader(header.first, header.second);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        const QNetworkReply::NetworkError error = answer.error;
        QMetaObject::invokeMethod(
            this,
            [this, error] {
                if (isFinished())
                    return;
                emit metaDataChanged();
                if (error != NoError) {
                    setError(error, QStringLiteral("fuzzed error"));
                    emit errorOccurred(error);
                }
                setFinished(true);
                emit readyRead();
                emit finished();
            },
            Qt::QueuedConnection);
    }

    void abort() override
    {
        if (isFinished())
            return;
        setError(OperationCanceledError, QStringLiteral("aborted"));
        setFinished(true);
        emit errorOccurred(OperationCanceledError);
        emit finished();
    }

    qint64 bytesAvailable() const override
    {
        return body.size() - offset + QNetworkReply::bytesAvailable();
    }

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, qint64(body.size()) - offset);
        if (count <= 0)
            return isFinished() ? -1 : 0;
        memcpy(data, body.constData() + offset, size_t(count));
        offset += count;
        return count;
    }

private:
    QByteArray body;
    qint64 offset = 0;
};

class MemoryManager : public QNetworkAccessManager
{
public:
    explicit MemoryManager(const Answer &answer)
        : answer(answer)
    {
    }

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *) override
    {
        return new MemoryReply(answer, operation, request, this);
    }

private:
    const Answer answer;
};

// An exchange whose every hop the memory manager answers; the exchange owns the manager.
NetworkRequest *memoryRequest(const Answer &answer)
{
    auto *request = new NetworkRequest();
    NetworkRequestPrivate::get(request)->managerFactory = [answer] {
        return new MemoryManager(answer);
    };
    return request;
}

// A call shaped like the broker's calls: its record on 200 (and 202 where the mode says so), the
// broker's error record on the statuses the mode names, the older error answer where the mode
// asks for it, secrets masked in every dump.
class FuzzedCall : public TaskNetworkRequest
{
public:
    explicit FuzzedCall(const Answer &answer)
        : answer(answer)
    {
        QList<int> recordStatuses{200};
        if (answer.mode & 4)
            recordStatuses.append(202);
        QList<int> errorStatuses;
        if (answer.mode & 1)
            errorStatuses = {400, 404, 500};
        setReplyStatuses(recordStatuses, errorStatuses);
    }

protected:
    // the masker every request's dump goes through reads the broker's hostile reply too
    QStringList secretKeys() const override { return {QStringLiteral("proxy")}; }

    void createRequest() override
    {
        NetworkRequest *request = memoryRequest(answer);
        setRequest(request);
        request->request(requestParams(
            NetworkRequest::GET,
            QUrl(QStringLiteral("https://broker.example/api/client/v7.0/connectionInfo/t"))));
    }

    bool parseReply() override
    {
        if ((answer.mode & 2) && readLegacyErrorAnswer(replyBody()))
            return false;
        SelvarineRestApi_4_0_0_connectionInfo info;
        return readReplyByStatus(info) == RecordRead;
    }

private:
    const Answer answer;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::startApplication();
    // The dumps are formatted and written like the client's, to a sink.
    log_params params;
    get_default_log_params(&params);
    params.path = "/dev/null";
    params.max_size = 0;
    init_logger(&params);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Answer answer = readAnswer(Fuzz::bytes(data, size));
    auto *call = new FuzzedCall(answer);
    QPointer<FuzzedCall> guard(call);
    QEventLoop loop;
    int finished = 0;
    QObject::connect(call, &Task::finished, &loop, [&] {
        ++finished;
        call->getResultMsg();
        loop.quit();
    });
    call->execute();
    if (finished == 0)
        loop.exec();
    FUZZ_CHECK(finished == 1);
    // a finished call deletes itself once the event loop has run again
    for (int round = 0; round < 100 && guard; ++round) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    FUZZ_CHECK(guard.isNull());
    return 0;
}
