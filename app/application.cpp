#include "application.h"

#include "applicationpeer.h"
#include "clientmainwindow.h"
#include "commandline.h"
#include "logs_cli.h"
#include "taskquitapplication.h"

#include <QFileOpenEvent>
#include <QPointer>
#include <QProcess>
#include <QSystemTrayIcon>

namespace {

const char *const MessageActivate = "activate";

Application::PeerFactory &peerFactory()
{
    static Application::PeerFactory factory;
    return factory;
}

} // namespace

class ApplicationPrivate
{
public:
    explicit ApplicationPrivate(Application *q)
        : q(q)
    {
    }

    void onMessageReceived(const QString &message);
    void onFileOpen(const QUrl &url);

    Application *const q;
    // Guarded: whoever deletes the icon leaves no dangling pointer behind.
    QPointer<QSystemTrayIcon> trayIcon;
    QPointer<ApplicationPeer> peer;
    QPointer<TaskQuitApplication> quitTask;
};

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
    , d(new ApplicationPrivate(this))
{
}

Application::~Application()
{
    removeSystemTrayIcon();
    // The quit task that stopped the event loop deletes itself from that loop, which never runs
    // again.
    delete d->quitTask.data();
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

void Application::setPeerFactory(const PeerFactory &factory)
{
    peerFactory() = factory;
}

bool Application::initPeer()
{
    if (d->peer)
        return false;
    const QString id = QCoreApplication::applicationName();
    d->peer = peerFactory() ? peerFactory()(id, this) : new ApplicationPeer(id, this);
    connect(d->peer.data(), &ApplicationPeer::messageReceived, this,
            [this](const QString &message) { d->onMessageReceived(message); });
    return true;
}

bool Application::isRunning() const
{
    return d->peer && d->peer->isClient();
}

bool Application::sendMessage(const QString &message, int timeoutMs)
{
    return d->peer && d->peer->sendMessage(message, timeoutMs);
}

void ApplicationPrivate::onMessageReceived(const QString &message)
{
    LOG_INFO("Message from another instance received: %s\n", message.toUtf8().constData());
    if (message != QLatin1String(MessageActivate)) {
        LOG_INFO("Unknown message\n");
        return;
    }
    ClientMainWindow *window = ClientMainWindow::getInstance();
    if (!window) {
        LOG_DEBUG("No Main Window\n");
        return;
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void Application::startSelf(const QStringList &arguments)
{
    const QString program = QCoreApplication::applicationFilePath();
    LOG_INFO(
        "Start: %s\n",
        QStringList(QStringList{program} + arguments).join(QLatin1Char(' ')).toUtf8().constData());
    qint64 pid = 0;
    if (QProcess::startDetached(program, arguments, QString(), &pid))
        LOG_INFO("STARTED [PID:%lld]\n", static_cast<long long>(pid));
    else
        LOG_ERROR("FAILED\n");
}

int Application::getQuitState() const
{
    if (!d->quitTask || !d->quitTask->isRunning())
        return 0;
    return d->quitTask->getCurrentStep() == TaskQuitApplication::AskQuitConfirmation ? 1 : 2;
}

void Application::quitApplication()
{
    if (d->quitTask && d->quitTask->isRunning()) {
        d->quitTask->raise();
        return;
    }
    d->quitTask = new TaskQuitApplication;
    d->quitTask->execute();
}

bool Application::event(QEvent *event)
{
    if (event->type() == QEvent::FileOpen) {
        d->onFileOpen(static_cast<QFileOpenEvent *>(event)->url());
        return true;
    }
    return QApplication::event(event);
}

void ApplicationPrivate::onFileOpen(const QUrl &url)
{
    if (url.isEmpty())
        return;
    const QString text = url.toString();
    LOG_INFO("Processing open URL [%s]\n", text.toUtf8().constData());
    if (!CommandLine::UrlWorkplace::parse(text).canBeWorkplaceUrl()) {
        LOG_INFO("Unknown URL [%s]\n", text.toUtf8().constData());
        return;
    }
    bool processed = false;
    emit q->processUrlFileOpenEvent(url, processed);
    if (!processed)
        q->startSelf({text});
}
