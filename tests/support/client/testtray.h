#ifndef TESTTRAY_H
#define TESTTRAY_H

#include <QList>
#include <QProcess>
#include <QString>

class QWidget;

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

    // The balloons Qt draws itself into such a tray: the visible top-level widgets that show
    // `text` in a label.
    static QList<QWidget *> balloonsWith(const QString &text);

private:
    QProcess trayer;
    QString error;

    Q_DISABLE_COPY(TestTray)
};

#endif // TESTTRAY_H
