#ifndef RESIDENTSIZE_H
#define RESIDENTSIZE_H

#include <QByteArray>
#include <QtGlobal>

// The resident size of this process, from /proc/self/status: a memory bound is proved by what
// the process held at its most, whatever the framework buffered on the way.
//
//   ResidentSize memory;
//   QVERIFY2(memory.restart(), "...");
//   ... the exchange ...
//   QVERIFY(memory.peakGrowth() < bound + 64 * 1024 * 1024);
class ResidentSize
{
public:
    // Starts the peak anew at the present resident size (through /proc/self/clear_refs) and
    // remembers that size; false when either cannot be done.
    bool restart();
    // How far the peak rose above the size at restart(), in bytes.
    qint64 peakGrowth() const;

    // One line of /proc/self/status, such as "VmRSS" or "VmHWM", in bytes; -1 when unknown.
    static qint64 statusBytes(const QByteArray &key);

    // What a sanitized build adds to a peak beyond the code's own: AddressSanitizer keeps freed
    // memory in its quarantine (256 MiB by default) before it hands it out again, and that memory
    // stays resident. 0 in a build without it.
#ifdef __SANITIZE_ADDRESS__
    static constexpr qint64 SanitizerSlack = 256 * 1024 * 1024;
#else
    static constexpr qint64 SanitizerSlack = 0;
#endif

private:
    qint64 start = -1;
};

#endif // RESIDENTSIZE_H
