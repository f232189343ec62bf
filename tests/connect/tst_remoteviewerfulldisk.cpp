#include "remoteviewer.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QtTest>

// A connection file on a full disk: the temporary folder is a 16 KiB tmpfs of the test's own
// mount namespace (tests/support/run-in-namespace.sh --tmpfs), so the disk really runs full.
class TestRemoteViewerFullDisk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void truncatedFileIsRefused_data();
    void truncatedFileIsRefused();

private:
    QString folder;
};

void TestRemoteViewerFullDisk::initTestCase()
{
    folder = qEnvironmentVariable("SLVN_FULL_DISK");
    QVERIFY2(qgetenv("SLVN_TEST_NAMESPACE") == "1" && !folder.isEmpty(),
             "this test must run through tests/support/run-in-namespace.sh with a 16 KiB tmpfs "
             "named by SLVN_FULL_DISK; it never fills a real disk");
    const QStorageInfo storage(folder);
    QVERIFY2(storage.rootPath() == folder && storage.fileSystemType() == "tmpfs"
                 && storage.bytesTotal() == 16 * 1024,
             qPrintable(QStringLiteral("%1 is no 16 KiB tmpfs").arg(folder)));
    qputenv("TMPDIR", QFile::encodeName(folder));
    QCOMPARE(QDir::tempPath(), folder);
}

void TestRemoteViewerFullDisk::init()
{
    const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : left)
        QVERIFY(QFile::remove(QDir(folder).filePath(name)));
}

void TestRemoteViewerFullDisk::truncatedFileIsRefused_data()
{
    QTest::addColumn<int>("filled");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("written");

    QTest::newRow("fits") << 0 << 8 * 1024 << true;
    // the write itself ends short, and the file's size then matches what was written
    QTest::newRow("64 KiB on 16 KiB") << 0 << 64 * 1024 << false;
    // the write fits the file's buffer: only closing it meets the full disk
    QTest::newRow("full when flushed") << 12 * 1024 << 8 * 1024 << false;
}

void TestRemoteViewerFullDisk::truncatedFileIsRefused()
{
    QFETCH(int, filled);
    QFETCH(int, size);
    QFETCH(bool, written);

    QStringList before;
    if (filled > 0) {
        QFile filler(QDir(folder).filePath(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        QCOMPARE(filler.write(QByteArray(filled, 'f')), qint64(filled));
        QVERIFY(filler.flush());
        filler.close();
        before << QStringLiteral("filler");
    }

    const QByteArray data(size, 'x');
    const QString path = RemoteViewer::createTmpFile(
        QDir::tempPath() + QStringLiteral("/Selvarine Viewer-XXXXXX.vv"), data);

    const QStringList after = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    if (written) {
        QVERIFY(!path.isEmpty());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), data);
        QCOMPARE(after.size(), before.size() + 1);
    } else {
        QCOMPARE(path, QString());
        // the partial file is gone
        QCOMPARE(after, before);
    }
}

QTEST_GUILESS_MAIN(TestRemoteViewerFullDisk)
#include "tst_remoteviewerfulldisk.moc"
