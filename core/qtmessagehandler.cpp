/*
 * Turns Qt's message types into the client's log levels and writes each message as a line of UTF-8
 * text.
 */
#include "qtmessagehandler.h"

#include "logs_cli.h"

namespace {

int levelOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return LOG_LEVEL_DEBUG;
    case QtWarningMsg:
        return LOG_LEVEL_WARNING;
    case QtCriticalMsg:
        return LOG_LEVEL_ERROR;
    case QtFatalMsg:
        return LOG_LEVEL_CRITICAL;
    case QtInfoMsg:
        return LOG_LEVEL_INFO;
    }
    // Reached only by a value that the enumeration does not name.
    return LOG_LEVEL_CRITICAL;
}

} // namespace

void qtMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // A named local keeps the bytes alive while the log call reads them.
    const QByteArray text = message.toUtf8();
    LOG_MSG(levelOf(type), "[Qt] %s\n", text.constData());
}

void installClientQtMessageHandler()
{
    qInstallMessageHandler(qtMessageHandler);
}
