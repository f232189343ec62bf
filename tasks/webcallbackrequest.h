#ifndef WEBCALLBACKREQUEST_H
#define WEBCALLBACKREQUEST_H

#include <QByteArray>
#include <QString>

// One request of the user's browser to the loopback callback of the external-browser web login,
// collected over as many reads as it takes: browsers often send a POST's headers and its body in
// separate packets. A request is complete with its header block (up to the blank line) and, for
// a POST, as many body bytes as its Content-Length says, or what has arrived when the browser
// sends no more. Anything larger than MaximumSize is refused.
class WebCallbackRequest
{
public:
    enum State {
        Incomplete,
        Complete,
        TooLarge,
        // Replied to: whatever else arrives on the connection is ignored.
        Answered,
    };

    enum Method {
        OtherMethod,
        Options,
        Post,
    };

    static const int MaximumSize = 64 * 1024;

    // Adds the bytes of one read; the state afterwards.
    State append(const QByteArray &bytes);
    // The peer sends no more: what has arrived is the whole request.
    State finish();
    State state() const;

    // The bytes of the complete request.
    QByteArray raw() const;
    // The request as text, up to its first NUL character.
    QString text() const;
    // The text before the first blank line, and after it; both empty without a blank line.
    QString header() const;
    QString body() const;
    // By the first word of the header, in any letter case, followed by a space.
    Method method() const;

    // Drops the complete request, so that the next one on the same connection can follow.
    State consume();
    void markAnswered();

private:
    State evaluate(bool ended);

    QByteArray buffer;
    int length = 0;
    State current = Incomplete;
};

#endif // WEBCALLBACKREQUEST_H
