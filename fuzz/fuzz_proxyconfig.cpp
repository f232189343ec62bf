// The ini file of "vdi-proxy", which the client writes but which lies in the temporary folder
// where anyone may have put another.

#include "fuzzsupport.h"
#include "proxyconfig.h"
#include "wstunnel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);

    ProxyConfig config;
    if (config.read(input)) {
        const WsTunnel::Options options = config.tunnelOptions();
        FUZZ_CHECK(options.listenPort != 0);
        // an address, or a name that the program resolves, never both nor neither
        FUZZ_CHECK(options.listenAddress.isNull() != config.listenHostName().isEmpty());
        FUZZ_CHECK(config.isProxyFile());
        FUZZ_CHECK(WsTunnel::isProxyUrl(options.proxy));
        // nothing the file says can add a line to the proxy's handshake
        FUZZ_CHECK(!options.gusid.contains(QLatin1Char('\n')));
        FUZZ_CHECK(!options.ursi.contains(QLatin1Char('\n')));
    } else {
        FUZZ_CHECK(!config.errorString().isEmpty());
    }
    return 0;
}
