#ifndef HTTPPARSER_H
#define HTTPPARSER_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <cstddef>
#include <memory>

// Collects one raw HTTP reply, fed in pieces as it arrives, into a status code, the headers in
// arrival order and a body, and tells when the reply is complete. An empty piece means the
// peer closed: a reply without a length ends there.
class HttpParser
{
public:
    // Which callback of the scanner ran last.
    enum State {
        None = 0,
        MessageBegin = 1,
        Url = 2,
        Status = 3,
        HeaderField = 4,
        HeaderValue = 5,
        HeadersComplete = 6,
        Body = 7,
        MessageComplete = 8,
        ChunkHeader = 9,
        ChunkComplete = 10,
    };

    typedef QList<QPair<QByteArray, QByteArray>> Headers;

    // A body is never reserved beyond this up front, whatever length the reply announces.
    static const int MaxBodyReserve = 1024 * 1024;
    // A longer body fails the parse: an agent reply is a small JSON document. The agent's
    // WebSocket refuses a longer message or frame by the same bound, before it is kept.
    static const int MaxBodySize = 16 * 1024 * 1024;

    HttpParser();
    ~HttpParser();

    HttpParser(const HttpParser &) = delete;
    HttpParser &operator=(const HttpParser &) = delete;

    void reset();

    // Returns the number of bytes consumed.
    size_t parse(const char *data, size_t length);
    size_t parse(const QByteArray &data);

    bool isFinished() const;
    bool isSuccess() const;
    bool isFailure() const;

    State getState() const;
    int getStatusCode() const;
    QByteArray getStatusText() const;
    Headers getHeaders() const;
    // Filled from a "Host" header (or a request line).
    QUrl getUrl() const;
    QByteArray getBody() const;

    class Private;

private:
    const std::unique_ptr<Private> d;
};

#endif // HTTPPARSER_H
