#ifndef QEMUSPICESERVER_H
#define QEMUSPICESERVER_H

#include "loopbackdesktops.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

// QEMU's SPICE server on 127.0.0.1 at a free port, in front of an empty virtual machine (its
// screen shows the BIOS text), with a password, watched through QMP: which channels SPICE
// clients hold open. It ends with the object.
class QemuSpiceServer
{
public:
    // QMP's channel types ("query-spice")
    static constexpr int MainChannel = 1;
    static constexpr int DisplayChannel = 2;

    explicit QemuSpiceServer(const QString &password);

    // "qemu-system-x86_64 (Debian package qemu-system-x86)" when it is missing; empty otherwise.
    static QString missingPrograms();

    bool start();
    void stop();
    bool isRunning() const;
    // Starts QEMU again, at a new port, when it has ended: Debian's SPICE server now and then
    // crashes in its display worker while a closing client's channels end on a busy machine (the
    // kernel log shows the segfault), and a test's later rows need a server all the same.
    bool restartIfGone();
    QString errorString() const;
    quint16 port() const;
    // The types of the channels that clients hold open, in QMP's order; {-1} when QMP did not
    // answer.
    QList<int> connectedChannels() const;

private:
    QString password;
    QTemporaryDir dir;
    TestChild qemu;
    quint16 spicePort = 0;
    QString error;
};

#endif // QEMUSPICESERVER_H
