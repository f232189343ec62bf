/*
 * Exercises what the viewers have in common, mostly through a RemoteViewerSelvarineRDP whose
 * public fields a test sets before it calls one method. The temporary-file tests depend on TMPDIR,
 * which initTestCase() points at a private folder, so a test that changes it has to put it back.
 * The sound tests call a free function and compare its value, its log lines and the settings file
 * it read.
 */
#include "logcapture.h"
#include "remoteviewerselvarinerdp.h"
#include "selvarinerestapi_4_3_0_policies.h"
#include "settingsfile.h"
#include "translatabletext.h"
#include "versionnumber.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// What every viewer shares: the connection file it leaves for its program, the server id its
// secrets are keyed with, the policy questions, the version it reads, and the sound setting of
// the RDP viewers.
class TestRemoteViewer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void createTmpFile();
    void createTmpFileInMissingFolder();
    void ensureServerIdExists();
    void isPolicySupported_data();
    void isPolicySupported();
    void findPolicy();
    void viewerVersionNumber_data();
    void viewerVersionNumber();
    void viewerName();
    void rdpSoundFromSettings_data();
    void rdpSoundFromSettings();

private:
    // Receives the files that createTmpFile() leaves behind; QTemporaryDir deletes the folder with
    // its contents when the test object goes away.
    QTemporaryDir tmp;
};

using Policy = SelvarineRestApi_4_3_0_policies;

namespace {

// A policy carries its type as the API's name and not as the enum number, hence the getTypeName()
// call.
Policy policy(Policy::Type type, const QString &value)
{
    Policy p;
    p.type = Policy::getTypeName(type);
    p.value = value;
    return p;
}

} // namespace

void TestRemoteViewer::initTestCase()
{
    QVERIFY(tmp.isValid());
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    // Confirms that Qt follows the changed variable; otherwise the tests below would write into
    // the machine's real temporary folder.
    QCOMPARE(QDir::tempPath(), tmp.path());
}

// Covers the name, the content and the access rights of the file. The rights are compared with the
// Owner and the User flags together, because Qt reports the current user's access separately from
// the owner's.
void TestRemoteViewer::createTmpFile()
{
    RemoteViewerSelvarineRDP viewer;
    // The explicit length carries the data past the NUL, where a plain C string would end, so the
    // test notices a write that stops there.
    const QByteArray data("full address:s:10.0.0.5\npassword 51:b:secret\n\0tail", 49);
    QCOMPARE(viewer.tmpFileTemplate(QStringLiteral(".vv")),
             tmp.path() + QStringLiteral("/Selvarine Viewer-XXXXXX.vv"));
    // The six X are the placeholder that is replaced by a unique part. The pattern below escapes
    // the folder's path, as it may contain characters with a meaning in regular expressions.
    const QString path =
        RemoteViewer::createTmpFile(viewer.tmpFileTemplate(QStringLiteral(".vv")), data);

    QVERIFY(!path.isEmpty());
    QVERIFY2(QRegularExpression(QStringLiteral("^%1/Selvarine Viewer-[A-Za-z0-9]{6}\\.vv$")
                                    .arg(QRegularExpression::escape(tmp.path())))
                 .match(path)
                 .hasMatch(),
             qPrintable(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), data);
    // the file carries secrets: the owner alone may read it
    QCOMPARE(QFileInfo(path).permissions() & 0x7777,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    // nothing removes the file: the program reads it after the client forgot the viewer
    const QString second = RemoteViewer::createTmpFile(
        QDir::tempPath() + QStringLiteral("/Selvarine Viewer-XXXXXX.vv"), QByteArray());
    // Empty data still makes a file: an empty path means failure, not that there was nothing to
    // write.
    QVERIFY(!second.isEmpty());
    QVERIFY(second != path);
    QVERIFY(QFile::exists(path));
    QCOMPARE(QFileInfo(second).size(), 0);
}

// With a temporary folder that does not exist, the template must come back empty, and
// createTmpFile() must answer that with an empty path instead of choosing a place itself.
void TestRemoteViewer::createTmpFileInMissingFolder()
{
    RemoteViewerSelvarineRDP viewer;
    // The template starts with the executable name, so a distinct name makes a stray file in "/"
    // recognizable.
    viewer.executableName = QStringLiteral("vdi-proxy");
    const QString missing = tmp.filePath(QStringLiteral("missing"));
    qputenv("TMPDIR", QFile::encodeName(missing));
    // Qt then names no temporary folder at all: the file must not land in "/" instead
    const QString fileTemplate = viewer.tmpFileTemplate(QStringLiteral(".ini"));
    const QString path = RemoteViewer::createTmpFile(fileTemplate, QByteArray("[proxy]\n"));
    // Restored before the first check, since a failing QCOMPARE returns at once and would leave
    // the later tests with the missing folder.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));

    QCOMPARE(fileTemplate, QString());
    QCOMPARE(path, QString());
    // The folder must not be created on the quiet either.
    QVERIFY(!QFileInfo::exists(missing));
    QVERIFY(QDir(QStringLiteral("/")).entryList({QStringLiteral("vdi-proxy-*")}).isEmpty());
    // Looks in the working folder as well, for a file under Qt's default temporary name.
    QVERIFY(QDir::current().entryList({QStringLiteral("qt_temp.*")}).isEmpty());
}

// An empty id is replaced by a random lower-case UUID without braces and logged as an error. The
// id keys the viewer's secrets, so once set it must not change on a second call.
void TestRemoteViewer::ensureServerIdExists()
{
    LogCapture log;
    QVERIFY(log.isValid());

    RemoteViewerSelvarineRDP viewer;
    viewer.ensureServerIdExists();
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                 .match(viewer.serverId)
                 .hasMatch(),
             qPrintable(viewer.serverId));
    const QString generated = viewer.serverId;
    QCOMPARE(log.linesAtLevel(QStringLiteral("ERROR")),
             QStringList{QStringLiteral("serverId is empty. generated ") + generated});

    // a set id stays, and nothing more is logged
    const QByteArray before = log.contents();
    viewer.ensureServerIdExists();
    QCOMPARE(viewer.serverId, generated);
    // A second viewer with an id of its own covers the case where the id was given rather than
    // generated.
    RemoteViewerSelvarineRDP other;
    other.serverId = QStringLiteral("3f2a9c1e-0b7d-4c55-9e21-6a1d2b3c4d5e");
    other.ensureServerIdExists();
    QCOMPARE(other.serverId, QStringLiteral("3f2a9c1e-0b7d-4c55-9e21-6a1d2b3c4d5e"));
    // Comparing the whole log shows that neither of the last two calls wrote anything.
    QCOMPARE(log.contents(), before);
}

