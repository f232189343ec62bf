/*
 * Keeps the process-wide parts of the client behind guarded pointers, so a part that something
 * else has deleted reads as absent and can be made again. Two paths come in from outside: a
 * message from a second instance, which can bring the main window forward, and a URL from the
 * desktop, which is offered to the signal's receivers and otherwise given to a new process. The
 * quit flow is a task held from the first request until it reports that it is finished, and the
 * quit state is read from its current step. initPeer() has to run before the instance questions
 * say anything about other processes.
 */
#include "application.h"

#include "applicationpeer.h"
#include "clientaboutdialog.h"
#include "clientmainwindow.h"
#include "clientsettingsdialog.h"
#include "commandline.h"
#include "logs_cli.h"
#include "maskurlforlog.h"
#include "processlog.h"
#include "qtlocalpeer.h"
#include "systemtrayicon.h"
#include "taskquitapplication.h"

#include <QFileInfo>
#include <QFileOpenEvent>
#include <QPointer>
#include <QProcess>
#include <QSystemTrayIcon>

namespace {

// Compared as a whole and with case in onMessageReceived(); a different text is logged and
// dropped.
const char *const MessageActivate = "activate";

Application::PeerFactory &peerFactory()
{
    // Built on the first call and empty until setPeerFactory() fills it. It lives outside the
    // application object, so it can be set before one exists.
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
    QPointer<SystemTrayIcon> trayIcon;
    // Null before initPeer() and again from deinitPeer() on.
    QPointer<ApplicationPeer> peer;
    QPointer<ClientAboutDialog> aboutDialog;
    QPointer<ClientSettingsDialog> settingsDialog;
    // Set from the start of a quit until the task's finished signal.
    QPointer<TaskQuitApplication> quitTask;
};

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
    , d(new ApplicationPrivate(this))
{
}

Application::~Application()
{
    // The icon and the two dialogs have no parent that would delete them. They go here, while the
    // QApplication base still exists, because widgets must not outlive it. Deleting through an
    // empty guard does nothing.
    removeSystemTrayIcon();
    delete d->aboutDialog.data();
    delete d->settingsDialog.data();
    // The quit task that stopped the event loop deletes itself from that loop, which never runs
    // again; it is the application's child for this, and goes before the application does.
    qDeleteAll(findChildren<TaskQuitApplication *>(QString(), Qt::FindDirectChildrenOnly));
}

Application *Application::getInstance()
{
    return qobject_cast<Application *>(QCoreApplication::instance());
}

void Application::setLogLevel(int mask)
{
    ProcessLog::setLogLevel(mask);
}

int Application::getLogLevel()
{
    return ProcessLog::getLogLevel();
}

bool Application::testLogLevel(int mask)
{
    return ProcessLog::testLogLevel(mask);
}

QString Application::getLogFilePath()
{
    return ProcessLog::getLogFilePath();
}

SystemTrayIcon *Application::getSystemTrayIcon() const
{
    return d->trayIcon;
}

void Application::createSystemTrayIcon()
{
    if (d->trayIcon || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // No parent: the icon lives as long as the application wants it, not as long as a window.
    d->trayIcon = new SystemTrayIcon;
    d->trayIcon->setVisible(true);
}

void Application::removeSystemTrayIcon()
{
    if (!d->trayIcon)
        return;
    // The guard turns null by itself on the delete, so a second call returns at the check above
    // and createSystemTrayIcon() can make a new icon.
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
    // The name must be set before this call, and be the same in processes that are to find each
    // other.
    const QString id = QCoreApplication::applicationName();
    d->peer = peerFactory() ? peerFactory()(id, this) : new QtLocalPeer(this, id);
    // The first question takes the instance lock and starts listening when nobody holds it.
    d->peer->isClient();
    connect(d->peer.data(), &ApplicationPeer::messageReceived, this,
            [this](const QString &message) { d->onMessageReceived(message); });
    return true;
}

bool Application::deinitPeer()
{
    if (!d->peer)
        return false;
    // deleteLater() leaves the peer alive until the event loop gets to it, so it is disconnected
    // first and cannot deliver a late message. Clearing the guard by hand lets initPeer() run
    // again without waiting for the deletion.
    d->peer->disconnect(this);
    d->peer->deleteLater();
    d->peer = nullptr;
    return true;
}

bool Application::isPeerInited() const
{
    return d->peer;
}

bool Application::isRunning() const
{
    return d->peer && d->peer->isClient();
}

bool Application::canReachRunning() const
{
    return !d->peer || d->peer->canReachPrimary();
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
    LOG_DEBUG("Show Main Window\n");
    SystemTrayIcon::showAndActivate(window);
}

void Application::startSelf(const QStringList &arguments)
{
    const QString program = QCoreApplication::applicationFilePath();
    qint64 pid = -1;
    const bool started =
        QProcess::startDetached(program, arguments, QFileInfo(program).absolutePath(), &pid);
    // The three-argument arg() fills its places in one pass, so a "%1" inside a URL argument stays
    // as it is. A start as process 4242 logs, for example, "STARTED [PID:4242] /opt/client/app
    // --flag".
    const QString line =
        QStringLiteral("%1 %2 %3")
            .arg(started ? QStringLiteral("STARTED [PID:%1]").arg(pid) : QStringLiteral("FAILED"),
                 program, arguments.join(QLatin1Char(' ')));
    LOG_MSG(started ? LOG_LEVEL_INFO : LOG_LEVEL_CRITICAL, "%s\n", line.toUtf8().constData());
}

int Application::getQuitState() const
{
    if (!d->quitTask)
        return 0;
    // State 2 covers every step other than the question; ClientMainWindow::closeEvent() lets the
    // window close only then.
    return d->quitTask->getCurrentStep() == TaskQuitApplication::AskQuitConfirmation ? 1 : 2;
}

void Application::quitApplication()
{
    if (d->quitTask) {
        d->quitTask->raise();
        return;
    }
    d->quitTask = new TaskQuitApplication;
    d->quitTask->setParent(this);
    // Connected before execute(), so that a task finishing within that call still clears the
    // pointer.
    connect(d->quitTask.data(), &Task::finished, this, &Application::onTaskQuitApplicationFinished);
    d->quitTask->execute();
}

void Application::onTaskQuitApplicationFinished(int)
{
    // A cancelled quit lets the next request ask again.
    d->quitTask = nullptr;
}

namespace {

// One dialog of the class at a time, without parent: an open one is brought back to the front.
template <class DialogClass>
void showOnce(QPointer<DialogClass> &dialog, void (QWidget::*bringBack)())
{
    // A dialog that is only hidden is reused; one that has been deleted reads null here and is
    // made anew. As bringBack, showNormal() also undoes minimizing, which show() does not.
    if (dialog) {
        (dialog->*bringBack)();
        dialog->raise();
        dialog->activateWindow();
        return;
    }
    dialog = new DialogClass;
    dialog->show();
}

} // namespace

void Application::showDailogAbout()
{
    showOnce(d->aboutDialog, &QWidget::show);
}

void Application::showDailogSettings()
{
    // from the task bar too
    showOnce(d->settingsDialog, &QWidget::showNormal);
}

bool Application::event(QEvent *event)
{
    if (event->type() == QEvent::FileOpen)
        d->onFileOpen(static_cast<QFileOpenEvent *>(event)->url());
    return QApplication::event(event);
}

void ApplicationPrivate::onFileOpen(const QUrl &url)
{
    if (url.isEmpty())
        return;
    // The parser and a new process get the full text; the masked form is only for the log.
    const QString text = url.toString();
    const QByteArray shown = maskUrlForLog(url).toUtf8();
    LOG_INFO("Processing open URL [%s]\n", shown.constData());
    if (!CommandLine::UrlWorkplace::parse(text).canBeWorkplaceUrl()) {
        LOG_INFO("Unknown URL [%s]\n", shown.constData());
        return;
    }
    bool processed = false;
    // The flag is read as soon as emit returns, so a receiver has to set it during the call.
    emit q->processUrlFileOpenEvent(url, processed);
    if (!processed)
        q->startSelf({text});
}
