// What a WebSocket proxy sends the tunnel, as far as the tunnel has read it ahead: there the tunnel
// looks for the next message's start before it reads on instead of handing over what it holds.
// Its promise is checked against Beast's own client: bytes said to start a data frame give a
// read of at least one byte with no error, from these bytes alone, with nothing written.

#include "dataframe.h"
#include "fuzzsupport.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/websocket.hpp>

#include <array>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// Whether Beast's client, right after its opening, reads a message's first bytes from `data`
// without waiting for more and without writing anything (a pong or a close, which could wait).
bool beastReadsAtOnce(const uint8_t *data, size_t size)
{
    net::io_context io;
    websocket::stream<beast::test::stream> client(io);
    websocket::stream<beast::test::stream> server(io);
    client.next_layer().connect(server.next_layer());
    // as the tunnel has it: a message of any size streams through
    client.read_message_max(0);
    beast::error_code opened;
    beast::error_code accepted;
    client.async_handshake("localhost", "/", [&](beast::error_code error) { opened = error; });
    server.async_accept([&](beast::error_code error) { accepted = error; });
    io.run();
    FUZZ_CHECK(!opened && !accepted);
    net::write(server.next_layer(), net::buffer(data, size));
    const std::size_t writesBefore = client.next_layer().nwrite();
    std::array<char, 4096> buffer;
    bool done = false;
    bool gotBytes = false;
    client.async_read_some(net::buffer(buffer), [&](beast::error_code error, std::size_t read) {
        done = true;
        gotBytes = !error && read > 0 && client.got_binary();
    });
    // the opening ran the context out of work, which stops it
    io.restart();
    io.poll();
    return done && gotBytes && client.next_layer().nwrite() == writesBefore;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (startsDataFrame(data, size))
        FUZZ_CHECK(beastReadsAtOnce(data, size));
    return 0;
}