// A policy listed by the connection is supported whatever the API version; otherwise the version
// decides. MultipleMonitorsPolicy unlisted is therefore false for 4.2 and true for 5.1, and a
// policy can also drop out again in a later version.
void TestRemoteViewer::isPolicySupported_data()
{
    QTest::addColumn<QString>("apiVersion");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<bool>("expected");

    QTest::newRow("listed, unknown to API 4.2")
        << "4.2" << int(Policy::MultipleMonitorsPolicy) << true << true;
    QTest::newRow("not listed, unknown to API 4.2")
        << "4.2" << int(Policy::MultipleMonitorsPolicy) << false << false;
    QTest::newRow("not listed, known to API 5.1")
        << "5.1" << int(Policy::MultipleMonitorsPolicy) << false << true;
    QTest::newRow("not listed, no longer known to API 5.1")
        << "5.1" << int(Policy::DenyWallpaperShowPolicy) << false << false;
    // Without a version nothing can be looked up, so an unlisted policy counts as unsupported.
    QTest::newRow("not listed, no API version")
        << "" << int(Policy::ClipboardEnabledPolicy) << false << false;
}

void TestRemoteViewer::isPolicySupported()
{
    QFETCH(QString, apiVersion);
    QFETCH(int, type);
    QFETCH(bool, listed);
    QFETCH(bool, expected);

    RemoteViewerSelvarineRDP viewer;
    viewer.apiVersion = apiVersion;
    // An unrelated policy is present in all rows, so "not listed" means that this type is absent
    // and not merely that the list is empty.
    viewer.connectionInfo.policies << policy(Policy::FullScreenPolicy, QStringLiteral("0"));
    if (listed)
        viewer.connectionInfo.policies << policy(Policy::Type(type), QStringLiteral("1"));
    QCOMPARE(viewer.isPolicySupported(Policy::Type(type)), expected);
}

// A listed value comes back untouched, with its blanks and capitals, so tidying it up is left to
// the caller. For a policy that is not listed the default is returned, and only `found` tells the
// two cases apart.
void TestRemoteViewer::findPolicy()
{
    RemoteViewerSelvarineRDP viewer;
    viewer.apiVersion = QStringLiteral("6.1");
    viewer.connectionInfo.policies << policy(Policy::ColorDepthPolicy, QStringLiteral(" 24BIT "));

    bool found = false;
    QCOMPARE(viewer.findPolicy(Policy::ColorDepthPolicy, &found), QStringLiteral(" 24BIT "));
    QVERIFY(found);
    // `found` is still true from the call before, so this also checks that it is set back to
    // false.
    QCOMPARE(viewer.findPolicy(Policy::NetworkTypePolicy, &found), QStringLiteral("auto"));
    QVERIFY(!found);
    // The second argument may be left out when the caller does not care where the value came from.
    QCOMPARE(viewer.findPolicy(Policy::ClientCameraAllowedResolutionsPolicy),
             QStringLiteral("320-2560x240-1440"));
}

