#include "tcpsendqueue.h"

#include <QByteArray>
#include <QFile>
#include <QList>

qint64 sendQueueTowards(quint16 remotePort)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray port =
        ':' + QByteArray::number(remotePort, 16).toUpper().rightJustified(4, '0');
    // "sl local_address rem_address st tx_queue:rx_queue ..."; a file of /proc has no size,
    // so its end is an empty read, not atEnd()
    for (QByteArray row = table.readLine(); !row.isEmpty(); row = table.readLine()) {
        const QList<QByteArray> fields = row.simplified().split(' ');
        if (fields.size() > 4 && fields.at(2).endsWith(port))
            return fields.at(4).split(':').value(0).toLongLong(nullptr, 16);
    }
    return -1;
}
