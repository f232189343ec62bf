#include "clientmainwindow.h"

#include "application.h"
#include "server.h"
#include "settings.h"
#include "translatabletext.h"

#include <QCloseEvent>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>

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

void ClientMainWindow::setupGeometry()
{
    if (restoreGeometrySettings())
        return;
    QScreen *screen = nullptr;
    if (windowHandle() && windowHandle()->screen())
        screen = windowHandle()->screen();
    else
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Measured from the available area's own corner, not placed inside it.
    const QRect available = screen->availableGeometry();
    move((available.width() - width()) / 2, (available.height() - height()) / 2);
}

bool ClientMainWindow::restoreGeometrySettings()
{
    const QByteArray saved = Settings::getInstance()->getGeometry(Settings::mainWindowGroup());
    return !saved.isEmpty() && restoreGeometry(saved);
}

void ClientMainWindow::saveGeometrySettings()
{
    Settings::getInstance()->setGeometry(Settings::mainWindowGroup(), saveGeometry());
}

void ClientMainWindow::closeEvent(QCloseEvent *event)
{
    saveGeometrySettings();
    Application *application = Application::getInstance();
    if (application && application->getQuitState() == 2) {
        event->accept();
        return;
    }
    event->ignore();
    if (Settings::getInstance()->isCloseToTray() && QSystemTrayIcon::isSystemTrayAvailable())
        hide();
    else if (application)
        application->quitApplication();
}
