#include "plainnotification.h"
#include "plainnotification_p.h"

#include "displaytext.h"
#include "logs_cli.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStringList>

namespace {

// The bus is asked on the GUI thread, once per process: a server that does not answer holds
// the window this long at most.
const int BusTimeoutMs = 500;

enum class Markup { Unknown, Read, NotRead };
Markup markup = Markup::Unknown;

QDBusMessage callSessionBus(const QDBusMessage &message)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return QDBusMessage();
    return bus.call(message, QDBus::Block, BusTimeoutMs);
}

// Qt sends tray messages to the notification server only when it drew its tray icon through a
// StatusNotifier host, and asks the watcher this to decide; otherwise it shows its own balloon.
bool trayMessagesGoToBus()
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierWatcher")
        << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = callSessionBus(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

bool notificationServerReadsMarkup()
{
    const QDBusMessage reply = callSessionBus(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities")));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
}

bool messagesReadMarkup()
{
    if (markup == Markup::Unknown) {
        markup = trayMessagesGoToBus() && notificationServerReadsMarkup() ? Markup::Read
                                                                          : Markup::NotRead;
        LOG_INFO("Tray messages are read as %s\n",
                 markup == Markup::Read ? "markup" : "plain text");
    }
    return markup == Markup::Read;
}

} // namespace

QString plainNotificationText(const QString &text)
{
    const QString shown = displayText(text);
    return messagesReadMarkup() ? shown.toHtmlEscaped() : shown;
}

void showPlainNotification(QSystemTrayIcon *tray, const QString &title, const QString &text,
                           QSystemTrayIcon::MessageIcon icon, int msecs)
{
    if (!tray)
        return;
    // the title becomes the summary, which notification servers never read as markup
    tray->showMessage(displayText(title), plainNotificationText(text), icon, msecs);
}

void forgetNotificationServer()
{
    markup = Markup::Unknown;
}
