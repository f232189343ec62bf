// The text side of NetworkRequest: log dumps, operation and header names, status texts.

#include "networkrequest.h"
#include "networkrequest_p.h"
#include "networkrequestlogtext.h"

#include "logs_cli.h"
#include "maskurlforlog.h"

#include <QHash>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QSet>
#include <QStringList>

namespace {

// Written in place of the value of a header that isLogSensHeader() answers false for; the header's
// name stays readable.
const char *const maskedValue = "*****";

// Names and bodies may carry binary tails; the log shows them up to the first zero byte.
QString untilZero(const QByteArray &bytes)
{
    // The pointer overload reads up to the first zero byte, so "ab\0cd" gives "ab" and an empty
    // array gives an empty string. It needs a zero after the data: an array made with
    // fromRawData() over the middle of a buffer would be read past its end.
    return QString::fromUtf8(bytes.constData());
}

// The body's line: up to its first zero byte, and of a longer body only the start, which the
// line says before it, so that a text cut inside a secret still ends where the masking sees it.
QString bodyLine(const QByteArray &body)
{
    // The length that counts is the one up to the first zero byte or, without one, the whole size.
    // A large binary body with a zero at offset 4 is therefore 4 long and takes the short branch
    // below.
    const int length = int(qstrnlen(body.constData(), uint(body.size())));
    if (length <= NetworkLogTextMaximum)
        return QStringLiteral("Body: %1").arg(untilZero(body));
    // fromRawData() wraps the bytes without copying them, so the wrapper is valid only while body
    // lives. As length is above the maximum here, networkLogTextPart() always cuts, and its result
    // is a copy of its own.
    const QByteArray shown = networkLogTextPart(QByteArray::fromRawData(body.constData(), length));
    // The body goes in with the last arg(), so a "%1" or "%2" inside it is not taken for a
    // placeholder. Both numbers are bytes, not characters, and the total leaves out whatever
    // follows the first zero byte.
    return QStringLiteral("Body (the first %1 of %2 bytes): %3")
        .arg(shown.size())
        .arg(length)
        .arg(QString::fromUtf8(shown));
}

// One header as a dump line, used for requests and replies alike, so both follow the same masking
// rule. A masked value shows neither its length nor whether it was empty.
QString headerLine(const QByteArray &name, const QByteArray &value)
{
    // The arg() with two strings fills both places in one pass; with two chained calls, a "%2" in
    // the header's name would be replaced by the value.
    return QStringLiteral(" %1: %2").arg(untilZero(name), NetworkRequest::isLogSensHeader(name)
                                                              ? untilZero(value)
                                                              : QString::fromLatin1(maskedValue));
}

// One status code with its English text. findRow() hands out the text pointer itself, so a row has
// to point at a string literal, which lives as long as the program.
struct StatusRow
{
    int code;
    // QT_TRANSLATE_NOOP only marks the literal for the translation tools and leaves it unchanged;
    // statusText() adds the context later.
    const char *text;
};

// Searched before the server tables and whatever the server is, so a code added here hides a row
// with the same code below: a 509 here would replace Apache's text for it.
const StatusRow generalRows[] = {
    {100, QT_TRANSLATE_NOOP("NetworkRequest", "Continue")},
    {101, QT_TRANSLATE_NOOP("NetworkRequest", "Switching Protocols")},
    {102, QT_TRANSLATE_NOOP("NetworkRequest", "Processing")},
    {103, QT_TRANSLATE_NOOP("NetworkRequest", "Early Hints")},
    {200, QT_TRANSLATE_NOOP("NetworkRequest", "OK")},
    {201, QT_TRANSLATE_NOOP("NetworkRequest", "Created")},
    {202, QT_TRANSLATE_NOOP("NetworkRequest", "Accepted")},
    {203, QT_TRANSLATE_NOOP("NetworkRequest", "Non-Authoritative Information")},
    {204, QT_TRANSLATE_NOOP("NetworkRequest", "No Content")},
    {205, QT_TRANSLATE_NOOP("NetworkRequest", "Reset Content")},
    {206, QT_TRANSLATE_NOOP("NetworkRequest", "Partial Content")},
    {207, QT_TRANSLATE_NOOP("NetworkRequest", "Multi-Status")},
    {208, QT_TRANSLATE_NOOP("NetworkRequest", "Already Reported")},
    {226, QT_TRANSLATE_NOOP("NetworkRequest", "IM Used")},
    {300, QT_TRANSLATE_NOOP("NetworkRequest", "Multiple Choices")},
    {301, QT_TRANSLATE_NOOP("NetworkRequest", "Moved Permanently")},
    {302, QT_TRANSLATE_NOOP("NetworkRequest", "Found")},
    {303, QT_TRANSLATE_NOOP("NetworkRequest", "See Other")},
    {304, QT_TRANSLATE_NOOP("NetworkRequest", "Not Modified")},
    {305, QT_TRANSLATE_NOOP("NetworkRequest", "Use Proxy")},
    {306, QT_TRANSLATE_NOOP("NetworkRequest", "Switch Proxy (Unused)")},
    {307, QT_TRANSLATE_NOOP("NetworkRequest", "Temporary Redirect")},
    {308, QT_TRANSLATE_NOOP("NetworkRequest", "Permanent Redirect")},
    {400, QT_TRANSLATE_NOOP("NetworkRequest", "Bad Request")},
    {401, QT_TRANSLATE_NOOP("NetworkRequest", "Unauthorized")},
    {402, QT_TRANSLATE_NOOP("NetworkRequest", "Payment Required")},
    {403, QT_TRANSLATE_NOOP("NetworkRequest", "Forbidden")},
    {404, QT_TRANSLATE_NOOP("NetworkRequest", "Not Found")},
    {405, QT_TRANSLATE_NOOP("NetworkRequest", "Method Not Allowed")},
    {406, QT_TRANSLATE_NOOP("NetworkRequest", "Not Acceptable")},
    {407, QT_TRANSLATE_NOOP("NetworkRequest", "Proxy Authentication Required")},
    {408, QT_TRANSLATE_NOOP("NetworkRequest", "Request Timeout")},
    {409, QT_TRANSLATE_NOOP("NetworkRequest", "Conflict")},
    {410, QT_TRANSLATE_NOOP("NetworkRequest", "Gone")},
    {411, QT_TRANSLATE_NOOP("NetworkRequest", "Length Required")},
    {412, QT_TRANSLATE_NOOP("NetworkRequest", "Precondition Failed")},
    {413, QT_TRANSLATE_NOOP("NetworkRequest", "Content Too Large")},
    {414, QT_TRANSLATE_NOOP("NetworkRequest", "URI Too Long")},
    {415, QT_TRANSLATE_NOOP("NetworkRequest", "Unsupported Media Type")},
    {416, QT_TRANSLATE_NOOP("NetworkRequest", "Range Not Satisfiable")},
    {417, QT_TRANSLATE_NOOP("NetworkRequest", "Expectation Failed")},
    {418, QT_TRANSLATE_NOOP("NetworkRequest", "I'm a teapot (Unused)")},
    {421, QT_TRANSLATE_NOOP("NetworkRequest", "Misdirected Request")},
    {422, QT_TRANSLATE_NOOP("NetworkRequest", "Unprocessable Content")},
    {423, QT_TRANSLATE_NOOP("NetworkRequest", "Locked")},
    {424, QT_TRANSLATE_NOOP("NetworkRequest", "Failed Dependency")},
    {425, QT_TRANSLATE_NOOP("NetworkRequest", "Too Early")},
    {426, QT_TRANSLATE_NOOP("NetworkRequest", "Upgrade Required")},
    {428, QT_TRANSLATE_NOOP("NetworkRequest", "Precondition Required")},
    {429, QT_TRANSLATE_NOOP("NetworkRequest", "Too Many Requests")},
    {431, QT_TRANSLATE_NOOP("NetworkRequest", "Request Header Fields Too Large")},
    {451, QT_TRANSLATE_NOOP("NetworkRequest", "Unavailable For Legal Reasons")},
    {500, QT_TRANSLATE_NOOP("NetworkRequest", "Internal Server Error")},
    {501, QT_TRANSLATE_NOOP("NetworkRequest", "Not Implemented")},
    {502, QT_TRANSLATE_NOOP("NetworkRequest", "Bad Gateway")},
    {503, QT_TRANSLATE_NOOP("NetworkRequest", "Service Unavailable")},
    {504, QT_TRANSLATE_NOOP("NetworkRequest", "Gateway Timeout")},
    {505, QT_TRANSLATE_NOOP("NetworkRequest", "HTTP Version Not Supported")},
    {506, QT_TRANSLATE_NOOP("NetworkRequest", "Variant Also Negotiates")},
    {507, QT_TRANSLATE_NOOP("NetworkRequest", "Insufficient Storage")},
    {508, QT_TRANSLATE_NOOP("NetworkRequest", "Loop Detected")},
    {510, QT_TRANSLATE_NOOP("NetworkRequest", "Not Extended")},
    {511, QT_TRANSLATE_NOOP("NetworkRequest", "Network Authentication Required")},
    {598, QT_TRANSLATE_NOOP("NetworkRequest", "Network read timeout error")},
    {599, QT_TRANSLATE_NOOP("NetworkRequest", "Network Connect Timeout Error")},
};

// Read only when the server's name begins with "Microsoft-IIS" or "Microsoft-HTTPAPI".
const StatusRow iisRows[] = {
    {440, QT_TRANSLATE_NOOP("NetworkRequest", "Login Time-out")},
    {449, QT_TRANSLATE_NOOP("NetworkRequest", "Retry With")},
    {450, QT_TRANSLATE_NOOP("NetworkRequest", "Blocked by Windows Parental Controls")},
};

const StatusRow nginxRows[] = {
    {444, QT_TRANSLATE_NOOP("NetworkRequest", "No Response")},
    {494, QT_TRANSLATE_NOOP("NetworkRequest", "Request header too large")},
    {495, QT_TRANSLATE_NOOP("NetworkRequest", "SSL Certificate Error")},
    {496, QT_TRANSLATE_NOOP("NetworkRequest", "SSL Certificate Required")},
    {497, QT_TRANSLATE_NOOP("NetworkRequest", "HTTP Request Sent to HTTPS Port")},
    {499, QT_TRANSLATE_NOOP("NetworkRequest", "Client Closed Request")},
};

const StatusRow apacheRows[] = {
    {218, QT_TRANSLATE_NOOP("NetworkRequest", "This is fine")},
    {509, QT_TRANSLATE_NOOP("NetworkRequest", "Bandwidth Limit Exceeded")},
};

// Taking the array by reference lets the compiler deduce N, so a table can grow without a count to
// keep in step. The scan is linear: rows need no order, the first of two equal codes wins, and an
// unknown code gives nullptr.
template <size_t N> const char *findRow(const StatusRow (&rows)[N], int code)
{
    for (const StatusRow &row : rows) {
        if (row.code == code)
            return row.text;
    }
    return nullptr;
}

// The context has to be the same "NetworkRequest" that the rows are marked with, as Qt files
// translations under context and source text together. The text must not be null; the callers
// check findRow()'s result first.
TranslatableText statusText(const char *text)
{
    return TranslatableText(QByteArrayLiteral("NetworkRequest"), QByteArray(text));
}

} // namespace

