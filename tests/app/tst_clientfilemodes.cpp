#include "filemodes.h"
#include "networkimagescache.h"

#include "installedclient.h"
#include "testbroker.h"
#include "workplacesamples.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// What the client writes is the user's alone, whatever the umask (here the usual 022): the
// settings file, the logs and the cached pictures 0600, their folders 0700, and those that an
// older run left wider are narrowed at start. Other users of the machine must not read the kept
// passwords, the tickets in the log or which brokers the user works with.

namespace {

bool writeWithMode(const QString &path, const QByteArray &contents, int mode)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// Every folder and file below `root` (itself included) whose rights reach beyond its owner.
QStringList widerThanOwner(const QString &root)
{
    QStringList wider;
    if ((fileModeOf(root) & 077) != 0)
        wider << root;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if ((fileModeOf(path) & 077) != 0)
            wider << QStringLiteral("%1 %2").arg(path).arg(fileModeOf(path), 0, 8);
    }
    return wider;
}

QString md5(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

} // namespace

class TestClientFileModes : public QObject
{
    Q_OBJECT

private slots:
    void start_data();
    void start();
    void pictureCache();
};

void TestClientFileModes::start_data()
{
    QTest::addColumn<bool>("olderRun");
    QTest::newRow("first start") << false;
    QTest::newRow("files of an older run, 0755 and 0644") << true;
}

void TestClientFileModes::start()
{
    QFETCH(bool, olderRun);

    InstalledClient client;
    QVERIFY2(client.start(), qPrintable(client.errorString()));
    const QString folder = QFileInfo(client.settingsPath()).absolutePath();
    const QString logs = QFileInfo(client.logPath()).absolutePath();
    const QByteArray kept = "[Global]\nNotSecureWarning=false\nSecureStorage=false\n"
                            "[Servers]\nkept\\Url=broker.example\nkept\\Password=blowfish:00aa\n";
    if (olderRun) {
        QVERIFY(writeWithMode(client.settingsPath(), kept, 0644));
        QVERIFY(writeWithMode(client.logPath(), "older run\n", 0644));
        QVERIFY(writeWithMode(client.logPath() + ".1", "older still\n", 0644));
        for (const QString &made : {folder, logs})
            QCOMPARE(::chmod(QFile::encodeName(made).constData(), 0755), 0);
    }

    QProcess program;
    program.setProcessEnvironment(client.environment());
    {
        const ScopedUmask restore(022);
        program.start(InstalledClient::program(), QStringList());
    }
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    // the settings have been written once the versions are compared
    const bool started = QTest::qWaitFor(
        [&client, &program] {
            return client.log().contains("current version")
                   || program.state() == QProcess::NotRunning;
        },
        60000);
    program.terminate();
    if (!program.waitForFinished(20000)) {
        program.kill();
        program.waitForFinished(5000);
    }
    QVERIFY2(started, client.log().constData());

    QCOMPARE(fileModeOf(folder), 0700);
    QCOMPARE(fileModeOf(logs), 0700);
    QCOMPARE(fileModeOf(client.settingsPath()), 0600);
    QCOMPARE(fileModeOf(client.logPath()), 0600);
    QCOMPARE(fileModeOf(client.logPath() + ".1"), olderRun ? 0600 : -1);
    QCOMPARE(widerThanOwner(folder), QStringList());
    // Qt wrote the file anew (through a temporary file and a rename) and kept what it held
    QFile settings(client.settingsPath());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    const QByteArray text = settings.readAll();
    QVERIFY2(text.contains("Version="), text.constData());
    if (olderRun) {
        QVERIFY2(text.contains("blowfish:00aa"), text.constData());
        QVERIFY(client.log().startsWith("older run\n"));
    }
}

// The cache's folders and pictures: an older client's narrowed when the cache is first used, a
// new download made private.
void TestClientFileModes::pictureCache()
{
    QTemporaryDir cacheHome;
    QVERIFY(cacheHome.isValid());
    // the user's cache folder itself is not the client's
    QCOMPARE(::chmod(QFile::encodeName(cacheHome.path()).constData(), 0755), 0);
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("VELQA"));
    QCoreApplication::setApplicationName(QStringLiteral("Selvarine Client"));
    const QString own = cacheHome.filePath(QStringLiteral("VELQA"));
    const QString location = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QCOMPARE(location, own + QStringLiteral("/Selvarine Client"));

    const QUrl olderUrl(QStringLiteral("http://older.example/img/desk.png"));
    const QString olderHost = location + "/srvimg/" + md5(olderUrl.host());
    const QString olderFile = olderHost + "/" + md5(olderUrl.toString());
    QVERIFY(writeWithMode(olderFile, samplePng(Qt::blue, 8), 0644));
    for (const QString &folder : {own, location, location + "/srvimg", olderHost})
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);

    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    broker.addRoute("GET", "/img/new.png",
                    TestReply::withType(200, samplePng(Qt::red, 8), "image/png"));

    const ScopedUmask restore(022);
    NetworkImagesCache *cache = NetworkImagesCache::getInstance();
    QCOMPARE(cache->urlToFile(olderUrl), olderFile);
    QCOMPARE(widerThanOwner(own), QStringList());
    QCOMPARE(fileModeOf(olderFile), 0600);
    QCOMPARE(fileModeOf(cacheHome.path()), 0755);

    const QUrl url = broker.url(QStringLiteral("/img/new.png"));
    QSignalSpy finished(cache, &NetworkImagesCache::requestFinished);
    cache->request(url, QString());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    QVERIFY(finished.at(0).at(0).toBool());
    const QString file = cache->urlToFile(url);
    QCOMPARE(fileModeOf(file), 0600);
    QCOMPARE(fileModeOf(QFileInfo(file).absolutePath()), 0700);
    QCOMPARE(widerThanOwner(own), QStringList());
    QCOMPARE(fileModeOf(cacheHome.path()), 0755);
}

QTEST_MAIN(TestClientFileModes)
#include "tst_clientfilemodes.moc"
