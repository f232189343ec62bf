#ifndef PROXYCONFIG_H
#define PROXYCONFIG_H

#include "wstunnel.h"

#include <QByteArray>
#include <QString>

// The ini file the client writes for "vdi-proxy": the "[section_1]" lines "listen = host:port",
// "proxy = ws(s)://...", "ssl-verify = 0|1" and the optional "GUSID = ...", "URSI = ..." and
// "listen-fd = N".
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

    // The descriptor of the "listen-fd" line: a socket that the client already listens on at
    // the "listen" address and hands down, to be taken in place of binding that address; -1
    // without the line.
    int listenDescriptor() const;

    // The tunnel the file describes.
    WsTunnel::Options tunnelOptions() const;

private:
    QString error;
    bool proxyFile = false;
    QString hostName;
    int descriptor = -1;
    WsTunnel::Options options;
};

#endif // PROXYCONFIG_H
