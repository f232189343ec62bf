/*
 * Walks the kernel's child lists recursively; a process that has already gone yields an empty
 * list.
 */
#include "processtree.h"

#include <QFile>

QList<qint64> descendantsOf(qint64 pid)
{
    QList<qint64> found;
    QFile file(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray &child : file.readAll().split(' ')) {
        const qint64 childPid = child.trimmed().toLongLong();
        // An empty piece converts to 0, which is no child.
        if (childPid <= 0)
            continue;
        found << descendantsOf(childPid) << childPid;
    }
    return found;
}