// The number has to open the text, apart from leading blanks, and ends where the digits and dots
// do. It is not searched for further on, so "Version 7.0" gives an empty version.
void TestRemoteViewer::viewerVersionNumber_data()
{
    QTest::addColumn<QString>("versionText");
    QTest::addColumn<QString>("expected");

    QTest::newRow("with a suffix") << "7.0.1 beta (build 5)"
                                   << "7.0.1";
    QTest::newRow("leading blanks") << "  6.1.2"
                                    << "6.1.2";
    QTest::newRow("two segments") << "1.10"
                                  << "1.10";
    QTest::newRow("begins with a word") << "Version 7.0"
                                        << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestRemoteViewer::viewerVersionNumber()
{
    QFETCH(QString, versionText);
    QFETCH(QString, expected);

    RemoteViewerSelvarineRDP viewer;
    viewer.versionText = versionText;
    const VersionNumber version = viewer.getViewerVersionNumber().normalized();
    QCOMPARE(version.toString(), expected);
    // an empty version passes no threshold
    const VersionNumber lowest = VersionNumber::fromString(QStringLiteral("1.8")).normalized();
    // All the non-empty rows lie above 1.8. "1.10" is the telling one: segments compare as
    // numbers, 10 against 8, whereas a comparison as text would put it below.
    QCOMPARE(VersionNumber::compare(version, lowest) >= 0, !expected.isEmpty());
}

// Pins the defaults of a freshly made viewer. The version query needs its arguments as well as the
// flag, so both are checked.
void TestRemoteViewer::viewerName()
{
    RemoteViewerSelvarineRDP viewer;
    QCOMPARE(viewer.executableName, QStringLiteral("Selvarine Viewer"));
    QCOMPARE(viewer.getViewerName().tr(), QStringLiteral("Selvarine Viewer"));
    QVERIFY(viewer.queryVersion);
    QCOMPARE(viewer.versionArguments, QStringList{QStringLiteral("--version")});
    QCOMPARE(viewer.reconnectionAttempts, 5);
}

// `zolt` selects the key, RDPSoundZOLT or RDPSound, and `defaultValue` is what the caller would
// use without a setting. A key that is present is logged as information; a warning follows only
// when its value differs from the default.
void TestRemoteViewer::rdpSoundFromSettings_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("defaultValue");
    QTest::addColumn<bool>("zolt");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("information");
    QTest::addColumn<QStringList>("warnings");

    QTest::newRow("no key") << QByteArray("[Global]\nLanguage=en\n") << "sys:alsa" << false
                            << "sys:alsa" << QStringList() << QStringList();
    // There is no fallback from one key to the other: with `zolt` set, a plain RDPSound is ignored
    // without a log line.
    QTest::newRow("only the other key")
        << QByteArray("[Global]\nRDPSound=sys:pulse\n") << "sys:alsa" << true << "sys:alsa"
        << QStringList() << QStringList();
    // A key with nothing behind it is a setting too and replaces the default with an empty text;
    // only a missing key keeps the default.
    QTest::newRow("empty value counts") << QByteArray("[Global]\nRDPSound=\n") << "sys:alsa"
                                        << false << "" << QStringList{"RDP sound from settings []"}
                                        << QStringList{"RDP sound changed from [sys:alsa] to []"};
    QTest::newRow("same as the default")
        << QByteArray("[Global]\nRDPSound=sys:alsa\n") << "sys:alsa" << false << "sys:alsa"
        << QStringList{"RDP sound from settings [sys:alsa]"} << QStringList();
    // The quotes keep the blanks as part of the value, and they must be gone from the result and
    // from both log lines. The plain key holds another value, to show that it is not the one read.
    QTest::newRow("ZOLT, trimmed")
        << QByteArray("[Global]\nRDPSound=sys:oss\nRDPSoundZOLT=\" pulse \"\n") << "" << true
        << "pulse" << QStringList{"RDP ZOLT sound from settings [pulse]"}
        << QStringList{"RDP ZOLT sound changed from [] to [pulse]"};
}

void TestRemoteViewer::rdpSoundFromSettings()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, defaultValue);
    QFETCH(bool, zolt);
    QFETCH(QString, expected);
    QFETCH(QStringList, information);
    QFETCH(QStringList, warnings);

    SettingsFile settings;
    QVERIFY(settings.isValid());
    QVERIFY(settings.write(file));
    LogCapture log;
    QVERIFY(log.isValid());

    // The leading :: is needed because inside this method the plain name means the test slot
    // itself, which takes no arguments.
    const QString value = ::rdpSoundFromSettings(defaultValue, zolt);
    QCOMPARE(value, expected);
    // The complete list of lines at a level is compared, so an unexpected extra line fails the row
    // as well.
    QCOMPARE(log.linesAtLevel(QStringLiteral("INFO")), information);
    QCOMPARE(log.linesAtLevel(QStringLiteral("WARNING")), warnings);
    // the file is read, never written
    QCOMPARE(settings.read(), file);
}

// Runs the tests with a QCoreApplication only, so they need no display.
QTEST_GUILESS_MAIN(TestRemoteViewer)
#include "tst_remoteviewer.moc"
