/*
 * Puts recording viewers in the place of the real ones. Constructing TestViewerFactory clears the
 * old records and installs it as the factory; its create methods hand out test viewers and note
 * their class names. Each viewer's prepare() goes through prepareTestViewer(), which takes a
 * snapshot of the fields, writes them to a temporary file and appends a record. The results are
 * kept in file-wide variables behind static methods, so they are shared by the whole process and
 * stay readable after the factory is gone, until clear() runs.
 */
#include "testviewers.h"

#include <QDir>
#include <QTemporaryFile>

namespace {

QStringList createdNames;
QList<TestViewerRecord> records;
bool failPrepare = false;
// Counted in the test viewers' destructors, so a test can tell whether the viewers it caused were
// released.
int destroyed = 0;

const QString Mask = QStringLiteral("*****");

// Replaces a secret wherever it occurs, also inside a longer value: with the PIN 12, "port=5912"
// becomes "port=59*****". An empty secret has nothing to hide and is skipped.
QByteArray masked(const QByteArray &data, const QStringList &secrets)
{
    QByteArray copy = data;
    for (const QString &secret : secrets) {
        if (!secret.isEmpty())
            copy.replace(secret.toUtf8(), Mask.toUtf8());
    }
    return copy;
}

// The common body of every test viewer's prepare(); `className` is the name the record carries.
// When it returns false, the viewer is unchanged and nothing is recorded.
bool prepareTestViewer(RemoteViewer *viewer, const char *className)
{
    // A second call succeeds without another file or record, even while failures are switched on.
    if (viewer->prepared)
        return true;
    if (failPrepare)
        return false;
    // Taken before the viewer is changed below, so the record holds what the connection filled in.
    const QVariantMap fields = TestViewerFactory::fieldsOf(viewer);
    QByteArray content;
    // One key=value line for each field, sorted by key because QVariantMap is ordered.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        content += it.key().toUtf8() + '=' + it.value().toString().toUtf8() + '\n';
    const QStringList secrets{viewer->password, viewer->pin};

    // QTemporaryFile replaces XXXXXX with characters of its own choice, so two viewers with the
    // same executable name get separate files.
    QTemporaryFile file(QDir::tempPath() + QDir::separator() + viewer->executableName
                        + QStringLiteral("-XXXXXX.test"));
    if (!file.open() || file.write(content) != content.size())
        return false;
    // From here on the file outlives this function, since tmpFilePath and the record refer to it.
    // On the failing return above it is still removed together with the object.
    file.setAutoRemove(false);
    file.close();

    viewer->tmpFilePath = file.fileName();
    viewer->fileData = content;
    viewer->logFileData = masked(content, secrets);
    viewer->arguments =
        QStringList{QDir::toNativeSeparators(viewer->tmpFilePath), QStringLiteral("--user"),
                    viewer->connectedUser, QStringLiteral("--password"), viewer->password};
    viewer->logArguments = viewer->arguments;
    // Whole arguments are compared here, not parts as in masked(): a user name equal to the
    // password is masked too, while an empty password stays an empty argument.
    for (QString &argument : viewer->logArguments) {
        if (!argument.isEmpty() && secrets.contains(argument))
            argument = Mask;
    }
    viewer->prepared = true;
    records.append(
        TestViewerRecord{QLatin1String(className), fields, viewer->tmpFilePath, viewer->arguments});
    return true;
}

// Fills a new viewer with the connection's data and notes its creation. Being a template, it
// returns the concrete type, which each create method can pass on as its own viewer class.
template <typename Viewer>
Viewer *withInfo(Viewer *viewer, const SelvarineRestApi_4_0_0_connectionInfo &info,
                 const QString &apiVersion, const char *className)
{
    viewer->connectionInfo = info;
    viewer->apiVersion = apiVersion;
    createdNames.append(QLatin1String(className));
    return viewer;
}

} // namespace

TestViewerSelvarineSPICE::~TestViewerSelvarineSPICE()
{
    ++destroyed;
}

bool TestViewerSelvarineSPICE::prepare()
{
    return prepareTestViewer(this, "TestViewerSelvarineSPICE");
}

TestViewerSelvarineRDP::~TestViewerSelvarineRDP()
{
    ++destroyed;
}

bool TestViewerSelvarineRDP::prepare()
{
    return prepareTestViewer(this, "TestViewerSelvarineRDP");
}

TestViewerVendrix::~TestViewerVendrix()
{
    ++destroyed;
}

bool TestViewerVendrix::prepare()
{
    return prepareTestViewer(this, "TestViewerVendrix");
}

TestViewerFromScript::~TestViewerFromScript()
{
    ++destroyed;
}

bool TestViewerFromScript::prepare()
{
    return prepareTestViewer(this, "TestViewerFromScript");
}

TestViewerWSP::~TestViewerWSP()
{
    ++destroyed;
}

bool TestViewerWSP::prepare()
{
    return prepareTestViewer(this, "TestViewerWSP");
}

TestViewerFactory::TestViewerFactory()
{
    // Cleared before the factory is installed, so that it starts without records or a requested
    // failure from an earlier test.
    clear();
    RemoteViewerFactory::setInstanceForTests(this);
}

TestViewerFactory::~TestViewerFactory()
{
    // The installed pointer must not outlast this object.
    RemoteViewerFactory::setInstanceForTests(nullptr);
}

