#ifndef SPICECONNECTIONFILE_H
#define SPICECONNECTIONFILE_H

#include "wstunnel.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The own SPICE viewer's connection file: the "[virt-viewer]" section for the SPICE connection
// and the "[selvarine]" section of the own viewer, plain (".vv") or enciphered as a whole behind
// "slvn_viewer_data=" (".qvd"). It becomes the plain "[virt-viewer]" file of remote-viewer; the
// "[selvarine]" values that remote-viewer has an equivalent for are carried over through the one
// table of the .cpp, the rest are ignored on purpose.
class SpiceConnectionFile
{
public:
    using Line = QPair<QString, QString>;

    // False with errorString() when the content is no connection file or does not decode.
    bool read(const QByteArray &content);

    QString errorString() const;
    bool wasEnciphered() const;
    // "key=value" lines of a section, in file order
    QList<Line> section(const QString &name) const;

    // The first value of a key in a section; empty when there is none.
    QString value(const QString &sectionName, const QString &key) const;
    // The "[virt-viewer]" section's proxy; empty when there is none.
    QString proxy() const;
    // The tunnel to the proxy, with the "[selvarine]" section's "ssl-verify", "GUSID" and "URSI".
    WsTunnel::Options tunnelOptions() const;
    // Sends remote-viewer to a local tunnel's end in place of the host and the proxy. One tunnel
    // reaches one port of the desktop, the one the broker's proxy leads to: the plain port when
    // the file names one ("port=" the tunnel's, no TLS port and no secure channels left), else
    // the TLS port ("tls-port=" the tunnel's, no plain port).
    void routeThrough(const QString &host, quint16 port);

    // The content for remote-viewer; logs the keys it leaves out.
    QByteArray remoteViewerFile() const;
    // The same with every secret masked, for the log.
    QString remoteViewerFileForLog() const;
    // The received content, plain, with every secret masked, for the log.
    QString receivedForLog() const;

    // Every key of the "[selvarine]" table, in table order.
    static QStringList knownKeys();
    static bool isMapped(const QString &key);

private:
    QList<Line> remoteViewerLines(bool logIgnored) const;

    QString error;
    bool enciphered = false;
    QList<QPair<QString, QList<Line>>> sections;
};

#endif // SPICECONNECTIONFILE_H
