// A broker's version text, as discovery hands it over, read as a version number and turned into
// the broker's catalogue and features; a second text after the first line break is the version
// it is compared with.

#include "fuzzsupport.h"
#include "selvarinerestapi.h"
#include "versionnumber.h"

namespace {

int sign(int value)
{
    return (value > 0) - (value < 0);
}

void checkOne(const QString &text)
{
    // an empty text leaves the index alone
    int suffix = 0;
    const VersionNumber version = VersionNumber::fromString(text, &suffix);
    FUZZ_CHECK(suffix >= 0 && suffix <= text.size());
    FUZZ_CHECK(VersionNumber::compare(version, version) == 0);
    FUZZ_CHECK(VersionNumber::fromString(version.toString()).segments() == version.segments());
    FUZZ_CHECK(version.normalized().isNormalized());
    FUZZ_CHECK(version.normalized().isPrefixOf(version));

    const SelvarineRestApi api(text);
    api.getAPI();
    api.getSupportedFeatures();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    const int lineBreak = input.indexOf('\n');
    const QString first = QString::fromUtf8(lineBreak < 0 ? input : input.left(lineBreak));
    const QString second =
        lineBreak < 0 ? QStringLiteral("4.3") : QString::fromUtf8(input.mid(lineBreak + 1));
    checkOne(first);
    if (lineBreak >= 0)
        checkOne(second);

    const VersionNumber a = VersionNumber::fromString(first);
    const VersionNumber b = VersionNumber::fromString(second);
    FUZZ_CHECK(sign(VersionNumber::compare(a, b)) == -sign(VersionNumber::compare(b, a)));
    const VersionNumber prefix = VersionNumber::commonPrefix(a, b);
    FUZZ_CHECK(prefix.isPrefixOf(a) && prefix.isPrefixOf(b));
    FUZZ_CHECK(sign(SelvarineRestApi::compareVersions(first, second))
               == -sign(SelvarineRestApi::compareVersions(second, first)));
    return 0;
}
