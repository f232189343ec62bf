#include "tcpsocketowner.h"

#include "logs_cli.h"

#include <QByteArray>
#include <QFile>

#include <array>
#include <cstring>

#include <unistd.h>

namespace {

using AddressBytes = std::array<quint8, 16>;

// Every address as 16 bytes, an IPv4 one in its IPv4-mapped form, so that a row of "tcp6" for an
// IPv4 peer compares equal.
AddressBytes bytesOf(const QHostAddress &address)
{
    AddressBytes bytes{};
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = address.toIPv4Address();
        bytes[10] = bytes[11] = 0xff;
        bytes[12] = quint8(v4 >> 24);
        bytes[13] = quint8(v4 >> 16);
        bytes[14] = quint8(v4 >> 8);
        bytes[15] = quint8(v4);
    } else {
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        std::memcpy(bytes.data(), v6.c, bytes.size());
    }
    return bytes;
}

struct Endpoint
{
    AddressBytes address{};
    quint16 port = 0;

    bool operator==(const Endpoint &other) const
    {
        return port == other.port && address == other.address;
    }
};

Endpoint endpointOf(const TcpEndpoint &endpoint)
{
    return {bytesOf(endpoint.address), endpoint.port};
}

// "0100007F:1F90" or the 32 digits of an IPv6 address and the port. The kernel prints each 32-bit
// word of the address as the number that its bytes, in network order, make in this machine's order.
std::optional<Endpoint> parseEndpoint(const QByteArray &text)
{
    const int colon = text.indexOf(':');
    const QByteArray hex = text.left(colon);
    if (colon < 0 || (hex.size() != 8 && hex.size() != 32))
        return std::nullopt;
    bool ok = false;
    Endpoint endpoint;
    const uint port = text.mid(colon + 1).toUInt(&ok, 16);
    if (!ok || port > 0xffff)
        return std::nullopt;
    endpoint.port = quint16(port);
    std::array<quint8, 16> raw{};
    for (int word = 0; word < hex.size() / 8; ++word) {
        const quint32 value = hex.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        std::memcpy(raw.data() + word * 4, &value, 4);
    }
    if (hex.size() == 8) {
        endpoint.address[10] = endpoint.address[11] = 0xff;
        std::memcpy(endpoint.address.data() + 12, raw.data(), 4);
    } else {
        endpoint.address = raw;
    }
    return endpoint;
}

// "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ..."
std::optional<TcpSocketOwner> findIn(const QString &path, const Endpoint &local,
                                     const Endpoint &remote)
{
    QFile table(path);
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    table.readLine(); // the heading
    // A file of /proc has no size, so atEnd() would end the scan wherever the read buffer
    // happens to run dry at the end of a row; only an empty read is the table's end.
    for (QByteArray row = table.readLine(); !row.isEmpty(); row = table.readLine()) {
        const QList<QByteArray> fields = row.simplified().split(' ');
        if (fields.size() < 10)
            continue;
        const std::optional<Endpoint> own = parseEndpoint(fields.at(1));
        const std::optional<Endpoint> peer = parseEndpoint(fields.at(2));
        if (!own || !peer || !(*own == local) || !(*peer == remote))
            continue;
        bool uidOk = false;
        bool stateOk = false;
        bool inodeOk = false;
        TcpSocketOwner owner;
        owner.state = fields.at(3).toInt(&stateOk, 16);
        owner.uid = fields.at(7).toUInt(&uidOk);
        owner.inode = fields.at(9).toULongLong(&inodeOk);
        if (uidOk && stateOk && inodeOk)
            return owner;
    }
    return std::nullopt;
}

} // namespace

std::optional<TcpSocketOwner>
findTcpSocketOwner(const TcpEndpoint &local, const TcpEndpoint &remote, const QString &tablesDir)
{
    const QString dir = tablesDir.isEmpty() ? QStringLiteral("/proc/net") : tablesDir;
    const Endpoint own = endpointOf(local);
    const Endpoint peer = endpointOf(remote);
    for (const char *name : {"tcp", "tcp6"}) {
        if (auto found = findIn(dir + QLatin1Char('/') + QLatin1String(name), own, peer))
            return found;
    }
    return std::nullopt;
}

bool isThisUsersConnection(const TcpEndpoint &peer, const TcpEndpoint &own, const char *what)
{
    const QString from = QStringLiteral("%1:%2").arg(peer.address.toString()).arg(peer.port);
    const std::optional<TcpSocketOwner> owner = findTcpSocketOwner(peer, own);
    if (!owner) {
        LOG_WARNING("%s from %s refused: the program that opened it cannot be found\n", what,
                    qUtf8Printable(from));
        return false;
    }
    const uid_t user = ::geteuid();
    if (owner->uid != user) {
        LOG_WARNING("%s from %s refused: it belongs to user %u, not to this user (%u)\n", what,
                    qUtf8Printable(from), owner->uid, unsigned(user));
        return false;
    }
    return true;
}
