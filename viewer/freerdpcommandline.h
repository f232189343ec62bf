#ifndef FREERDPCOMMANDLINE_H
#define FREERDPCOMMANDLINE_H

#include <QString>
#include <QStringList>

class RdpConnectionUrl;

// The xfreerdp (FreeRDP 2) command line for an "rdp" connection URL. Every key the client can
// write is listed once in the table of the .cpp: a FreeRDP switch used as a key becomes that
// switch, a key of the own viewer becomes the nearest FreeRDP option or is ignored on purpose.
// The secret never becomes an argument: xfreerdp reads it from its standard input.
class FreeRdpCommandLine
{
public:
    // False with errorString() when a secret of the URL does not decipher.
    bool build(const RdpConnectionUrl &url);

    // Points xfreerdp at a local tunnel's end. With an RDS gateway the gateway goes through the
    // tunnel and "/v:" keeps the workplace's host; without one "/v:" is the tunnel's end and the
    // certificate keeps the URL's host as its name.
    void routeThrough(const QString &host, quint16 port);

    QStringList arguments() const;
    // the password or PIN for xfreerdp's standard input; empty when there is none
    QString secret() const;
    QString errorString() const;
    // The URL's items for the log, with every secret value masked.
    static QString maskedForLog(const RdpConnectionUrl &url);

    // Every key of the table, in table order, for the test that walks the client's keys.
    static QStringList knownKeys();
    // Whether the table maps the key to a FreeRDP option (false: ignored on purpose).
    static bool isMapped(const QString &key);

private:
    QStringList args;
    QString serverHost;
    QString password;
    QString error;
};

#endif // FREERDPCOMMANDLINE_H
