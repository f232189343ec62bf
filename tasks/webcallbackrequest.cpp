/*
 * Cuts a stream of bytes into HTTP requests. append() and finish() feed evaluate(), which
 * recomputes the state and the length of the first request in the buffer; the accessors read just
 * that part, and consume() removes it to expose the next. TooLarge and Answered are end states for
 * append(), finish() and consume().
 */
#include "webcallbackrequest.h"

#include <QList>

namespace {

const QByteArray HeaderEnd = QByteArrayLiteral("\r\n\r\n");

// The declared body length, -1 when the header declares none that can be read.
qint64 contentLength(const QByteArray &header)
{
    const QList<QByteArray> lines = header.split('\n');
    // Starts at 1 to skip the request line.
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed().toLower() != "content-length")
            continue;
        bool ok = false;
        const qint64 value = line.mid(colon + 1).trimmed().toLongLong(&ok);
        return ok && value >= 0 ? value : -1;
    }
    return -1;
}

// The space is part of the match, so "POSTX /" is not taken for POST; case is ignored.
bool startsWithMethod(const QString &header, const QString &method)
{
    return header.startsWith(method + QLatin1Char(' '), Qt::CaseInsensitive);
}

} // namespace

WebCallbackRequest::State WebCallbackRequest::append(const QByteArray &bytes)
{
    if (current == TooLarge || current == Answered)
        return current;
    buffer += bytes;
    return evaluate(false);
}

WebCallbackRequest::State WebCallbackRequest::finish()
{
    if (current == TooLarge || current == Answered)
        return current;
    return evaluate(true);
}

WebCallbackRequest::State WebCallbackRequest::state() const
{
    return current;
}

// Works from the whole buffer each time. A POST with a 40-byte header, its blank line included,
// and a declared length of 10 is Complete at 50 bytes; bytes beyond that stay for the next
// request. With 46 bytes it is Incomplete, or Complete with length 46 once the peer has ended.
WebCallbackRequest::State WebCallbackRequest::evaluate(bool ended)
{
    length = 0;
    current = Incomplete;
    const int blank = buffer.indexOf(HeaderEnd);
    if (blank < 0) {
        if (buffer.size() > MaximumSize) {
            current = TooLarge;
        } else if (ended && !buffer.isEmpty()) {
            length = buffer.size();
            current = Complete;
        }
        return current;
    }

    const int headerSize = blank + HeaderEnd.size();
    const QByteArray headerBytes = buffer.left(blank);
    qint64 wanted = headerSize;
    if (startsWithMethod(QString::fromUtf8(headerBytes.left(8)), QStringLiteral("POST"))) {
        const qint64 declared = contentLength(headerBytes);
        // Tested before the sum below, which a huge declared length could overflow.
        if (declared > MaximumSize) {
            current = TooLarge;
            return current;
        }
        // Without a length, the body is what came with the header.
        wanted = declared >= 0 ? headerSize + declared : buffer.size();
    }
    // The limit covers header and body together.
    if (wanted > MaximumSize) {
        current = TooLarge;
        return current;
    }
    if (buffer.size() >= wanted) {
        length = int(wanted);
        current = Complete;
    } else if (ended) {
        length = buffer.size();
        current = Complete;
    }
    return current;
}

void WebCallbackRequest::markAnswered()
{
    buffer.clear();
    length = 0;
    current = Answered;
}

QByteArray WebCallbackRequest::raw() const
{
    return current == Complete ? buffer.left(length) : QByteArray();
}

QString WebCallbackRequest::text() const
{
    // The text stops at the first NUL byte, and header() and body() with it.
    const QByteArray bytes = raw();
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

QString WebCallbackRequest::header() const
{
    const QString all = text();
    const int blank = all.indexOf(QLatin1String("\r\n\r\n"));
    return blank < 0 ? QString() : all.left(blank);
}

QString WebCallbackRequest::body() const
{
    const QString all = text();
    const int blank = all.indexOf(QLatin1String("\r\n\r\n"));
    return blank < 0 ? QString() : all.mid(blank + 4);
}

// A request without a blank line has an empty header() and is therefore OtherMethod, whatever its
// first word.
WebCallbackRequest::Method WebCallbackRequest::method() const
{
    const QString head = header();
    if (startsWithMethod(head, QStringLiteral("OPTIONS")))
        return Options;
    if (startsWithMethod(head, QStringLiteral("POST")))
        return Post;
    return OtherMethod;
}

WebCallbackRequest::State WebCallbackRequest::consume()
{
    if (current != Complete)
        return current;
    // Removes only the counted bytes: of 80 buffered with a length of 50, the last 30 are
    // evaluated as a new request.
    buffer.remove(0, length);
    return evaluate(false);
}
