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

private:
    qint64 start = -1;
};

#endif // RESIDENTSIZE_H
