// A broker's transport script on the script road: the unpacked script read for its viewer line
// and connection-file block, the program name checked before anything is looked up, and the
// password masking of the log dump. The same bytes also go through the whole road from the
// Base64 text (the bzip2 layer has its own harness).

#include "fuzzsupport.h"
#include "maskfileforlog.h"
#include "transportscript.h"

namespace {

// After masking, every "password=" is followed by nothing but spaces, or by spaces and the mask
// at the end of its line.
bool isMasked(const QString &text)
{
    const QString key = QStringLiteral("password=");
    for (int at = text.indexOf(key); at >= 0; at = text.indexOf(key, at + 1)) {
        int end = text.indexOf(QLatin1Char('\n'), at);
        if (end < 0)
            end = text.size();
        const QString rest = text.mid(at + key.size(), end - at - key.size()).trimmed();
        if (!rest.isEmpty() && !text.midRef(0, end).endsWith(QLatin1String("*****")))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);

    const TransportScript script = TransportScript::fromScript(input);
    FUZZ_CHECK(script.hasViewer || script.viewer.isEmpty());
    FUZZ_CHECK(script.hasViewerIni || script.viewerIniData.isEmpty());
    // the file block is a piece of the script, never more
    FUZZ_CHECK(input.contains(script.viewerIniData));
    FUZZ_CHECK(!script.viewerIniData.contains('\0'));
    FUZZ_CHECK(isMasked(maskFileForLog(script.text)));
    FUZZ_CHECK(isMasked(maskFileForLog(script.viewerIni)));

    if (TransportScript::isBareProgramName(script.viewer)) {
        const QString &name = script.viewer;
        FUZZ_CHECK(!name.isEmpty() && name != "." && name != ".." && !name.startsWith('-'));
        for (const QChar c : name)
            FUZZ_CHECK(c != '/' && c != '\\' && c != '\'' && c != '"' && !c.isSpace()
                       && c.unicode() >= 0x20 && c.unicode() != 0x7f);
    }

    const TransportScript whole = TransportScript::parse(QString::fromLatin1(input));
    FUZZ_CHECK(whole.hasViewerIni || whole.viewerIniData.isEmpty());
    return 0;
}
