/*
 * Checks the modes that PrivateFiles::makeFolder and makeFile leave behind, for paths that are
 * missing, too open, linked or owned by someone else. Each row describes in words what stands at a
 * path; prepare turns the words into real files, folders and links, and the call under test then
 * runs under the row's umask. Afterwards the modes, the result and, for files, the contents are
 * compared with the row. Rows with another user's files are skipped unless the test runs as root.
 */
#include "filemodes.h"
#include "privatefiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

// The files and folders that are the user's alone, made and narrowed in a folder of the test's
// own under the umask of each row. "Another user" is uid 65534, whose files only root can make.

namespace {

const uid_t OtherUser = 65534;

// What stands at a path before the call: "" nothing, "folder 0755", "file 0644", "link" (to a
// folder or file of mode 0755 elsewhere), "other folder 0755", "other file 0644" (uid 65534's).
bool prepare(const QString &path, const QString &what, const QString &elsewhere)
{
    // Nothing to make counts as success, so callers can pass each row's text without a check of
    // their own.
    if (what.isEmpty())
        return true;
    const QStringList words = what.split(QLatin1Char(' '));
    const QByteArray name = QFile::encodeName(path);
    const bool folder = words.contains(QLatin1String("folder"));
    if (words.first() == QLatin1String("link")) {
        // The chmod sets 0755 exactly, whatever the umask of the test's own process, so a later
        // change to the link's target can be seen.
        if (!QDir().mkpath(elsewhere) || ::chmod(QFile::encodeName(elsewhere), 0755) != 0)
            return false;
        return ::symlink(QFile::encodeName(elsewhere).constData(), name.constData()) == 0;
    }
    // The last word is read as octal, so "folder 03775" also carries the setgid and sticky bits.
    const mode_t mode = mode_t(words.last().toUInt(nullptr, 8));
    if (folder) {
        if (!QDir().mkpath(path))
            return false;
    } else {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("kept") != 4)
            return false;
    }
    // A mode given at creation would be cut by the umask; chmod is not, so the row's mode is what
    // really stands there.
    if (::chmod(name.constData(), mode) != 0)
        return false;
    // The owner changes last, after the contents and the mode are in place.
    if (words.first() == QLatin1String("other"))
        return ::chown(name.constData(), OtherUser, OtherUser) == 0;
    return true;
}

// Also serves as the predicate for std::any_of over a row's three paths.
bool needsRoot(const QString &what)
{
    return what.startsWith(QLatin1String("other"));
}

} // namespace

class TestPrivateFiles : public QObject
{
    Q_OBJECT

private slots:
    void makeFolder_data();
    void makeFolder();
    void makeFile_data();
    void makeFile();
};

void TestPrivateFiles::makeFolder_data()
{
    QTest::addColumn<int>("mask");
    // what stands at "a", "a/b" and "a/b/c" before; makeFolder("a/b/c", "a/b")
    QTest::addColumn<QStringList>("before");
    // Modes of the three paths in the same order, after the call; -1 stands for a path at which
    // nothing exists.
    QTest::addColumn<QList<int>>("expected");
    QTest::addColumn<bool>("result");

    const QList<int> fresh{0700, 0700, 0700};
    QTest::newRow("all missing, umask 022") << 022 << QStringList{"", "", ""} << fresh << true;
    // With umask 0 nothing is taken away, so 0700 must come from the call itself.
    QTest::newRow("all missing, umask 0") << 0 << QStringList{"", "", ""} << fresh << true;
    // a umask that would leave the owner unable to write in them
    QTest::newRow("all missing, umask 0277") << 0277 << QStringList{"", "", ""} << fresh << true;
    QTest::newRow("an older run's 0755 are narrowed from the own folder down")
        << 022 << QStringList{"folder 0755", "folder 0755", "folder 0755"}
        << QList<int>{0755, 0700, 0700} << true;
    // 03775 becomes 03700: the six bits of group and others go, the setgid and sticky bits stay.
    // "a" lies above the own folder and keeps 0755.
    QTest::newRow("special bits stay, group and others go")
        << 022 << QStringList{"folder 0755", "folder 03775", "folder 0750"}
        << QList<int>{0755, 03700, 0700} << true;
    QTest::newRow("the missing part is made under an existing one")
        << 022 << QStringList{"folder 0751", "", ""} << QList<int>{0751, 0700, 0700} << true;
    // 0777 is the mode of the link itself, not of the folder it points at, which is compared
    // separately at the end of the test.
    QTest::newRow("a link at the folder is not followed")
        << 022 << QStringList{"folder 0755", "folder 0755", "link"} << QList<int>{0755, 0700, 0777}
        << true;
    // The result is still true: folders of another user are no failure, they are just not
    // narrowed.
    QTest::newRow("another user's folders stay as they are")
        << 022 << QStringList{"folder 0755", "other folder 0755", "other folder 0775"}
        << QList<int>{0755, 0755, 0775} << true;
    QTest::newRow("a file in the way") << 022 << QStringList{"folder 0755", "file 0644", ""}
                                       << QList<int>{0755, 0644, -1} << false;
}

