// A broker address from the command line, the environment or DNS, read as a server URL record.

#include "commandline.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(Fuzz::bytes(data, size));
    const CommandLine::UrlServer record = CommandLine::UrlServer::parse(text);
    FUZZ_CHECK(record.text == text);
    FUZZ_CHECK(record.error >= 0 && record.error <= 4);
    // an error always says what and about which text; a usable record says nothing
    FUZZ_CHECK((record.error == 0) == record.errorText.noTr().isEmpty());
    FUZZ_CHECK(record.error == 0 ? record.detail.noTr().isEmpty() : record.detail.noTr() == text);
    if (record.error == 0) {
        const QString scheme = record.url.scheme().toLower();
        FUZZ_CHECK(scheme == QLatin1String("http") || scheme == QLatin1String("https"));
        FUZZ_CHECK(!record.url.host(QUrl::FullyDecoded).isEmpty());
        FUZZ_CHECK(record.url.isValid());
    }
    // the same text reads the same every time
    FUZZ_CHECK(CommandLine::UrlServer::parse(text).error == record.error);
    return 0;
}
