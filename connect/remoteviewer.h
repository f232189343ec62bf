#ifndef REMOTEVIEWER_H
#define REMOTEVIEWER_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class RemoteViewerFromScript;
class RemoteViewerSelvarineRDP;
class RemoteViewerSelvarineSPICE;
class RemoteViewerVendrix;
class RemoteViewerWSP;
class SelvarineRestApi_4_0_0_connectionInfo;
class TranslatableText;
class VersionNumber;

// A viewer program that shows one workplace: what the connection task fills in, what the search
// for its executable found, and what prepare() builds to start it. The real content of its file
// and arguments exists next to a copy with the secrets masked; only the copies reach the log.
// The creators go through the replaceable RemoteViewerFactory; the caller owns what they return.
class RemoteViewer
{
public:
    RemoteViewer();
    virtual ~RemoteViewer();

    // The version read from the start of `versionText`; empty when it begins with no digit.
    virtual VersionNumber getViewerVersionNumber() const;
    virtual TranslatableText getViewerName() const;
    // Writes the file and fills the argument lists once; false on failure.
    virtual bool prepare() = 0;

    static RemoteViewerSelvarineSPICE *
    createSelvarineSPICE(const SelvarineRestApi_4_0_0_connectionInfo &info,
                         const QString &apiVersion);
    static RemoteViewerSelvarineRDP *
    createSelvarineRDP(const SelvarineRestApi_4_0_0_connectionInfo &info,
                       const QString &apiVersion);
    static RemoteViewerVendrix *createVendrix(const SelvarineRestApi_4_0_0_connectionInfo &info,
                                              const QString &apiVersion);
    static RemoteViewerFromScript *createFromScript(const QString &name, const QByteArray &data);
    static RemoteViewerWSP *createWSP();
    // The FreeRDP candidates, each with its own copy of `info`.
    static QList<RemoteViewer *> createFreeRDP(const SelvarineRestApi_4_0_0_connectionInfo &info,
                                               const QString &apiVersion);

    // Writes `data` into a new file made from `templatePath` (its "XXXXXX" becomes a unique
    // part), readable by the owner alone, and returns its path; "" when the file could not be
    // written completely, and then no file is left behind. Nothing removes the file later: the
    // viewer program reads it after the client has forgotten the viewer.
    static QString createTmpFile(const QString &templatePath, const QByteArray &data);
    // The template of this viewer's connection file: the temporary folder, the executable name,
    // "-XXXXXX" and `ending`. Empty when there is no temporary folder (a TMPDIR that does not
    // exist), and createTmpFile() then fails rather than write elsewhere.
    QString tmpFileTemplate(const QString &ending) const;

    // A connection file keeps one value to a line, so a value that holds a line break would add
    // lines of the sender's choosing (or break the one it is on). False for such a value, with an
    // error line that names `key`; the caller then writes no file.
    static bool isOneLine(const QString &key, const QString &value);

    // The enciphered secrets need a key; a server entry without an id gets a fresh one.
    void ensureServerIdExists();

    // What the own viewer program gets after its URL or file, in both of its modes: "--lang=<l>"
    // from version 1.9 when the chosen language is a registered one, then "--debug" when the
    // client logs at debug level.
    static QStringList ownViewerOptions(const VersionNumber &viewerVersion);

    QString apiVersion;
    QString gusid;
    QString ursi;
    QString serverId;
    QString serverUrl;
    QString workplaceId;
    QString workplaceName;
    QString connectedUser;
    QString password;
    QString transportId;
    QString transportName;
    QString smartcardName;
    QString pin;
    QString smartcardDriverPath;
    QString supportUrl;
    bool kerberosAuth = false;
    // The host of the connection information as first received; a local proxy later replaces
    // the host in the viewer's copy, never here.
    QString serverName;
    int reconnectionAttempts;
    QString ssaCookie;
    QString executableName;
    QString executablePath;
    QString versionText;
    // the words after the first line of the version output (ExecutableFinder::Info)
    QStringList versionAnnouncements;
    bool queryVersion = false;
    QStringList versionArguments;
    QStringList arguments;
    QStringList logArguments;
    QStringList unencryptedLogArguments;
    QString tmpFilePath;
    QByteArray fileData;
    QByteArray logFileData;
    QByteArray unencryptedLogFileData;
    bool prepared = false;

private:
    Q_DISABLE_COPY(RemoteViewer)
};

// The local host's fully qualified name as the resolver gives it.
QString getFQDN();

#endif // REMOTEVIEWER_H
