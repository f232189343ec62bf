#include "filegolden.h"
#include "logcapture.h"
#include "remoteviewerfromscript.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestRemoteViewerFromScript : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void masking_data();
    void masking();
    void secondPrepareChangesNothing();
    void unwritableFolder();

private:
    QTemporaryDir tmp;
};

void TestRemoteViewerFromScript::initTestCase()
{
    QVERIFY(tmp.isValid());
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    qputenv("LC_ALL", "C.UTF-8");
}

void TestRemoteViewerFromScript::init()
{
    for (const QString &name : QDir(tmp.path()).entryList(QDir::Files))
        QFile::remove(tmp.filePath(name));
}

void TestRemoteViewerFromScript::masking_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("logCopy");
    QTest::newRow("password") << QByteArray("password=abc") << QByteArray("password=*****");
    QTest::newRow("a key that ends in password")
        << QByteArray("credentials-password=def") << QByteArray("credentials-password=*****");
    QTest::newRow("capital P") << QByteArray("Password=ghi") << QByteArray("Password=*****");
    QTest::newRow("empty value") << QByteArray("password=") << QByteArray("password=");
    QTest::newRow("two on one line")
        << QByteArray("x=1 password=a password=b") << QByteArray("x=1 password=*****");
    QTest::newRow("lines ending in CR LF")
        << QByteArray("[virt-viewer]\r\nhost=10.0.0.9\r\npassword=abc\r\nPassword=ghi\r\n"
                      "credentials-password=def\r\npassword=\r\ntitle=B\xc3\xbcro\r\n")
        << QByteArray("[virt-viewer]\r\nhost=10.0.0.9\r\npassword=*****\nPassword=*****\n"
                      "credentials-password=*****\npassword=\r\ntitle=B\xc3\xbcro\r\n");
    // every credential the viewers' files carry, and the user information of their URLs
    QTest::newRow("proxy, oVirt's token and session")
        << QByteArray("[virt-viewer]\nproxy=http://user:SECRET@host:3128\n[ovirt]\n"
                      "sso-token=tk\njsessionid=js\nhost=engine\n")
        << QByteArray("[virt-viewer]\nproxy=http://*****@host:3128\n[ovirt]\n"
                      "sso-token=*****\njsessionid=*****\nhost=engine\n");
    QTest::newRow("non-ASCII") << QByteArray("title=B\xc3\xbcro 7\npassword=p\xc3\xa4ss\n")
                               << QByteArray("title=B\xc3\xbcro 7\npassword=*****\n");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestRemoteViewerFromScript::masking()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, logCopy);
    LogCapture log;
    QVERIFY(log.isValid());

    std::unique_ptr<RemoteViewerFromScript> viewer(
        RemoteViewer::createFromScript(QStringLiteral("fake-rv"), content));
    QVERIFY(viewer->prepare());
    QVERIFY(viewer->prepared);
    QCOMPARE(viewer->fileData, content);
    QCOMPARE(viewer->logFileData, logCopy);
    QCOMPARE(viewer->arguments, QStringList{QDir::toNativeSeparators(viewer->tmpFilePath)});
    QCOMPARE(viewer->logArguments, viewer->arguments);
    const QString problem = FileGolden::checkTmpFile(viewer->tmpFilePath, QStringLiteral("fake-rv"),
                                                     QStringLiteral(".vv"), content);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // the file outlives the viewer: the program reads it later
    const QString path = viewer->tmpFilePath;
    viewer.reset();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
}

void TestRemoteViewerFromScript::secondPrepareChangesNothing()
{
    std::unique_ptr<RemoteViewerFromScript> viewer(
        RemoteViewer::createFromScript(QStringLiteral("fake-rv"), "password=abc\n"));
    QVERIFY(viewer->prepare());
    const QString path = viewer->tmpFilePath;
    const QByteArray logCopy = viewer->logFileData;
    QVERIFY(viewer->prepare());
    QCOMPARE(viewer->tmpFilePath, path);
    QCOMPARE(viewer->logFileData, logCopy);
    QCOMPARE(viewer->arguments.size(), 1);
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files).size(), 1);
}

void TestRemoteViewerFromScript::unwritableFolder()
{
    qputenv("TMPDIR", QFile::encodeName(tmp.filePath(QStringLiteral("missing/folder"))));
    std::unique_ptr<RemoteViewerFromScript> viewer(
        RemoteViewer::createFromScript(QStringLiteral("fake-rv"), "password=abc\n"));
    const bool prepared = viewer->prepare();
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    QVERIFY(!prepared);
    QVERIFY(!viewer->prepared);
    QVERIFY(viewer->arguments.isEmpty());
}

QTEST_GUILESS_MAIN(TestRemoteViewerFromScript)
#include "tst_remoteviewerfromscript.moc"