void TestPrivateFiles::makeFolder()
{
    QFETCH(int, mask);
    QFETCH(QStringList, before);
    QFETCH(QList<int>, expected);
    QFETCH(bool, result);

    // Has to come before prepare, whose chown fails without root and would turn the skip into a
    // failure.
    if (::geteuid() != 0 && std::any_of(before.cbegin(), before.cend(), needsRoot))
        QSKIP("another user's folder (uid 65534) can only be made by root");
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QStringList paths{root.filePath("a"), root.filePath("a/b"), root.filePath("a/b/c")};
    // From the outermost path inwards, so that each parent already stands when its child is made.
    for (int i = 0; i < paths.size(); ++i)
        QVERIFY(prepare(paths.at(i), before.at(i), root.filePath("elsewhere")));

    bool made = false;
    {
        // The umask belongs to the whole process. The block confines it to the one call, so the
        // preparation before and the checks after run without it.
        const ScopedUmask restore{mode_t(mask)};
        made = PrivateFiles::makeFolder(paths.last(), paths.at(1));
    }
    QCOMPARE(made, result);
    QList<int> modes;
    for (const QString &path : paths)
        modes << fileModeOf(path);
    QCOMPARE(modes, expected);
    // what a link points at is never changed
    if (before.last() == QLatin1String("link"))
        QCOMPARE(fileModeOf(root.filePath("elsewhere")), 0755);
}

void TestPrivateFiles::makeFile_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("result");

    QTest::newRow("missing, umask 022") << 022 << QString() << 0600 << QByteArray() << true;
    QTest::newRow("missing, umask 0") << 0 << QString() << 0600 << QByteArray() << true;
    // A file created with 0600 under this umask would come out as 0400, as 0277 takes the owner's
    // write bit; the expected 0600 needs more than the mode given at creation.
    QTest::newRow("missing, umask 0277") << 0277 << QString() << 0600 << QByteArray() << true;
    QTest::newRow("an older run's 0644 is narrowed, its contents kept")
        << 022 << "file 0644" << 0600 << QByteArray("kept") << true;
    QTest::newRow("0666") << 022 << "file 0666" << 0600 << QByteArray("kept") << true;
    // narrowing takes rights from others only
    QTest::newRow("read-only for its owner")
        << 022 << "file 0444" << 0400 << QByteArray("kept") << true;
    QTest::newRow("already private") << 022 << "file 0600" << 0600 << QByteArray("kept") << true;
    // Unlike a link at a folder, a link at the file makes the call fail.
    QTest::newRow("a link is not followed") << 022 << "link" << 0777 << QByteArray() << false;
    QTest::newRow("another user's file stays")
        << 022 << "other file 0644" << 0644 << QByteArray("kept") << true;
}

void TestPrivateFiles::makeFile()
{
    QFETCH(int, mask);
    QFETCH(QString, before);
    QFETCH(int, expected);
    QFETCH(QByteArray, contents);
    QFETCH(bool, result);

    if (::geteuid() != 0 && needsRoot(before))
        QSKIP("another user's file (uid 65534) can only be made by root");
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // the file lies in folders still to be made, unless something stands at its name
    const QString file = root.filePath(before.isEmpty() ? "x/y/file.ini" : "file.ini");
    const QString target = root.filePath("elsewhere/file.ini");
    // prepare would point its link at a folder, but here the target has to be a file, so the link
    // is made by hand.
    if (before == QLatin1String("link")) {
        QVERIFY(QDir().mkpath(root.filePath("elsewhere")));
        QVERIFY(prepare(target, "file 0644", QString()));
        QVERIFY(
            ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(file).constData())
            == 0);
    } else {
        QVERIFY(prepare(file, before, QString()));
    }

    bool made = false;
    {
        const ScopedUmask restore{mode_t(mask)};
        made = PrivateFiles::makeFile(file);
    }
    QCOMPARE(made, result);
    QCOMPARE(fileModeOf(file), expected);
    if (before == QLatin1String("link")) {
        // The target keeps 0644: neither narrowed through the link nor replaced. The contents are
        // not read, as opening the link would only show the target's.
        QCOMPARE(fileModeOf(target), 0644);
        return;
    }
    QFile read(file);
    QVERIFY(read.open(QIODevice::ReadOnly));
    QCOMPARE(read.readAll(), contents);
    // The folders made on the way to the file must be as private as the file, under each of the
    // three umasks.
    if (before.isEmpty()) {
        QCOMPARE(fileModeOf(root.filePath("x")), 0700);
        QCOMPARE(fileModeOf(root.filePath("x/y")), 0700);
    }
}

QTEST_GUILESS_MAIN(TestPrivateFiles)
#include "tst_privatefiles.moc"
