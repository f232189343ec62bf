/*
 * Turns the raw bytes of an HTTP reply into status, headers and body. parse() runs http_parser
 * over each piece, and its callbacks add what they are given to the one Private that the scanner
 * points to. An element may be split over several callbacks, so handlers append, and the last
 * state tells a continuation from a new element. After a complete reply or an error, reset() must
 * come before the next reply.
 */
#include "httpparser.h"

#include <http_parser.h>

#include <QtGlobal>

#include <algorithm>

class HttpParser::Private
{
public:
    explicit Private(HttpParser *owner)
        : q(owner)
    {
    }

    // Moves to `next`; true when the state changed.
    bool enter(HttpParser::State next)
    {
        // A repeat of the same state means one element arriving in pieces: a status text split in
        // two gives true, then false, so it is cleared just once.
        if (state == next)
            return false;
        state = next;
        return true;
    }

    void processPendingHeader();
    void parseUrl(const char *data, size_t length, bool connect);

    static Private *from(http_parser *parser) { return static_cast<Private *>(parser->data); }

    static int onMessageBegin(http_parser *parser);
    static int onUrl(http_parser *parser, const char *data, size_t length);
    static int onStatus(http_parser *parser, const char *data, size_t length);
    static int onHeaderField(http_parser *parser, const char *data, size_t length);
    static int onHeaderValue(http_parser *parser, const char *data, size_t length);
    static int onHeadersComplete(http_parser *parser);
    static int onBody(http_parser *parser, const char *data, size_t length);
    static int onMessageComplete(http_parser *parser);
    static int onChunkHeader(http_parser *parser);
    static int onChunkComplete(http_parser *parser);

    static const http_parser_settings settings;

    HttpParser *q;
    http_parser parser;
    int state = HttpParser::None;
    QByteArray statusText;
    QByteArray headerName;
    QByteArray headerValue;
    QUrl url;
    HttpParser::Headers headers;
    QByteArray body;
};

// Filled by position, so the order must match http_parser_settings; many entries share a type, and
// the compiler would accept a swap.
const http_parser_settings HttpParser::Private::settings = {
    &HttpParser::Private::onMessageBegin, &HttpParser::Private::onUrl,
    &HttpParser::Private::onStatus,       &HttpParser::Private::onHeaderField,
    &HttpParser::Private::onHeaderValue,  &HttpParser::Private::onHeadersComplete,
    &HttpParser::Private::onBody,         &HttpParser::Private::onMessageComplete,
    &HttpParser::Private::onChunkHeader,  &HttpParser::Private::onChunkComplete,
};

// Stores the gathered name and value as one header. Handlers of later stages call it too, since
// the last header has no following name to push it out; clearing both makes a repeated call do
// nothing.
void HttpParser::Private::processPendingHeader()
{
    if (!headerName.isEmpty()) {
        if (headerName.compare("host", Qt::CaseInsensitive) == 0 && !headerValue.isEmpty())
            parseUrl(headerValue.constData(), size_t(headerValue.size()), true);
        headers.append(qMakePair(headerName, headerValue));
    }
    headerName.clear();
    headerValue.clear();
}

// With connect set, the text must be a bare host and port, such as localhost:8080. Text that fails
// to parse leaves url as it was, and parts not present keep their former value.
void HttpParser::Private::parseUrl(const char *data, size_t length, bool connect)
{
    http_parser_url parts;
    http_parser_url_init(&parts);
    if (http_parser_parse_url(data, length, connect ? 1 : 0, &parts) != 0)
        return;
    auto field = [&](int which) {
        return QString::fromUtf8(data + parts.field_data[which].off,
                                 int(parts.field_data[which].len));
    };
    // field_set has one bit per UF_ index: host (1) and port (2) together give 2 + 4 = 6.
    auto has = [&](int which) { return (parts.field_set & (1 << which)) != 0; };
    if (has(UF_SCHEMA))
        url.setScheme(field(UF_SCHEMA));
    if (has(UF_HOST))
        url.setHost(field(UF_HOST));
    if (has(UF_PORT))
        url.setPort(field(UF_PORT).toInt());
    if (has(UF_PATH))
        url.setPath(field(UF_PATH));
    if (has(UF_QUERY))
        url.setQuery(field(UF_QUERY));
    if (has(UF_FRAGMENT))
        url.setFragment(field(UF_FRAGMENT));
    if (has(UF_USERINFO))
        url.setUserInfo(field(UF_USERINFO));
}

int HttpParser::Private::onMessageBegin(http_parser *parser)
{
    Private *p = from(parser);
    if (!p)
        return -1;
    // One parser reads one reply; what a peer sends after it is not part of it and must not
    // turn a finished reply back into an unfinished one.
    if (p->state == HttpParser::MessageComplete)
        return -1;
    p->enter(HttpParser::MessageBegin);
    return 0;
}

int HttpParser::Private::onUrl(http_parser *parser, const char *data, size_t length)
{
    Private *p = from(parser);
    if (!p)
        return -1;
    p->enter(HttpParser::Url);
    p->parseUrl(data, length, false);
    return 0;
}