RemoteViewerSelvarineSPICE *
TestViewerFactory::createSelvarineSPICE(const SelvarineRestApi_4_0_0_connectionInfo &info,
                                        const QString &apiVersion)
{
    return withInfo(new TestViewerSelvarineSPICE, info, apiVersion, "TestViewerSelvarineSPICE");
}

RemoteViewerSelvarineRDP *
TestViewerFactory::createSelvarineRDP(const SelvarineRestApi_4_0_0_connectionInfo &info,
                                      const QString &apiVersion)
{
    return withInfo(new TestViewerSelvarineRDP, info, apiVersion, "TestViewerSelvarineRDP");
}

RemoteViewerVendrix *
TestViewerFactory::createVendrix(const SelvarineRestApi_4_0_0_connectionInfo &info,
                                 const QString &apiVersion)
{
    return withInfo(new TestViewerVendrix, info, apiVersion, "TestViewerVendrix");
}

RemoteViewerFromScript *TestViewerFactory::createFromScript(const QString &name,
                                                            const QByteArray &data)
{
    // This viewer gets no connection information, only a program name and the script's bytes. The
    // bytes are not among the recorded fields, and prepare() replaces them in fileData with its
    // own content.
    auto *viewer = new TestViewerFromScript;
    viewer->executableName = name;
    viewer->fileData = data;
    createdNames.append(QStringLiteral("TestViewerFromScript"));
    return viewer;
}

RemoteViewerWSP *TestViewerFactory::createWSP()
{
    createdNames.append(QStringLiteral("TestViewerWSP"));
    return new TestViewerWSP;
}

QStringList TestViewerFactory::created()
{
    return createdNames;
}

QList<TestViewerRecord> TestViewerFactory::prepared()
{
    return records;
}

// Holds for each viewer not yet prepared until it is switched off here or by clear(), not just for
// one call.
void TestViewerFactory::setFailPrepare(bool fail)
{
    failPrepare = fail;
}

int TestViewerFactory::destroyedCount()
{
    return destroyed;
}

// A viewer that is still alive at this point is counted in the new tally when it is destroyed.
void TestViewerFactory::clear()
{
    destroyed = 0;
    createdNames.clear();
    records.clear();
    failPrepare = false;
}

// Collects the common fields first, then those of the derived classes, which it finds by a cast
// because the caller may hold only a base pointer. Values are left unmasked, the password and PIN
// included, so that tests can compare them exactly.
QVariantMap TestViewerFactory::fieldsOf(const RemoteViewer *viewer)
{
    QVariantMap fields{
        {QStringLiteral("apiVersion"), viewer->apiVersion},
        {QStringLiteral("gusid"), viewer->gusid},
        {QStringLiteral("ursi"), viewer->ursi},
        {QStringLiteral("serverId"), viewer->serverId},
        {QStringLiteral("serverUrl"), viewer->serverUrl},
        {QStringLiteral("workplaceId"), viewer->workplaceId},
        {QStringLiteral("workplaceName"), viewer->workplaceName},
        {QStringLiteral("connectedUser"), viewer->connectedUser},
        {QStringLiteral("password"), viewer->password},
        {QStringLiteral("transportId"), viewer->transportId},
        {QStringLiteral("transportName"), viewer->transportName},
        {QStringLiteral("smartcardName"), viewer->smartcardName},
        {QStringLiteral("pin"), viewer->pin},
        {QStringLiteral("smartcardDriverPath"), viewer->smartcardDriverPath},
        {QStringLiteral("supportUrl"), viewer->supportUrl},
        {QStringLiteral("kerberosAuth"), viewer->kerberosAuth},
        {QStringLiteral("serverName"), viewer->serverName},
        {QStringLiteral("reconnectionAttempts"), viewer->reconnectionAttempts},
        {QStringLiteral("ssaCookie"), viewer->ssaCookie},
        {QStringLiteral("executableName"), viewer->executableName},
        {QStringLiteral("executablePath"), viewer->executablePath},
        {QStringLiteral("versionText"), viewer->versionText},
    };
    // Any other viewer has no "connectionInfo." keys at all, rather than empty ones.
    if (auto *infoViewer = dynamic_cast<const RemoteViewerConnectionInfo *>(viewer)) {
        const SelvarineRestApi_4_0_0_connectionInfo &info = infoViewer->connectionInfo;
        fields.insert(QStringLiteral("connectionInfo.host"), info.host);
        fields.insert(QStringLiteral("connectionInfo.port"), info.port);
        fields.insert(QStringLiteral("connectionInfo.proxy"), info.proxy);
        fields.insert(QStringLiteral("connectionInfo.transport"), info.transport);
        fields.insert(QStringLiteral("connectionInfo.ticket"), info.ticket);
        fields.insert(QStringLiteral("connectionInfo.reconnectToken"), info.reconnectToken);
    }
    if (auto *wsp = dynamic_cast<const RemoteViewerWSP *>(viewer)) {
        fields.insert(QStringLiteral("proxy"), wsp->proxy);
        fields.insert(QStringLiteral("listenHost"), wsp->listenHost);
        // Stored as an int, so a test can compare the value with a plain number.
        fields.insert(QStringLiteral("port"), int(wsp->port));
    }
    return fields;
}