// Serves both dumps: dumpRequestLines() passes the first request, dumpReplyLines() the one its
// reply belongs to. Only the address and the headers come from the argument; the operation and the
// body are this object's own, so they read the same in both dumps.
QStringList
NetworkRequestPrivate::dumpRequestBlock(const QNetworkRequest *request,
                                        QFlags<NetworkRequest::DumpOption> options) const
{
    if (!request)
        return {QStringLiteral("No Request")};

    // an address, one that a redirect named too, through the one address rule
    QStringList block = {QStringLiteral("URL: %1").arg(maskUrlForLog(request->url()))};
    block << QStringLiteral("Operation: %1").arg(NetworkRequest::getOperationName(operation));
    block << QStringLiteral("Headers:");
    const QList<QByteArray> names = request->rawHeaderList();
    for (const QByteArray &name : names)
        block << headerLine(name, request->rawHeader(name));
    // Only these three operations get a body line, even if params.data is filled for another. An
    // empty body still gives the line "Body: ", unless NoRequestBody is set.
    const bool hasBody = operation == NetworkRequest::PUT || operation == NetworkRequest::POST
                         || operation == NetworkRequest::PATCH;
    if (hasBody && !options.testFlag(NetworkRequest::NoRequestBody))
        block << bodyLine(params.data);
    return block;
}

