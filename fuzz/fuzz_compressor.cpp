// A broker's transport script after its Base64 layer: bzip2 data, unpacked whole.

#include "compressor.h"
#include "fuzzsupport.h"

#include <bzlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int code = BZ_OK;
    const QByteArray unpacked = Compressor::bz2Decompress(Fuzz::bytes(data, size), &code);
    FUZZ_CHECK(unpacked.size() <= Compressor::MaxDecompressedSize);
    // a failure hands out nothing, and a success ends the stream cleanly
    FUZZ_CHECK(code == BZ_OK || unpacked.isEmpty());
    return 0;
}
