#ifndef PROXYCONFIG_H
#define PROXYCONFIG_H

#include "wstunnel.h"

#include <QByteArray>
#include <QString>

// The ini file the client writes for "vdi-proxy": the "[section_1]" lines "listen = host:port",
// "proxy = ws(s)://...", "ssl-verify = 0|1" and the optional "GUSID = ..." and "URSI = ...".
class ProxyConfig
{
public:
    // False with errorString() when a line the proxy needs is missing or unusable.
    bool read(const QByteArray &content);
    QString errorString() const;

    // True when the content is a file the client writes for the proxy, usable or not: its
    // "[section_1]" has a "proxy" line, which holds the proxy's ticket. Such a file is the
    // program's to delete once read; any other file is not.
    bool isProxyFile() const;

    // The host of the "listen" line when it is a name and no address (never "localhost", which
    // is the loopback address): the tunnel's listenAddress is then null, to be found by
    // resolving the name.
    QString listenHostName() const;

    // The tunnel the file describes.
    WsTunnel::Options tunnelOptions() const;

private:
    QString error;
    bool proxyFile = false;
    QString hostName;
    WsTunnel::Options options;
};

#endif // PROXYCONFIG_H
