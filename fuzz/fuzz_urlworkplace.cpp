// A clicked link or a command-line argument read as a workplace URL record: what the start-up
// connects, or reports.

#include "commandline.h"
#include "fuzzsupport.h"
#include "versionnumber.h"

// Each input is parsed once, and the record's error code, texts and fields are then held against
// each other. A failed record stops after its ticket, scrambler, host and versions are found
// empty; an accepted one goes on to the checks of its parts and the building of its broker
// address.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(Fuzz::bytes(data, size));
    const CommandLine::UrlWorkplace record = CommandLine::UrlWorkplace::parse(text);
    FUZZ_CHECK(record.text == text);
    FUZZ_CHECK(record.error >= 0 && record.error <= 6);
    FUZZ_CHECK((record.error == 0) == record.errorText.noTr().isEmpty());
    // An empty text that fails leaves detail empty too, so detail alone does not tell failure from
    // success.
    FUZZ_CHECK(record.error == 0 ? record.detail.noTr().isEmpty() : record.detail.noTr() == text);
    // For a non-empty text, errors 4 to 6 still count as a possible workplace URL, as 0 does; 1 to
    // 3 do not.
    FUZZ_CHECK(record.canBeWorkplaceUrl()
               == (!text.isEmpty() && record.error != 1 && record.error != 2 && record.error != 3));
    if (record.error != 0) {
        // nothing half-read is handed on
        FUZZ_CHECK(record.ticket.isEmpty() && record.scrambler.isEmpty() && record.host.isEmpty()
                   && record.apiVersions.isEmpty());
        return 0;
    }
    FUZZ_CHECK(record.scheme == QLatin1String("http") || record.scheme == QLatin1String("https"));
    FUZZ_CHECK(!record.host.isEmpty());
    FUZZ_CHECK(!record.ticket.isEmpty() && !record.scrambler.isEmpty());
    FUZZ_CHECK(!record.ticket.contains(QLatin1Char('/'))
               && !record.scrambler.contains(QLatin1Char('/')));
    FUZZ_CHECK(record.siteUri.isEmpty() || record.siteUri.startsWith(QLatin1Char('/')));
    // Comparing neighbours is enough to show the whole list descends; equal neighbours pass, and
    // an empty list is accepted.
    for (int i = 0; i < record.apiVersions.size(); ++i) {
        FUZZ_CHECK(!record.apiVersions.at(i).isEmpty());
        if (i > 0) {
            // highest first
            FUZZ_CHECK(VersionNumber::compare(
                           VersionNumber::fromString(record.apiVersions.at(i - 1)).normalized(),
                           VersionNumber::fromString(record.apiVersions.at(i)).normalized())
                       >= 0);
        }
    }
    // the broker's address the start-up builds from it
    record.brokerUrl().toString();
    return 0;
}