int HttpParser::Private::onStatus(http_parser *parser, const char *data, size_t length)
{
    Private *p = from(parser);
    if (!p)
        return -1;
    if (p->enter(HttpParser::Status))
        p->statusText.clear();
    p->statusText.append(data, int(length));
    return 0;
}

int HttpParser::Private::onHeaderField(http_parser *parser, const char *data, size_t length)
{
    Private *p = from(parser);
    if (!p)
        return -1;
    // The first piece of a name ends the header before it, which must be stored before the new
    // name is appended.
    if (p->enter(HttpParser::HeaderField))
        p->processPendingHeader();
    p->headerName.append(data, int(length));
    return 0;
}

int HttpParser::Private::onHeaderValue(http_parser *parser, const char *data, size_t length)
{
    Private *p = from(parser);
    if (!p)
        return -1;
    p->enter(HttpParser::HeaderValue);
    p->headerValue.append(data, int(length));
    return 0;
}

int HttpParser::Private::onHeadersComplete(http_parser *parser)
{
    Private *p = from(parser);
    if (!p)
        return -1;
    p->enter(HttpParser::HeadersComplete);
    p->processPendingHeader();
    // Must stay zero: http_parser takes 1 here to mean a reply without a body.
    return 0;
}

int HttpParser::Private::onBody(http_parser *parser, const char *data, size_t length)
{
    Private *p = from(parser);
    if (!p)
        return -1;
    p->enter(HttpParser::Body);
    p->processPendingHeader();
    // The subtraction can't go negative, as the body never passes the limit: with 10 bytes left, a
    // piece of 10 fits and one of 11 stops the parse with nothing appended.
    if (length > size_t(HttpParser::MaxBodySize - p->body.size()))
        return -1;
    if (p->body.isEmpty()) {
        // The announced length is the peer's word only: reserve what a real reply needs and
        // let a larger body grow as it actually arrives.
        const quint64 announced = quint64(parser->content_length) + length + 1;
        // http_parser has already taken this piece off content_length, so 1000 announced bytes
        // with a first piece of 400 give 600 + 400 + 1 = 1001. Without a length the field holds
        // the largest 64-bit value, and the sum wraps to the piece's own length.
        p->body.reserve(int(std::min<quint64>(announced, quint64(HttpParser::MaxBodyReserve))));
    }
    p->body.append(data, int(length));
    return 0;
}

int HttpParser::Private::onMessageComplete(http_parser *parser)
{
    Private *p = from(parser);
    if (!p)
        return -1;
    p->enter(HttpParser::MessageComplete);
    p->processPendingHeader();
    return 0;
}

int HttpParser::Private::onChunkHeader(http_parser *parser)
{
    Private *p = from(parser);
    if (!p)
        return -1;
    p->enter(HttpParser::ChunkHeader);
    p->processPendingHeader();
    return 0;
}

int HttpParser::Private::onChunkComplete(http_parser *parser)
{
    Private *p = from(parser);
    if (!p)
        return -1;
    p->enter(HttpParser::ChunkComplete);
    p->processPendingHeader();
    return 0;
}

HttpParser::HttpParser()
    : d(new Private(this))
{
    // Private's constructor leaves the http_parser struct uninitialised; this sets it up before
    // first use.
    reset();
}

HttpParser::~HttpParser() = default;

void HttpParser::reset()
{
    http_parser_init(&d->parser, HTTP_RESPONSE);
    d->parser.data = d.get();
    d->state = None;
    d->statusText.clear();
    d->headerName.clear();
    d->headerValue.clear();
    d->url.clear();
    d->headers.clear();
    d->body.clear();
}

// Once an error is set, nothing more is consumed until reset(). A zero length completes a reply
// whose body runs to the close, but fails one broken off midway.
size_t HttpParser::parse(const char *data, size_t length)
{
    return http_parser_execute(&d->parser, &Private::settings, data, length);
}

size_t HttpParser::parse(const QByteArray &data)
{
    return parse(data.constData(), size_t(data.size()));
}

bool HttpParser::isFinished() const
{
    return d->state == MessageComplete || d->parser.http_errno != HPE_OK;
}

// Also true while a reply is still arriving without error, so it means success only together with
// isFinished(). A complete reply stays a success even if bytes after it set an error; isFailure()
// is then true too.
bool HttpParser::isSuccess() const
{
    return d->state == MessageComplete || d->parser.http_errno == HPE_OK;
}

bool HttpParser::isFailure() const
{
    return d->parser.http_errno != HPE_OK;
}

HttpParser::State HttpParser::getState() const
{
    return State(d->state);
}

int HttpParser::getStatusCode() const
{
    return int(d->parser.status_code);
}

QByteArray HttpParser::getStatusText() const
{
    return d->statusText;
}

HttpParser::Headers HttpParser::getHeaders() const
{
    return d->headers;
}

QUrl HttpParser::getUrl() const
{
    return d->url;
}

QByteArray HttpParser::getBody() const
{
    return d->body;
}