QString NetworkRequest::dumpRequest(QFlags<NetworkRequest::DumpOption> options) const
{
    return dumpRequestLines(options).join(QLatin1Char('\n'));
}

QString NetworkRequest::dumpReply(QFlags<NetworkRequest::DumpOption> options) const
{
    return dumpReplyLines(options).join(QLatin1Char('\n'));
}

// Without a first request the result is two lines, the ID and "No Request".
QStringList NetworkRequest::dumpRequestLines(QFlags<NetworkRequest::DumpOption> options) const
{
    return QStringList{QStringLiteral("Request ID (request): %1").arg(id())}
           + d->dumpRequestBlock(d->firstRequest.data(), options);
}

// Without a reply the dump ends after two lines. Otherwise it holds the request as the reply knows
// it, then the reply's address, error, status, headers and body, in that order.
QStringList NetworkRequest::dumpReplyLines(QFlags<NetworkRequest::DumpOption> options) const
{
    QStringList dump = {QStringLiteral("Request ID (reply): %1").arg(id())};
    const QNetworkReply *r = d->reply.data();
    if (!r)
        return dump << QStringLiteral("No Reply");

    // request() returns by value, so the copy needs a name to have an address that stays valid
    // during the call below.
    const QNetworkRequest sent = r->request();
    dump << QStringLiteral("REQUEST");
    dump << d->dumpRequestBlock(&sent, options);
    dump << QStringLiteral("REPLY");
    // Written again besides the request's address, because the two can differ after a redirect.
    dump << QStringLiteral("URL: %1").arg(maskUrlForLog(r->url()));
    if (r->error() == QNetworkReply::NoError)
        dump << QStringLiteral("No error");
    else
        dump << QStringLiteral("Error: %1 (%2)")
                    .arg(static_cast<int>(r->error()))
                    .arg(r->errorString());
    QString status = QStringLiteral("Code status: ");
    bool hasStatus = false;
    // The flag tells a missing status from a number, so the code is used only when hasStatus was
    // set. The server's name matters for the description: 444 finds "No Response" only for nginx.
    const int code = getHttpStatusCode(&hasStatus);
    if (hasStatus)
        status += QStringLiteral("%1 (%2)").arg(code).arg(
            getHttpStatusCodeDescr(code, getServer()).noTr());
    else
        status += QStringLiteral("NOT SET");
    dump << status;
    dump << QStringLiteral("Headers:");
    const QList<QNetworkReply::RawHeaderPair> &pairs = r->rawHeaderPairs();
    for (const QNetworkReply::RawHeaderPair &pair : pairs)
        dump << headerLine(pair.first, pair.second);
    // the body's line, empty when it is left out
    dump << (options.testFlag(NetworkRequest::NoReplyBody) ? QString() : bodyLine(replyData()));
    return dump;
}

