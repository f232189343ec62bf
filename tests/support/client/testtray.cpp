/*
 * Runs trayer as a child process and counts the tray as ready only once Qt reports one; the
 * destructor stops a process that still runs.
 */
#include "testtray.h"

#include <QApplication>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QtTest>

TestTray::TestTray() = default;

TestTray::~TestTray()
{
    stop();
}

bool TestTray::start()
{
    trayer.start(QStringLiteral("trayer"), {QStringLiteral("--expand"), QStringLiteral("false")});
    if (!trayer.waitForStarted(5000)) {
        error =
            QStringLiteral("this test needs \"trayer\" for a system tray: ") + trayer.errorString();
        return false;
    }
    // The process runs before its tray exists, so poll for the tray with the event loop turning.
    if (!QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000)) {
        error = QStringLiteral("trayer runs, but no system tray appeared on the X server");
        return false;
    }
    return true;
}

void TestTray::stop()
{
    if (trayer.state() == QProcess::NotRunning)
        return;
    // Ask first and kill only after three seconds. The last wait collects a killed process, so
    // that QProcess is not destroyed while it runs.
    trayer.terminate();
    if (!trayer.waitForFinished(3000))
        trayer.kill();
    trayer.waitForFinished(3000);
}

QString TestTray::errorString() const
{
    return error;
}

QList<QWidget *> TestTray::balloonsWith(const QString &text)
{
    QList<QWidget *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible())
            continue;
        for (QLabel *label : widget->findChildren<QLabel *>()) {
            // The whole text has to match, and a widget is listed once for each matching label.
            if (label->text() == text)
                found.append(widget);
        }
    }
    return found;
}
