// Text from outside as the logger writes it into one record: whatever the bytes, what is written
// is one line of well-formed UTF-8 without a control or a line or paragraph separator, and with
// room enough every byte is written.

#include "fuzzsupport.h"
#include "logs_cli_p.h"

#include <QString>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    std::vector<char> out(size * 6 + 1);
    size_t consumed = 0;
    const size_t written = escape_log_text(text, size, out.data(), out.size(), &consumed);
    FUZZ_CHECK(consumed == size);
    FUZZ_CHECK(written >= size && written <= size * 6);

    const QByteArray line(out.data(), static_cast<int>(written));
    const QString decoded = QString::fromUtf8(line);
    FUZZ_CHECK(decoded.toUtf8() == line);
    for (const QChar c : decoded) {
        FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7f);
        FUZZ_CHECK(c.unicode() < 0x80 || c.unicode() > 0x9f);
        FUZZ_CHECK(c.unicode() != 0x2028 && c.unicode() != 0x2029);
    }

    // a smaller room takes a start of the same units
    const size_t room = size > 0 ? data[0] % (written + 1) : 0;
    std::vector<char> part(room + 1);
    size_t partConsumed = 0;
    const size_t partWritten = escape_log_text(text, size, part.data(), room, &partConsumed);
    FUZZ_CHECK(partWritten <= room && partConsumed <= consumed);
    FUZZ_CHECK(QByteArray(part.data(), static_cast<int>(partWritten))
               == line.left(int(partWritten)));
    FUZZ_CHECK(room < 6 || partConsumed > 0 || size == 0);
    return 0;
}