// Cuts a text to at most NetworkLogTextMaximum bytes without splitting a UTF-8 character, giving
// up at most three bytes for that. A text within the limit comes back whole.
QByteArray networkLogTextPart(const QByteArray &text)
{
    if (text.size() <= NetworkLogTextMaximum)
        return text;
    int length = NetworkLogTextMaximum;
    // back to the lead byte of the character that the cut would split, unless it ends there
    int lead = length;
    // Steps back over continuation bytes (10xxxxxx), four at most, so that text which is not UTF-8
    // cannot send the scan far back. Afterwards lead - 1 is the index of the lead byte, if there
    // is one.
    while (lead > 0 && length - lead < 4 && (uchar(text.at(lead - 1)) & 0xC0) == 0x80)
        --lead;
    if (lead > 0) {
        const uchar first = uchar(text.at(lead - 1));
        // The lead byte tells the character's size. If "€" (E2 82 AC) is cut after two bytes, lead
        // is length - 1, two bytes are there of three, and length drops by two. If all three fit,
        // nothing is dropped. ASCII or a stray continuation byte counts as one, which leaves the
        // cut where it was.
        const int size = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        if (length - (lead - 1) < size)
            length = lead - 1;
    }
    return text.left(length);
}

// The name comes from Qt's meta-object, so the log shows the enumerator as it is spelled in the
// code, and renaming one changes the log. The enum has to be registered with the meta-object under
// "Operation"; otherwise each call logs an error and gives "UNKNOWN".
QString NetworkRequest::getOperationName(int operation)
{
    const int index = staticMetaObject.indexOfEnumerator("Operation");
    if (index < 0) {
        LOG_CRITICAL("FAILED NetworkRequest::Operation indexOfEnumerator\n");
        return QStringLiteral("UNKNOWN");
    }
    // valueToKey() gives null for a number that is no enumerator, which an int parameter allows.
    const char *key = staticMetaObject.enumerator(index).valueToKey(operation);
    if (!key) {
        LOG_CRITICAL("FAILED NetworkRequest::Operation valueToKey index %d, value %d\n", operation,
                     index);
        return QStringLiteral("UNKNOWN");
    }
    return QString::fromLatin1(key);
}

