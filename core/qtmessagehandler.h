#ifndef QTMESSAGEHANDLER_H
#define QTMESSAGEHANDLER_H

#include <QString>
#include <QtGlobal>

// Qt's own messages in the client's log: "[Qt] " and the text, at the level of the message's
// type (debug 1024, warning 4, critical 2, fatal and anything unknown 1, info 16), subject to
// the mask like every other line. A fatal message still ends the process: Qt does that after
// the handler returns.
void qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Installs qtMessageHandler again, after a foreign component (a native file dialog, a plugin)
// may have put in its own.
void installClientQtMessageHandler();

#endif // QTMESSAGEHANDLER_H
