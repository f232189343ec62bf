// Text from outside as the logger writes it into a record. Whatever the bytes, what one line of
// text becomes is well-formed UTF-8 without a control or a line or paragraph separator, and with
// room enough every byte is written. A record of several such lines, the bytes cut into lines at
// each byte equal to the first, is its prefix's line and then lines that each begin with the
// fold's tab: no line of it can start a record, and the only controls in it are the record's own
// line feeds and folds.

#include "fuzzsupport.h"
#include "logs_cli_p.h"

#include <QString>

#include <vector>

namespace {

// Whether `line` is well-formed UTF-8 without a control, DEL, C1 control or line or paragraph
// separator.
bool isPlainText(const QByteArray &line)
{
    const QString decoded = QString::fromUtf8(line);
    if (decoded.toUtf8() != line)
        return false;
    for (const QChar c : decoded) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f
            || (c.unicode() >= 0x80 && c.unicode() <= 0x9f) || c.unicode() == 0x2028
            || c.unicode() == 0x2029)
            return false;
    }
    return true;
}

QByteArray escaped(const QByteArray &text)
{
    std::vector<char> out(size_t(text.size()) * 6 + 1);
    size_t consumed = 0;
    const size_t written =
        escape_log_text(text.constData(), size_t(text.size()), out.data(), out.size(), &consumed);
    return QByteArray(out.data(), int(written));
}

void checkRecord(const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    const QByteArray text = Fuzz::bytes(data + 1, size - 1);
    const QList<QByteArray> lines = text.split(char(data[0]));
    std::vector<const char *> starts;
    std::vector<size_t> lengths;
    for (const QByteArray &line : lines) {
        starts.push_back(line.constData());
        lengths.push_back(size_t(line.size()));
    }
    std::vector<char> out(size * 6 + lines.size() * 2 + 64);
    const size_t written =
        format_log_record(starts.data(), lengths.data(), starts.size(), out.data(), out.size());

    const QByteArray record = "[2026-12-17 03:00:00.000 +0000] [PID:1] [INFO] "
                              + QByteArray(out.data(), int(written)) + '\n';
    const QList<QByteArray> recordLines = record.left(record.size() - 1).split('\n');
    FUZZ_CHECK(recordLines.size() <= lines.size());
    FUZZ_CHECK(isPlainText(recordLines.first()));
    for (int i = 1; i < recordLines.size(); ++i) {
        FUZZ_CHECK(recordLines.at(i).startsWith('\t'));
        FUZZ_CHECK(isPlainText(recordLines.at(i).mid(1)));
    }

    // a record within the bound is not cut: each line of the text is one written line, escaped
    // as a line alone is
    if (size * 6 + size_t(lines.size()) * 2 < 65536) {
        FUZZ_CHECK(recordLines.size() == lines.size());
        const QByteArray prefix = "[2026-12-17 03:00:00.000 +0000] [PID:1] [INFO] ";
        FUZZ_CHECK(recordLines.first() == prefix + escaped(lines.first()));
        for (int i = 1; i < lines.size(); ++i)
            FUZZ_CHECK(recordLines.at(i) == '\t' + escaped(lines.at(i)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    std::vector<char> out(size * 6 + 1);
    size_t consumed = 0;
    const size_t written = escape_log_text(text, size, out.data(), out.size(), &consumed);
    FUZZ_CHECK(consumed == size);
    FUZZ_CHECK(written >= size && written <= size * 6);

    const QByteArray line(out.data(), static_cast<int>(written));
    FUZZ_CHECK(isPlainText(line));

    // a smaller room takes a start of the same units
    const size_t room = size > 0 ? data[0] % (written + 1) : 0;
    std::vector<char> part(room + 1);
    size_t partConsumed = 0;
    const size_t partWritten = escape_log_text(text, size, part.data(), room, &partConsumed);
    FUZZ_CHECK(partWritten <= room && partConsumed <= consumed);
    FUZZ_CHECK(QByteArray(part.data(), static_cast<int>(partWritten))
               == line.left(int(partWritten)));
    FUZZ_CHECK(room < 6 || partConsumed > 0 || size == 0);

    checkRecord(data, size);
    return 0;
}
