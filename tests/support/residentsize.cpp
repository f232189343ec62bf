/*
 * Resets the kernel's peak mark, then measures growth against a stored baseline.
 */
#include "residentsize.h"

#include <QFile>

bool ResidentSize::restart()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (!file.open(QIODevice::WriteOnly) || file.write("5") != 1)
        return false;
    // Closing flushes the buffered write, so the peak resets before the baseline is read.
    file.close();
    start = statusBytes("VmRSS");
    return start > 0;
}

qint64 ResidentSize::peakGrowth() const
{
    return statusBytes("VmHWM") - start;
}

qint64 ResidentSize::statusBytes(const QByteArray &key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // The value is in kB: "VmRSS:  2048 kB" gives 2097152.
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}
