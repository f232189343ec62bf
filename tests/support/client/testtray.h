#ifndef TESTTRAY_H
#define TESTTRAY_H

#include <QProcess>
#include <QString>

// An XEmbed system tray ("trayer") on the X server the application object is connected to,
// for the life of the object. Start it after the application object: start() waits until Qt
// sees the tray. Without a StatusNotifier watcher on the session bus, Qt puts its tray icons
// into it.
class TestTray
{
public:
    TestTray();
    ~TestTray();

    // False, with the reason in errorString(), when trayer cannot run or no tray appears.
    bool start();
    void stop();
    QString errorString() const;

private:
    QProcess trayer;
    QString error;

    Q_DISABLE_COPY(TestTray)
};

#endif // TESTTRAY_H
