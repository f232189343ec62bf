// The session agent's raw HTTP reply as a WebSocket proxy hands it over: cut into binary
// messages anywhere, perhaps followed by the empty message that ends a reply without a length.
// The first byte says how the rest is cut; a reply must read the same however it is cut.

#include "fuzzsupport.h"
#include "httpparser.h"

#include <QList>

#include <algorithm>

namespace {

struct Reading
{
    bool finished;
    bool success;
    bool failure;
    int status;
    HttpParser::Headers headers;
    QByteArray body;
    QUrl url;
};

Reading read(const QByteArray &reply, const QList<int> &cuts, bool endOfInput)
{
    HttpParser parser;
    int from = 0;
    for (int cut : cuts) {
        parser.parse(reply.mid(from, cut - from));
        from = cut;
    }
    parser.parse(reply.mid(from));
    if (endOfInput)
        parser.parse(QByteArray());

    // what the agent request relies on
    FUZZ_CHECK(!parser.isFailure() || parser.isFinished());
    FUZZ_CHECK(parser.isFailure() || parser.isSuccess());
    const QByteArray body = parser.getBody();
    FUZZ_CHECK(body.size() <= reply.size());
    // the body grows as it arrives; nothing announced reserves more than the bound
    FUZZ_CHECK(body.capacity() <= HttpParser::MaxBodyReserve + 64
               || body.capacity() <= 2 * body.size() + 64);
    int headerBytes = 0;
    for (const auto &header : parser.getHeaders())
        headerBytes += header.first.size() + header.second.size();
    FUZZ_CHECK(headerBytes <= reply.size());

    return {parser.isFinished(),    parser.isSuccess(),  parser.isFailure(),
            parser.getStatusCode(), parser.getHeaders(), body,
            parser.getUrl()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t shape = data[0];
    const QByteArray reply = Fuzz::bytes(data + 1, size - 1);
    const bool endOfInput = shape & 0x08;

    // up to seven cuts at places drawn from the shape byte, in order; an empty piece would be
    // the end of input, so no two cuts meet
    QList<int> cuts;
    quint32 state = shape * 2654435761u + quint32(reply.size());
    const int count = shape & 0x07;
    for (int i = 0; i < count && reply.size() > 1; ++i) {
        state = state * 1103515245u + 12345u;
        const int cut = 1 + int((state >> 8) % quint32(reply.size() - 1));
        if (!cuts.contains(cut))
            cuts << cut;
    }
    std::sort(cuts.begin(), cuts.end());

    const Reading whole = read(reply, {}, endOfInput);
    const Reading pieces = read(reply, cuts, endOfInput);
    FUZZ_CHECK(whole.finished == pieces.finished);
    FUZZ_CHECK(whole.success == pieces.success);
    FUZZ_CHECK(whole.failure == pieces.failure);
    FUZZ_CHECK(whole.status == pieces.status);
    // after a scan error, what was collected depends on where the pieces ended
    if (!whole.failure) {
        FUZZ_CHECK(whole.headers == pieces.headers);
        FUZZ_CHECK(whole.body == pieces.body);
        FUZZ_CHECK(whole.url == pieces.url);
    }
    return 0;
}
