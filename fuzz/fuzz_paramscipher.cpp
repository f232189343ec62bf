// The viewer parameter container as a broker hands it over: version and encoding flags, Base64,
// the Blowfish layer with its key, the compressed layer with its announced size, the hash layer.

#include "fuzzsupport.h"
#include "paramscipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray container = Fuzz::bytes(data, size);
    const QPair<QByteArray, QString> opened = ParamsCipher::decrypt(container);
    if (!opened.second.isEmpty()) {
        FUZZ_CHECK(opened.first.isEmpty());
        return 0;
    }
    // Nothing but deflate can make the payload larger than its container, and deflate by no
    // more than about 1032 to 1.
    FUZZ_CHECK(opened.first.size() <= qint64(container.size()) * 1032 + 64);

    // what was read is what a container of this client carries back
    const QByteArray again = ParamsCipher::encrypt(opened.first);
    if (opened.first.isEmpty()) {
        FUZZ_CHECK(again.isEmpty());
        return 0;
    }
    const QPair<QByteArray, QString> reopened = ParamsCipher::decrypt(again);
    FUZZ_CHECK(reopened.second.isEmpty());
    FUZZ_CHECK(reopened.first == opened.first);
    return 0;
}
