// What the own viewer program reads from its command line and its connection file: the "rdp"
// and "slvn" URLs (through FreeRDP's command line) and the SPICE file, plain or enciphered.

#include "freerdpcommandline.h"
#include "fuzzsupport.h"
#include "rdpconnectionurl.h"
#include "spiceconnectionfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);

    RdpConnectionUrl url;
    if (url.read(QString::fromUtf8(input))) {
        FUZZ_CHECK(!url.host().isEmpty());
        FreeRdpCommandLine commandLine;
        if (commandLine.build(url)) {
            FUZZ_CHECK(commandLine.arguments().value(0).startsWith(QLatin1String("/v:")));
            // the secret travels on standard input only
            if (!commandLine.secret().isEmpty()) {
                for (const QString &argument : commandLine.arguments())
                    FUZZ_CHECK(!argument.contains(commandLine.secret()));
            }
        } else {
            FUZZ_CHECK(!commandLine.errorString().isEmpty());
        }
        FreeRdpCommandLine::maskedForLog(url);
    } else {
        FUZZ_CHECK(!url.errorString().isEmpty());
    }

    SpiceConnectionFile file;
    if (file.read(input)) {
        const QByteArray written = file.remoteViewerFile();
        FUZZ_CHECK(written.startsWith("[virt-viewer]\n"));
        // what remote-viewer gets reads back as the same section
        SpiceConnectionFile again;
        FUZZ_CHECK(again.read(written));
        FUZZ_CHECK(again.remoteViewerFile() == written);
        file.receivedForLog();
        file.remoteViewerFileForLog();
    } else {
        FUZZ_CHECK(!file.errorString().isEmpty());
    }
    return 0;
}