QByteArray NetworkRequest::getHeaderName(QNetworkRequest::KnownHeaders header)
{
    switch (header) {
    case QNetworkRequest::ContentTypeHeader:
        return QByteArrayLiteral("Content-Type");
    case QNetworkRequest::ContentLengthHeader:
        return QByteArrayLiteral("Content-Length");
    case QNetworkRequest::LocationHeader:
        return QByteArrayLiteral("Location");
    case QNetworkRequest::LastModifiedHeader:
        return QByteArrayLiteral("Last-Modified");
    case QNetworkRequest::CookieHeader:
        return QByteArrayLiteral("Cookie");
    case QNetworkRequest::SetCookieHeader:
        return QByteArrayLiteral("Set-Cookie");
    case QNetworkRequest::ContentDispositionHeader:
        return QByteArrayLiteral("Content-Disposition");
    case QNetworkRequest::UserAgentHeader:
        return QByteArrayLiteral("User-Agent");
    case QNetworkRequest::ServerHeader:
        return QByteArrayLiteral("Server");
    // A known header without a case here gives an empty name, which callers have to expect.
    default:
        return QByteArray();
    }
}

// True means that the value may be logged as it is, false that headerLine() masks it.
bool NetworkRequest::isLogSensHeader(const QByteArray &name)
{
    // A session cookie that a reply set is as secret when a later request sends it back.
    static const QSet<QByteArray> secretHeaders = {"x-auth-token", "authorization", "set-cookie",
                                                   "cookie"};
    // Header names are case-insensitive, so the name is lowered before the lookup; entries in the
    // set must be lower case or they never match.
    return !secretHeaders.contains(name.toLower());
}

// Describes a code from the general table first and then from the one table that fits the server's
// name. With "nginx/1.2", 499 gives "Client Closed Request"; with "Apache" or an empty name it
// gives a default TranslatableText.
TranslatableText NetworkRequest::getHttpStatusCodeDescr(int code, const QString &server)
{
    if (const char *text = findRow(generalRows, code))
        return statusText(text);
    if (server.isEmpty())
        return TranslatableText();

    // The prefixes are compared with case and only at the start, so a version after the name does
    // no harm. A server that matches none leaves text null.
    const char *text = nullptr;
    if (server.startsWith(QLatin1String("Microsoft-IIS"))
        || server.startsWith(QLatin1String("Microsoft-HTTPAPI")))
        text = findRow(iisRows, code);
    else if (server.startsWith(QLatin1String("nginx")))
        text = findRow(nginxRows, code);
    else if (server.startsWith(QLatin1String("Apache")))
        text = findRow(apacheRows, code);
    return text ? statusText(text) : TranslatableText();
}
