#include "application.h"

#include <QPointer>
#include <QSystemTrayIcon>

class ApplicationPrivate
{
public:
    explicit ApplicationPrivate(Application *q)
        : q(q)
    {
    }

    Application *const q;
    // Guarded: whoever deletes the icon leaves no dangling pointer behind.
    QPointer<QSystemTrayIcon> trayIcon;
};

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
    , d(new ApplicationPrivate(this))
{
}

Application::~Application()
{
    removeSystemTrayIcon();
}

Application *Application::getInstance()
{
    return qobject_cast<Application *>(QCoreApplication::instance());
}

QSystemTrayIcon *Application::getSystemTrayIcon() const
{
    return d->trayIcon;
}

void Application::createSystemTrayIcon()
{
    if (d->trayIcon || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // No parent: the icon lives as long as the application wants it, not as long as a window.
    d->trayIcon = new QSystemTrayIcon(QApplication::windowIcon());
    d->trayIcon->setVisible(true);
}

void Application::removeSystemTrayIcon()
{
    if (!d->trayIcon)
        return;
    d->trayIcon->hide();
    delete d->trayIcon.data();
}
