/*
 * Gives the viewer kinds their common ground: creation through the factory, the writing of
 * connection files, and start options. The creators only pass their arguments on to the current
 * factory. For a connection file, tmpFileTemplate() builds the pattern and createTmpFile() turns
 * it into a file; an empty string stands for failure in both, so the second can take the first's
 * result unchecked.
 */
#include "remoteviewer.h"

#include "localization.h"
#include "logs_cli.h"
#include "processlog.h"
#include "remoteviewerfactory.h"
#include "settings.h"
#include "translatabletext.h"
#include "versionnumber.h"

#include <QDir>
#include <QHostInfo>
#include <QTemporaryFile>
#include <QUuid>

// This count has no initializer in the class, so it would be indeterminate if it were not set
// here.
RemoteViewer::RemoteViewer()
    : reconnectionAttempts(Settings::getServerReconnectionAttemptsDefault())
{
}

RemoteViewer::~RemoteViewer() = default;

VersionNumber RemoteViewer::getViewerVersionNumber() const
{
    // Parsed anew on each call, so a `versionText` filled in later still counts.
    return VersionNumber::fromString(versionText);
}

TranslatableText RemoteViewer::getViewerName() const
{
    return TranslatableText::noTr(executableName);
}

// The factory is fetched on each call and not kept, so a replaced one takes effect with the next
// viewer created.
RemoteViewerSelvarineSPICE *
RemoteViewer::createSelvarineSPICE(const SelvarineRestApi_4_0_0_connectionInfo &info,
                                   const QString &apiVersion)
{
    return RemoteViewerFactory::getInstance()->createSelvarineSPICE(info, apiVersion);
}

RemoteViewerSelvarineRDP *
RemoteViewer::createSelvarineRDP(const SelvarineRestApi_4_0_0_connectionInfo &info,
                                 const QString &apiVersion)
{
    return RemoteViewerFactory::getInstance()->createSelvarineRDP(info, apiVersion);
}

RemoteViewerVendrix *RemoteViewer::createVendrix(const SelvarineRestApi_4_0_0_connectionInfo &info,
                                                 const QString &apiVersion)
{
    return RemoteViewerFactory::getInstance()->createVendrix(info, apiVersion);
}

RemoteViewerFromScript *RemoteViewer::createFromScript(const QString &name, const QByteArray &data)
{
    return RemoteViewerFactory::getInstance()->createFromScript(name, data);
}

RemoteViewerWSP *RemoteViewer::createWSP()
{
    return RemoteViewerFactory::getInstance()->createWSP();
}

QString RemoteViewer::createTmpFile(const QString &templatePath, const QByteArray &data)
{
    // an empty template would put the file into the current folder under Qt's own name
    if (templatePath.isEmpty())
        return QString();
    // Auto-removal is on by default: every early return below deletes the unfinished file when
    // `file` goes out of scope.
    QTemporaryFile file(templatePath);
    if (!file.open())
        return QString();
    // A failed write gives -1, which the count check below catches as well, even for empty data.
    const qint64 written = file.write(data);
    // Closing flushes Qt's buffer, so an error that shows only then is still seen by the check
    // below.
    file.close();
    // A full disk ends the write short, and the file's size then matches the short count: only
    // the count against the data's length tells a truncated file from a whole one.
    if (written != data.size() || file.error() != QFileDevice::NoError || file.size() != written)
        return QString();
    file.setAutoRemove(false);
    return file.fileName();
}

QString RemoteViewer::tmpFileTemplate(const QString &ending) const
{
    // Qt answers "" for a TMPDIR that does not exist; the file would then land in "/"
    const QString folder = QDir::tempPath();
    if (folder.isEmpty())
        return QString();
    // With "/tmp", "viewer" and ".ini" this gives "/tmp/viewer-XXXXXX.ini".
    return folder + QDir::separator() + executableName + QStringLiteral("-XXXXXX") + ending;
}

void RemoteViewer::ensureServerIdExists()
{
    // An id once set is kept, so repeated calls leave the same key in place.
    if (!serverId.isEmpty())
        return;
    serverId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    LOG_ERROR("serverId is empty. generated %s\n", serverId.toUtf8().constData());
}

QList<RemoteViewer *> RemoteViewer::createFreeRDP(const SelvarineRestApi_4_0_0_connectionInfo &info,
                                                  const QString &apiVersion)
{
    return RemoteViewerFactory::getInstance()->createFreeRDP(info, apiVersion);
}

bool RemoteViewer::isOneLine(const QString &key, const QString &value)
{
    // A lone carriage return is refused too; an empty value passes.
    if (!value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')))
        return true;
    // the value itself stays out of the log: it may be anything the broker sent
    LOG_ERROR("The value of \"%s\" holds a line break; no connection file is written\n",
              qUtf8Printable(key));
    return false;
}

QStringList RemoteViewer::ownViewerOptions(const VersionNumber &viewerVersion)
{
    QStringList options;
    const QString language = Settings::getInstance()->getLanguage();
    // Version 1.9 itself qualifies; an older viewer gets no language option but can still get the
    // debug one.
    if (VersionNumber::compare(viewerVersion.normalized(), VersionNumber(1, 9).normalized()) >= 0
        && !language.isEmpty() && Localization::getInstance()->hasLocalization(language))
        options.append(QStringLiteral("--lang=%1").arg(language));
    if (ProcessLog::testLogLevel(ProcessLog::debugLogLevel))
        options.append(QStringLiteral("--debug"));
    return options;
}

QString getFQDN()
{
    // fromName() blocks the calling thread until the lookup ends.
    return QHostInfo::fromName(QHostInfo::localHostName()).hostName();
}
