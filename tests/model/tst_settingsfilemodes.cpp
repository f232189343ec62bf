#include "filemodes.h"
#include "settings.h"

#include "settingsfile.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

// The settings file keeps passwords: under umask 022 it is its owner's alone however it comes
// to be, as Qt writes it anew through a temporary file and a rename on every change.

class TestSettingsFileModes : public QObject
{
    Q_OBJECT

private slots:
    void startNarrowsAnOlderRunsFiles();
    void writes_data();
    void writes();
};

// The start-up's init() runs once a process: this is the only test that calls it.
void TestSettingsFileModes::startNarrowsAnOlderRunsFiles()
{
    SettingsFile file;
    QVERIFY(file.isValid());
    QVERIFY(file.write("[Global]\nLanguage=ru\n"));
    const QString folder = QFileInfo(file.path()).absolutePath();
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(file.path()).constData(), 0644), 0);

    const ScopedUmask restore(022);
    Settings::init();
    QCOMPARE(fileModeOf(folder), 0700);
    QCOMPARE(fileModeOf(file.path()), 0600);
    QCOMPARE(Settings::getInstance()->getLanguage(), QStringLiteral("ru"));
    Settings::getInstance()->setStyle(QStringLiteral("dark"));
    QCOMPARE(fileModeOf(file.path()), 0600);
    QCOMPARE(file.line(QStringLiteral("Global"), QStringLiteral("Style")),
             QStringLiteral("Style=dark"));
}

void TestSettingsFileModes::writes_data()
{
    // the file's folder was made at start; the file: "none", "0600" (made at start), "deleted"
    // while the client runs
    QTest::addColumn<QString>("before");
    QTest::newRow("first write") << "none";
    QTest::newRow("every later write") << "0600";
    QTest::newRow("file deleted while running") << "deleted";
}

void TestSettingsFileModes::writes()
{
    QFETCH(QString, before);

    SettingsFile file;
    QVERIFY(file.isValid());
    const QString folder = QFileInfo(file.path()).absolutePath();
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    if (before != QLatin1String("none")) {
        QVERIFY(file.write("[Global]\nLanguage=en\n"));
        QCOMPARE(::chmod(QFile::encodeName(file.path()).constData(), 0600), 0);
    }
    Settings *settings = Settings::getInstance();
    const ScopedUmask restore(022);
    if (before == QLatin1String("deleted")) {
        QCOMPARE(settings->getLanguage(), QStringLiteral("en"));
        QVERIFY(QFile::remove(file.path()));
    }

    settings->setStyle(QStringLiteral("light"));
    QCOMPARE(fileModeOf(file.path()), 0600);
    QVERIFY(settings->sync());
    QCOMPARE(fileModeOf(file.path()), 0600);
    QCOMPARE(file.line(QStringLiteral("Global"), QStringLiteral("Style")),
             QStringLiteral("Style=light"));
    // no temporary file of Qt's is left readable beside it
    const QStringList others =
        QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(others, QStringList{QFileInfo(file.path()).fileName()});
}

QTEST_GUILESS_MAIN(TestSettingsFileModes)
#include "tst_settingsfilemodes.moc"
