#ifndef FREERDPPROBE_H
#define FREERDPPROBE_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// Debian's FreeRDP 2 client "xfreerdp", run once on a command line with a loopback listener in
// place of the RDP server: tells whether its command-line parser took every option and whether
// it then connected, sending the TPKT header (0x03) that opens every RDP connection. It needs an
// X server (DISPLAY) even to read its arguments; the caller provides one (XvfbServer).
//
//   FreeRdpProbe probe;
//   const FreeRdpProbe::Result result = probe.run(viewer.arguments);
//   QVERIFY2(!result.refused && result.connected, result.output.constData());
//
// The program runs with standard input closed, so no prompt can wait, and with WLOG_LEVEL=DEBUG,
// so its reasons show while the command line stays exactly the caller's. It is ended by its pid
// as soon as the listener has seen the first byte.
class FreeRdpProbe
{
public:
    struct Result
    {
        bool started = false;
        // the parser refused an option or a value: "Failed at index N [...]", or the usage text
        // it prints for an unknown value
        bool refused = false;
        // the first byte on the listener was 0x03
        bool connected = false;
        // standard output and error together, for the failure message
        QByteArray output;
    };

    // The installed program, empty when the package is missing.
    static QString programPath();

    // Every "/v:" argument is pointed at the listener; the rest goes unchanged. Waits until the
    // program connected, ended, or `timeoutMs` passed.
    Result run(const QStringList &arguments, int timeoutMs = 30000);
};

#endif // FREERDPPROBE_H
