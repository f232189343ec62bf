#include "clientmainwindow.h"

#include "application.h"
#include "server.h"
#include "translatabletext.h"

#include <QPointer>
#include <QSystemTrayIcon>

namespace {

// Guarded, so that the instance reads null again as soon as the window is destroyed.
QPointer<ClientMainWindow> instance;

const int SessionExpiredMessageMs = 5000;

} // namespace

class ClientMainWindowPrivate
{
public:
    explicit ClientMainWindowPrivate(ClientMainWindow *q)
        : q(q)
    {
    }

    ClientMainWindow *const q;
    QPointer<Server> currentServer;
};

ClientMainWindow::ClientMainWindow(QWidget *parent)
    : QMainWindow(parent)
    , d(new ClientMainWindowPrivate(this))
{
    setObjectName(QStringLiteral("ClientMainWindow"));
    instance = this;
}

ClientMainWindow::~ClientMainWindow() = default;

ClientMainWindow *ClientMainWindow::getInstance()
{
    return instance.data();
}

void ClientMainWindow::switchToServer(Server *server)
{
    d->currentServer = server;
}

Server *ClientMainWindow::getCurrentServer() const
{
    return d->currentServer;
}

void ClientMainWindow::showSessionExpiredMessage()
{
    Application *application = Application::getInstance();
    QSystemTrayIcon *tray = application ? application->getSystemTrayIcon() : nullptr;
    if (!tray || !QSystemTrayIcon::supportsMessages())
        return;
    tray->showMessage(
        QCoreApplication::applicationName(),
        TranslatableText("ClientMainWindow",
                         QT_TRANSLATE_NOOP("ClientMainWindow", "Your session has ended."))
            .tr(),
        QSystemTrayIcon::Critical, SessionExpiredMessageMs);
}
