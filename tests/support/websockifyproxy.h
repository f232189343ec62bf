#ifndef WEBSOCKIFYPROXY_H
#define WEBSOCKIFYPROXY_H

#include "loopbackdesktops.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

// Debian's websockify as a broker's WebSocket proxy: it listens on 127.0.0.1 at a free port,
// plain (ws://) or TLS only (wss://, with the test broker's self-signed certificate), and
// carries every WebSocket connection's binary messages as a TCP byte stream to one loopback
// target, as the broker's proxy carries a session to its workplace. It takes any path and
// query, so a ticket in the address reaches it unchecked; its log keeps each connection's path.
// It ends with the object, together with the processes it forked for its connections.
//
//   ShadowRdpServer desktop("alice", "pw");
//   QVERIFY2(desktop.start(), qPrintable(desktop.errorString()));
//   WebsockifyProxy proxy(WebsockifyProxy::Tls);
//   QVERIFY2(proxy.start(desktop.port()), qPrintable(proxy.errorString()));
//   info.proxy = proxy.url("/ws?ticket=t-1").toString();
//   ...
//   QTRY_VERIFY(proxy.paths().contains("/ws?ticket=t-1"));
class WebsockifyProxy
{
public:
    enum Mode { Plain, Tls };

    explicit WebsockifyProxy(Mode mode = Plain);
    ~WebsockifyProxy();

    // "websockify (Debian package websockify)" when it is missing; empty otherwise.
    static QString missingPrograms();

    // In front of 127.0.0.1:targetPort.
    bool start(quint16 targetPort);
    void stop();
    QString errorString() const;
    quint16 port() const;
    // "ws://127.0.0.1:<port>" (or wss) with the path and query given, e.g. "/ws?ticket=t".
    QUrl url(const QString &pathAndQuery = QString()) const;
    // The path and query of every WebSocket connection it accepted, in order.
    QStringList paths() const;
    // Whatever it logged.
    QString log() const;

private:
    Mode mode;
    QTemporaryDir dir;
    TestChild server;
    quint16 listenPort = 0;
    QString error;
};

#endif // WEBSOCKIFYPROXY_H
