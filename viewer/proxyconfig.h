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

    // The tunnel the file describes.
    WsTunnel::Options tunnelOptions() const;

private:
    QString error;
    WsTunnel::Options options;
};

#endif // PROXYCONFIG_H
