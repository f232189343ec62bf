// What the user's browser, or anything else on this machine, sends to the loopback callback of
// the external-browser web login, cut into reads anywhere. The first byte says how the rest is
// cut and whether the peer ends its side afterwards.

#include "fuzzsupport.h"
#include "webcallbackrequest.h"

#include <QList>

#include <algorithm>

namespace {

// Collects the pieces until the request is complete, as the listener does; every complete
// request of the connection is taken in turn.
void collect(const QByteArray &input, const QList<int> &cuts, bool ended)
{
    WebCallbackRequest request;
    WebCallbackRequest::State state = WebCallbackRequest::Incomplete;
    int from = 0;
    int taken = 0;
    QList<int> ends = cuts;
    ends.append(input.size());
    for (int end : ends) {
        state = request.append(input.mid(from, end - from));
        from = end;
        while (state == WebCallbackRequest::Complete) {
            const QByteArray raw = request.raw();
            // a request is never empty, never beyond the bound, and is what came next
            FUZZ_CHECK(!raw.isEmpty());
            FUZZ_CHECK(raw.size() <= WebCallbackRequest::MaximumSize);
            FUZZ_CHECK(input.mid(taken, raw.size()) == raw);
            taken += raw.size();
            const QString header = request.header();
            const QString body = request.body();
            if (!header.isEmpty())
                FUZZ_CHECK(header + QStringLiteral("\r\n\r\n") + body == request.text());
            else
                FUZZ_CHECK(body.isEmpty());
            const WebCallbackRequest::Method method = request.method();
            FUZZ_CHECK(method == WebCallbackRequest::OtherMethod
                       || header.startsWith(method == WebCallbackRequest::Post
                                                ? QLatin1String("POST ")
                                                : QLatin1String("OPTIONS "),
                                            Qt::CaseInsensitive));
            state = request.consume();
        }
        if (state == WebCallbackRequest::TooLarge) {
            // refused for good
            FUZZ_CHECK(request.append(input.mid(from)) == WebCallbackRequest::TooLarge);
            FUZZ_CHECK(request.finish() == WebCallbackRequest::TooLarge);
            return;
        }
    }
    FUZZ_CHECK(taken <= input.size());
    if (ended) {
        state = request.finish();
        // what is left once the peer has ended is one last request, or nothing at all
        FUZZ_CHECK(state != WebCallbackRequest::Complete
                   || taken + request.raw().size() == input.size());
        FUZZ_CHECK(state != WebCallbackRequest::Incomplete || taken == input.size());
    }
    request.markAnswered();
    FUZZ_CHECK(request.append(input) == WebCallbackRequest::Answered);
    FUZZ_CHECK(request.raw().isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t shape = data[0];
    const QByteArray input = Fuzz::bytes(data + 1, size - 1);

    QList<int> cuts;
    quint32 state = shape * 2654435761u + quint32(input.size());
    const int count = shape & 0x07;
    for (int i = 0; i < count && input.size() > 1; ++i) {
        state = state * 1103515245u + 12345u;
        const int cut = 1 + int((state >> 8) % quint32(input.size() - 1));
        if (!cuts.contains(cut))
            cuts << cut;
    }
    std::sort(cuts.begin(), cuts.end());

    collect(input, {}, shape & 0x08);
    collect(input, cuts, shape & 0x08);
    return 0;
}
