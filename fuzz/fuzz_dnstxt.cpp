// A TXT value that DNS of the local domain hands the broker search: the bytes up to a NUL byte,
// read as a server URL.

#include "fuzzsupport.h"
#include "tasksearchservers.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray value = Fuzz::bytes(data, size);
    const CommandLine::UrlServer record = TaskSearchServers::readTxtValue(value);
    FUZZ_CHECK(!record.text.contains(QChar(0)));
    // nothing after a NUL byte counts
    const int end = value.indexOf('\0');
    if (end >= 0)
        FUZZ_CHECK(TaskSearchServers::readTxtValue(value.left(end)).text == record.text);
    FUZZ_CHECK(record.error >= 0 && record.error <= 4);
    if (record.error == 0)
        FUZZ_CHECK(!record.url.host(QUrl::FullyDecoded).isEmpty());
    return 0;
}
