#ifndef PLAINNOTIFICATION_H
#define PLAINNOTIFICATION_H

#include <QString>
#include <QSystemTrayIcon>

// Shows a tray message whose text may carry the broker's words (an error detail, a name) as it
// is written: markup in it neither styles the desktop's notification nor offers its links and
// pictures. A long text is cut as displayText cuts it.
void showPlainNotification(QSystemTrayIcon *tray, const QString &title, const QString &text,
                           QSystemTrayIcon::MessageIcon icon, int msecs);

// `text` as showPlainNotification hands it to the tray: escaped where the message goes to a
// notification server that reads markup in its body ("body-markup" among its capabilities), as
// it is elsewhere (a server without markup, or Qt's own balloon, which shows plain text).
QString plainNotificationText(const QString &text);

#endif // PLAINNOTIFICATION_H
