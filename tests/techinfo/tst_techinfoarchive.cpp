/*
 * Checks how technical information is gathered into a folder, how that folder is made private and
 * how it is packed into a zip. Tests build a small tree in a temporary folder, call the function
 * under test and then inspect what lies on disk: names, order, modes and contents. YAML and zip
 * results are read back by outside programs run as child processes, so writer and reader share no
 * code. Environment, umask and thread interruption are state of the whole process or thread, so
 * tests that change them set them just before the call and put them back, or use a thread of their
 * own.
 */
#include "fakeviewers.h"
#include "techinfoarchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// What the collection writes into the folder and how the folder becomes the archive, without a
// window: read back with Debian's unzip, python3's zipfile and PyYAML.
class TestTechInfoArchive : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs initTestCase first and then the other slots in the order declared here. A slot
    // whose name ends in _data is not a test: it fills the table of rows for the slot of the same
    // name without the ending, so the two must be renamed together.
    void initTestCase();
    void dateTime_data();
    void dateTime();
    void environmentMasking_data();
    void environmentMasking();
    void environmentFile();
    void applicationList();
    void copyDir();
    void logCopies();
    void privateFolder_data();
    void privateFolder();
    void archiveLayout();
    void archiveIsPrivate_data();
    void archiveIsPrivate();
    void emptyFolderGivesNoArchive();
    void archiveFailures_data();
    void archiveFailures();
    void interruption_data();
    void interruption();
};

namespace {

// A YAML file as PyYAML's BaseLoader reads it (every scalar text, maps in document order):
// a JSON array of [key, value] pairs, nested maps the same way.
QJsonValue readYaml(const QString &path)
{
    // Maps become arrays of pairs because a QJsonObject sorts its keys, which would lose the
    // document order that keysOf checks. For example "b: 1" followed by "a: {c: 2}" arrives as
    // [["b","1"],["a",[["c","2"]]]]. json.dumps writes plain ASCII by default, so the text
    // survives the pipe in any locale.
    const QString script = QStringLiteral(
        "import json, sys, yaml\n"
        "def pairs(v):\n"
        "    return [[k, pairs(x)] for k, x in v.items()] if isinstance(v, dict) else v\n"
        "print(json.dumps(pairs(yaml.load(open(sys.argv[1], encoding='utf-8'),"
        " Loader=yaml.BaseLoader))))\n");
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, path});
    // A missing program, a timeout and a YAML error end the same way: a warning with python's own
    // message and an Undefined value, on which the caller's comparisons then fail.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        qWarning("python3 with PyYAML (python3-yaml) could not read %s: %s", qPrintable(path),
                 python.readAllStandardError().constData());
        return QJsonValue(QJsonValue::Undefined);
    }
    const QByteArray out = python.readAllStandardOutput().trimmed();
    // PyYAML returns None for an empty document, which json.dumps prints as null.
    if (out == "null")
        return QJsonValue(QJsonValue::Null);
    // The brackets are needed because QJsonDocument accepts just an array or an object at the top,
    // while a YAML file may hold a single scalar. The value is wrapped and taken out again as
    // element 0.
    return QJsonDocument::fromJson("[" + out + "]").array().at(0);
}

// Keys in document order, so comparing with a literal list checks the order and the absence of
// further keys at once. A value that is no map, such as the Undefined of a failed readYaml, gives
// an empty list.
QStringList keysOf(const QJsonValue &map)
{
    QStringList keys;
    for (const QJsonValue &pair : map.toArray())
        keys << pair.toArray().at(0).toString();
    return keys;
}

// Looks a key up one level deep and is nested for inner maps. A missing key gives Undefined, whose
// toString() is a null string that compares equal to an empty one, so use keysOf where the
// presence of a key matters.
QJsonValue valueOf(const QJsonValue &map, const QString &key)
{
    for (const QJsonValue &pair : map.toArray())
        if (pair.toArray().at(0).toString() == key)
            return pair.toArray().at(1);
    return QJsonValue(QJsonValue::Undefined);
}

// Runs a program to its end and returns its standard output; error output is not returned. Callers
// that care about success pass exitCode, the others judge by the output.
QByteArray run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        qWarning("%s did not run or end: is it installed?", qPrintable(program));
    // A program ended by a signal has no meaningful exit code, so -1 stands in for it and cannot
    // be mistaken for the 0 of success.
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

// Creates the file or empties an existing one first. A short write counts as failure, so a test
// does not go on with half a fixture. The file is closed when the function returns, before the
// code under test reads it.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Permission bits in octal, or -1 if nothing is there. lstat does not follow symbolic links, so a
// link reports its own mode and not its target's. The mask drops the file type and keeps setuid,
// setgid and sticky: a folder with st_mode 040700 gives 0700.
int modeOf(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                    : -1;
}

// Runs `job` on a thread of its own whose interruption was requested before it began, as the
// task's Cancel leaves it.
template <typename Job> void runInterrupted(Job job)
{
    // start() forgets an earlier request, so the thread asks it of itself
    QThread *thread = QThread::create([job] {
        // The request sits on this thread alone, so the job sees it from its first check while the
        // test's own thread stays uninterrupted.
        QThread::currentThread()->requestInterruption();
        job();
    });
    thread->start();
    // Waiting here lets a job capture the caller's locals by reference, and it must come before
    // the delete, because destroying a running QThread aborts the program.
    thread->wait();
    delete thread;
}

// Parameters for a collection that starts now. The values go in by position, so a change in the
// order of the struct's fields must be followed here.
TechInfoCollectParams paramsFor(const QString &folder, const QString &clientLog)
{
    return {folder, QDateTime::currentDateTime(), 0, clientLog};
}

} // namespace

void TestTechInfoArchive::initTestCase()
{
    // Checked once up front, since a failure here makes QtTest skip the other tests. A missing
    // package is then reported by name and not as a row of puzzling comparisons further on.
    int code = -1;
    run(QStringLiteral("unzip"), {QStringLiteral("-v")}, &code);
    QVERIFY2(code == 0, "unzip (Debian package unzip) is needed to read the archives back");
    run(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral("import yaml")}, &code);
    QVERIFY2(code == 0, "python3 with PyYAML (python3-yaml) is needed to read the YAML files");
}

void TestTechInfoArchive::dateTime_data()
{
    // The offset is in seconds east of UTC: 3 * 3600 = 10800 becomes +0300 and -(5 * 3600 + 30 *
    // 60) = -19800 becomes -0530. The half hour shows that hours and minutes are split correctly
    // below zero, and the zero row that it is written with a plus sign.
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("expected");
    QTest::newRow("+0300") << 3 * 3600 << "2024.05.17 14.03.27.045 +0300";
    QTest::newRow("-0530") << -(5 * 3600 + 30 * 60) << "2024.05.17 14.03.27.045 -0530";
    QTest::newRow("+0000") << 0 << "2024.05.17 14.03.27.045 +0000";
}

void TestTechInfoArchive::dateTime()
{
    QFETCH(int, offset);
    QFETCH(QString, expected);
    // The moment is built at the same offset it is printed at, so the clock time stays 14:03:27 in
    // every row and the ending alone changes. The 45 milliseconds must come out as 045, padded to
    // three digits.
    const QDateTime start(QDate(2024, 5, 17), QTime(14, 3, 27, 45), Qt::OffsetFromUTC, offset);
    QCOMPARE(techInfoDateTime(start, offset), expected);
}

void TestTechInfoArchive::environmentMasking_data()
{
    // Rows come in pairs that pull against each other: a value that must be hidden and a similar
    // one that must stay readable. A change to the masking rules that widens or narrows a match
    // should break one side of such a pair.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("client password") << "SLVN_USER_PASSWORD"
                                     << "canary-pw"
                                     << "*****";
    // This name and BASIC_AUTH below both end in _AUTH, yet this value is kept and that one is
    // masked, so the ending alone cannot decide.
    QTest::newRow("auth kept") << "SLVN_USER_AUTH"
                               << "ldap"
                               << "ldap";
    // PWD is the working directory, while MYSQL_PWD below is masked: the three letters count as a
    // secret's name there but not when they are the whole name.
    QTest::newRow("PWD kept") << "PWD"
                              << "/home/u"
                              << "/home/u";
    QTest::newRow("XAUTHORITY kept") << "XAUTHORITY"
                                     << "/run/u/xauth"
                                     << "/run/u/xauth";
    QTest::newRow("api key") << "SOME_API_KEY"
                             << "k-123"
                             << "*****";
    QTest::newRow("token, any case") << "gitlab_token"
                                     << "t-1"
                                     << "*****";
    // a proxy's address as every log shows it: the user information masked whole
    QTest::newRow("proxy password") << "https_proxy"
                                    << "http://u:p@h:3128"
                                    << "http://*****@h:3128";
    // The space belongs to the password, so a match that ends a URL at white space would miss the
    // @ and leave the password readable.
    QTest::newRow("password with a space") << "https_proxy"
                                           << "http://alice:Winter 2024!@proxy.corp:3128"
                                           << "http://*****@proxy.corp:3128";
    // Reading the host as ending at the first slash would take "carol:12" for host and port and
    // leave the rest of the password in the text. The mask has to reach on to the @.
    QTest::newRow("password with a slash") << "HTTP_PROXY"
                                           << "http://carol:12/LEAK/x@proxy.corp:3128"
                                           << "http://*****@proxy.corp:3128";
    // The mask runs to the last @ before the host. Stopping at the first one would give
    // "*****@b@proxy" and show the end of the password.
    QTest::newRow("password with @") << "ALL_PROXY"
                                     << "socks5://bob:a@b@proxy:1080/"
                                     << "socks5://*****@proxy:1080/";
    QTest::newRow("user without password") << "http_proxy"
                                           << "http://u@h:3128"
                                           << "http://*****@h:3128";
    QTest::newRow("a URL elsewhere") << "UPSTREAM"
                                     << "see http://u:p@h:1/x"
                                     << "see http://*****@h:1/x";
    // No scheme, no colon before the @ and a name that is not a proxy's: nothing marks this as a
    // login, so it stays whole.
    QTest::newRow("@ but no URL") << "EMAIL"
                                  << "user@example.org"
                                  << "user@example.org";
    QTest::newRow("proxy without a scheme") << "http_proxy"
                                            << "bob:s3cret@proxy:3128"
                                            << "*****@proxy:3128";
    QTest::newRow("proxy without a scheme, password with @") << "HTTPS_PROXY"
                                                             << "bob:a@b@proxy:3128"
                                                             << "*****@proxy:3128";
    // Compare the EMAIL row: a plain "name@host" is kept there but masked here, because the
    // variable's name says that the value is a proxy.
    QTest::newRow("proxy without a scheme or password") << "all_proxy"
                                                        << "bob@proxy:3128"
                                                        << "*****@proxy:3128";
    // A colon without an @ is host and port, not user and password.
    QTest::newRow("host and port of a bare proxy kept") << "http_proxy"
                                                        << "proxy.example:3128"
                                                        << "proxy.example:3128";
    // "user:password@host" without a scheme, wherever it stands: in doubt, masked
    QTest::newRow("user:text@ elsewhere") << "REPLY_TO"
                                          << "mailto:bob@example.org"
                                          << "*****@example.org";
    // The last two pieces of the path are masked and "site" before them is kept. In the query the
    // parameter's name stays and its value is masked.
    QTest::newRow("workplace link")
        << "SLVN_VDI_URL"
        << "daass://vdi.example:8443/site/T123/S456?api_versions=6.1"
        << "daass://vdi.example:8443/site/*****/*****?api_versions=*****";
    QTest::newRow("workplace link, final /") << "SLVN_VDI_URL"
                                             << "daas://vdi.example/T123/S456/"
                                             << "daas://vdi.example/*****/*****/";
    QTest::newRow("workplace link, any case") << "SLVN_VDI_URL"
                                              << "DAASS://vdi.example/T123/S456"
                                              << "DAASS://vdi.example/*****/*****";
    // With a single piece in the path that piece is masked, so the rule is "up to two from the
    // end" and does not need both to be there.
    QTest::newRow("workplace link with one piece") << "SLVN_VDI_URL"
                                                   << "daas://vdi.example/T123"
                                                   << "daas://vdi.example/*****";
    QTest::newRow("workplace link without a path") << "SLVN_VDI_URL"
                                                   << "daas://vdi.example"
                                                   << "daas://vdi.example";
    // Same variable as the links above, but the scheme is https: the scheme and not the variable's
    // name decides whether the path is masked.
    QTest::newRow("broker address kept") << "SLVN_VDI_URL"
                                         << "https://vdi.example/site/portal"
                                         << "https://vdi.example/site/portal";
    QTest::newRow("workplace link inside a command") << "LAUNCH"
                                                     << "client daas://h/T1/S1 --x"
                                                     << "client daas://h/*****/***** --x";
    // an address under any name is read as one
    QTest::newRow("broker address with a password with a space")
        << "SLVN_VDI_URL"
        << "https://alice:Win 05canary@broker.example/site"
        << "https://*****@broker.example/site";
    // The @ stands in the query, not before the host. Taking it for the end of a login would
    // swallow the host; here gw.example:443 must survive and the query values are masked instead.
    QTest::newRow("proxy with an @ in its query")
        << "https_proxy"
        << "wss://gw.example:443/ws?user=bob@corp.example&t=canary"
        << "wss://gw.example:443/ws?user=*****&t=*****";
    QTest::newRow("MYSQL_PWD") << "MYSQL_PWD"
                               << "canary"
                               << "*****";
    QTest::newRow("BASIC_AUTH") << "BASIC_AUTH"
                                << "u:canary"
                                << "*****";
    // An empty secret is not replaced by asterisks, so the file still shows that the variable was
    // set to nothing.
    QTest::newRow("empty stays empty") << "SLVN_USER_PASSWORD"
                                       << ""
                                       << "";
    QTest::newRow("empty plain") << "EMPTY"
                                 << ""
                                 << "";
}

void TestTechInfoArchive::environmentMasking()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(maskEnvironmentValue(name, value), expected);
}

// Every variable stays in its place; the values are what the mask makes of them.
void TestTechInfoArchive::environmentFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Each secret set here contains the word canary, so one search of the finished file finds a
    // leak from any of them. A variable added to this test should follow that pattern.
    qputenv("SLVN_USER_PASSWORD", "canary-env-pw");
    qputenv("TI_TEST_EMPTY", "");
    qputenv("https_proxy", "http://proxyuser:Winter 2024!canary-proxy-pw@proxy.example:3128");
    qputenv("TI_TEST_BROKER", "https://alice:Win 05canary-broker-pw@broker.example/site");
    qputenv("MYSQL_PWD", "canary-mysql-pw");
    // The client log named here does not exist, and the collection must still write its YAML
    // files.
    collectTechInfo(paramsFor(dir.path(), dir.filePath(QStringLiteral("none/client.log"))));
    // The variables are removed before the first check, because a failing QVERIFY returns at once
    // and would leave them set for the tests that follow.
    qunsetenv("SLVN_USER_PASSWORD");
    qunsetenv("TI_TEST_EMPTY");
    qunsetenv("https_proxy");
    qunsetenv("TI_TEST_BROKER");
    qunsetenv("MYSQL_PWD");

    QFile file(dir.filePath(QStringLiteral("EnvironmentList.yml")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Searches the raw bytes before any parsing, so a secret in a key, a comment or an unexpected
    // variable is found as well.
    QVERIFY(!file.readAll().contains("canary"));
    const QJsonValue env = readYaml(file.fileName());
    QCOMPARE(valueOf(env, QStringLiteral("SLVN_USER_PASSWORD")).toString(), QString("*****"));
    QCOMPARE(valueOf(env, QStringLiteral("TI_TEST_EMPTY")).toString(), QString(""));
    QCOMPARE(valueOf(env, QStringLiteral("https_proxy")).toString(),
             QString("http://*****@proxy.example:3128"));
    QCOMPARE(valueOf(env, QStringLiteral("TI_TEST_BROKER")).toString(),
             QString("https://*****@broker.example/site"));
    // An ordinary variable must pass through unchanged, which shows that the file holds the real
    // environment and not just masked text.
    QCOMPARE(valueOf(env, QStringLiteral("PATH")).toString(),
             QString::fromLocal8Bit(qgetenv("PATH")));

    const QJsonValue info = readYaml(dir.filePath(QStringLiteral("ApplicationInfo.yml")));
    QCOMPARE(keysOf(info), QStringList({"TechInfoID", "ApplicationName", "ApplicationVersion",
                                        "OSVersion", "QtVersion compiled", "QtVersion",
                                        "ZeroMQ compiled", "ZeroMQ", "DateTime"}));
    QCOMPARE(valueOf(info, QStringLiteral("QtVersion compiled")).toString(),
             QString(QT_VERSION_STR));
    QVERIFY(valueOf(info, QStringLiteral("DateTime")).toString().endsWith(" +0000"));
}

// Found programs in the fixed order, each with its version; a silent one with an empty version;
// "vendrix-client" listed but never run.
void TestTechInfoArchive::applicationList()
{
    FakeViewers fakes;
    QVERIFY2(fakes.isValid(), qPrintable(fakes.errorString()));
    // Installed in the reverse of the order expected below, so a list that merely followed the
    // installation order would fail.
    for (const QString &name : {"vendrix-client", "Selvarine Viewer", "xfreerdp"})
        QVERIFY(!fakes.install(name).isEmpty());
    QVERIFY(fakes.configure(
        QStringLiteral("xfreerdp"),
        {{"versionArguments", "/version"}, {"versionOutput", "This is FreeRDP version 2.11.2\n"}}));
    // No options are given, so this fake is the silent program whose version must come out empty.
    QVERIFY(fakes.configure(QStringLiteral("Selvarine Viewer"), {}));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    collectTechInfo(paramsFor(dir.path(), dir.filePath(QStringLiteral("none/client.log"))));

    const QJsonValue list = readYaml(dir.filePath(QStringLiteral("ApplicationList.yml")));
    QCOMPARE(keysOf(list), QStringList({"xfreerdp", "Selvarine Viewer", "vendrix-client"}));
    const QJsonValue freerdp = valueOf(list, QStringLiteral("xfreerdp"));
    QCOMPARE(keysOf(freerdp), QStringList({"path", "version"}));
    QCOMPARE(valueOf(freerdp, "path").toString(), fakes.binDir() + QStringLiteral("/xfreerdp"));
    // The fake prints a final newline and the expected text has none: the line end is removed
    // before the version is written.
    QCOMPARE(valueOf(freerdp, "version").toString(), QString("This is FreeRDP version 2.11.2"));
    QCOMPARE(valueOf(valueOf(list, "Selvarine Viewer"), "version").toString(), QString());
    QCOMPARE(valueOf(valueOf(list, "vendrix-client"), "version").toString(), QString());
    QVERIFY(fakes.runs(QStringLiteral("vendrix-client")).isEmpty());
    const QList<FakeViewerRun> freerdpRuns = fakes.runs(QStringLiteral("xfreerdp"));
    // One run exactly: the version is asked once, with the one argument that follows the program's
    // own name in argv.
    QCOMPARE(freerdpRuns.size(), 1);
    QCOMPARE(freerdpRuns.first().argv.mid(1), QStringList({"/version"}));
}

void TestTechInfoArchive::copyDir()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString from = dir.filePath(QStringLiteral("from"));
    // A folder whose name matches the "*.log" filter. It must not be copied, nor the c.log inside
    // it, which shows that the filters pick files of the top level.
    QVERIFY(QDir().mkpath(from + QStringLiteral("/sub.log")));
    // Each file's content is its own name, so a copy can be checked against the name it arrived
    // under.
    for (const char *name : {"a.log", "a.log.1", ".hidden.log", "b.txt", "sub.log/c.log"})
        QVERIFY(writeFile(from + QLatin1Char('/') + QLatin1String(name), name));
    const QString to = dir.filePath(QStringLiteral("to"));

    // A filter has to match the whole name: "*.log" does not cover "a.log.1", hence the second
    // pattern. The listing below includes hidden entries so that a copied ".hidden.log" would be
    // noticed, although it matches "*.log".
    QVERIFY(copyTechInfoDir(from, to, {QStringLiteral("*.log"), QStringLiteral("*.log.1")}));
    QStringList copied = QDir(to).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    copied.sort();
    QCOMPARE(copied, QStringList({"a.log", "a.log.1"}));
    QCOMPARE(modeOf(to + QStringLiteral("/a.log")), 0600);
    QFile copy(to + QStringLiteral("/a.log.1"));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("a.log.1"));

    // The target folder is left from the first call and already holds a.log, so the second call
    // has to report failure.
    QVERIFY2(!copyTechInfoDir(from, to, {QStringLiteral("a.log")}), "an existing target fails");
    QVERIFY(!copyTechInfoDir(dir.filePath(QStringLiteral("missing")),
                             dir.filePath(QStringLiteral("to2")), {}));
    QVERIFY2(!QFileInfo::exists(dir.filePath(QStringLiteral("to2"))), "nothing is created");
}

// The client log and its backups ".1" to ".3" and the viewer logs beside it; no ".4", nothing
// else of the folder.
void TestTechInfoArchive::logCopies()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString logDir = dir.filePath(QStringLiteral("logs-src"));
    QVERIFY(QDir().mkpath(logDir));
    // The client log has ".1" and ".3" but no ".2", and Selvarine Proxy has a ".2" without its
    // main log. Both must still be copied, so the search may not stop at the first missing number.
    // Only "Selvarine Client.log.4" and "other.log" are expected to stay behind.
    const QStringList present = {"Selvarine Client.log",   "Selvarine Client.log.1",
                                 "Selvarine Client.log.3", "Selvarine Client.log.4",
                                 "Selvarine Viewer.log",   "Selvarine Viewer.log.1",
                                 "Selvarine Proxy.log.2",  "other.log"};
    for (const QString &name : present)
        QVERIFY(writeFile(logDir + QLatin1Char('/') + name, name.toUtf8()));
    const QString folder = dir.filePath(QStringLiteral("folder"));
    QVERIFY(QDir().mkpath(folder));
    collectTechInfo(paramsFor(folder, logDir + QStringLiteral("/Selvarine Client.log")));

    QStringList copied = QDir(folder + QStringLiteral("/logs")).entryList(QDir::Files);
    // The collection may put sbus.log into the same folder. It is no copy from the source folder,
    // so it is taken out before the comparison; removeAll does nothing if it is absent.
    copied.removeAll(QStringLiteral("sbus.log"));
    copied.sort();
    QCOMPARE(copied, QStringList({"Selvarine Client.log", "Selvarine Client.log.1",
                                  "Selvarine Client.log.3", "Selvarine Proxy.log.2",
                                  "Selvarine Viewer.log", "Selvarine Viewer.log.1"}));
    QCOMPARE(modeOf(folder + QStringLiteral("/logs")), 0700);
    for (const QString &name : QDir(folder).entryList(QDir::Files))
        QCOMPARE(modeOf(folder + QLatin1Char('/') + name), 0600);
}

void TestTechInfoArchive::privateFolder_data()
{
    // The value does two jobs: it names the organisation folder inside the temporary folder and
    // selects in privateFolder what is prepared there. An empty value or one that begins with "-"
    // means that no organisation folder is passed at all.
    QTest::addColumn<QString>("organisation");
    // the task folder lies where it was asked for, or else in a fresh folder beside it
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("missing: made private") << "missing" << true;
    QTest::newRow("own and private") << "private" << true;
    QTest::newRow("symbolic link") << "link" << false;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("group-writable") << "shared" << false;
    QTest::newRow("another user's") << "foreign" << false;
    QTest::newRow("task folder exists") << "taken" << false;
    QTest::newRow("no organisation") << "" << true;
    QTest::newRow("no organisation, task folder exists") << "-taken" << false;
}

void TestTechInfoArchive::privateFolder()
{
    QFETCH(QString, organisation);
    QFETCH(bool, inPlace);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const bool noOrganisation = organisation.isEmpty() || organisation.startsWith('-');
    const QString org = noOrganisation ? QString() : dir.filePath(organisation);
    const QString asked =
        noOrganisation ? dir.filePath(QStringLiteral("task")) : org + QStringLiteral("/task");
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(target));
    // Made with mode 0755 on purpose: the checks below want 0700, so a folder of the user's own
    // must be tightened and not just accepted.
    if (organisation == QLatin1String("private") || organisation == QLatin1String("taken"))
        QVERIFY(::mkdir(QFile::encodeName(org).constData(), 0755) == 0);
    if (organisation == QLatin1String("taken") || organisation == QLatin1String("-taken"))
        QVERIFY(QDir().mkpath(asked));
    // A link to a real, empty folder. Following it would work without any error, which is why the
    // last check looks into the target.
    if (organisation == QLatin1String("link"))
        QVERIFY(QFile::link(target, org));
    if (organisation == QLatin1String("file"))
        QVERIFY(writeFile(org, "x"));
    if (organisation == QLatin1String("shared")) {
        QVERIFY(QDir().mkpath(org));
        // chmod sets the mode exactly, whereas the mode given by mkpath is reduced by the umask
        // and might not be writable by the group.
        QVERIFY(::chmod(QFile::encodeName(org).constData(), 0777) == 0);
    }
    if (organisation == QLatin1String("foreign")) {
        QVERIFY(QDir().mkpath(org));
        // a second user: root hands it over, anyone else makes it through setpriv
        QVERIFY2(::chown(QFile::encodeName(org).constData(), 65534, 65534) == 0,
                 "cannot give a folder to the user nobody (65534)");
    }
    // Taken after the preparation and right before the call, so that any difference later comes
    // from the call itself.
    const QStringList before =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);

    const TechInfoFolder made = createTechInfoFolder(org, asked);
    QVERIFY(!made.path.isEmpty());
    QCOMPARE(modeOf(made.path), 0700);
    // the folder keeps its name: the archive's entries and its suggested name come from it
    QCOMPARE(QFileInfo(made.path).fileName(), QStringLiteral("task"));
    if (inPlace) {
        QCOMPARE(made.path, asked);
        QVERIFY(made.freshParent.isEmpty());
        if (!noOrganisation)
            QCOMPARE(modeOf(org), 0700);
    } else {
        // A refused place gives a fresh parent with the task folder inside. With organisation
        // "link" the path is ".../link-" plus a suffix, then "/task"; without an organisation the
        // parent's name starts from the task folder's own path.
        QCOMPARE(QFileInfo(made.path).absolutePath(), made.freshParent);
        QVERIFY2(made.freshParent.startsWith((noOrganisation ? asked : org) + "-"),
                 qPrintable(made.freshParent));
        QCOMPARE(modeOf(made.freshParent), 0700);
        QCOMPARE(QFileInfo(made.freshParent).ownerId(), ::getuid());
        // nothing of what stood there was touched
        QStringList after =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        // Exactly one new entry is allowed, the fresh parent. Both lists are sorted because the
        // new name may fall anywhere among the old ones.
        QStringList expected = QStringList(before) << QFileInfo(made.freshParent).fileName();
        after.sort();
        expected.sort();
        QCOMPARE(after, expected);
        // The folder that others can write to is passed over and not repaired, so its mode must be
        // as it was.
        if (organisation == QLatin1String("shared"))
            QCOMPARE(modeOf(org), 0777);
    }
    QVERIFY2(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty(),
             "nothing was made through the link");
}

void TestTechInfoArchive::archiveLayout()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Names outside ASCII are used for the top folder, a subfolder and a file, so each level of an
    // entry's path has to be encoded correctly. The empty folder checks that folders get entries
    // of their own.
    const QString folder = dir.filePath(QStringLiteral("Client-tech_info-ünï"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/logs/ведомость")));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/empty")));
    QVERIFY(writeFile(folder + QStringLiteral("/UserMessage.txt"), "привет"));
    QVERIFY(writeFile(folder + QStringLiteral("/logs/ведомость/файл.log"), QByteArray(10000, 'x')));
    const QString zipPath = dir.filePath(QStringLiteral("out.zip"));

    QCOMPARE(compressFolder(folder, zipPath), TechInfoArchiveOutcome::Written);

    int code = -1;
    // unzip -t unpacks in memory and compares checksums, so this covers the data as well as the
    // directory of the archive.
    run(QStringLiteral("unzip"), {QStringLiteral("-tq"), zipPath}, &code);
    QCOMPARE(code, 0);
    QStringList names = QString::fromUtf8(run(QStringLiteral("unzip"), {"-Z1", zipPath}))
                            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString top = QStringLiteral("Client-tech_info-ünï/");
    for (const QString &name : names)
        QVERIFY2(name.startsWith(top), qPrintable(name));
    // Every entry's name begins with the top folder, but the top folder has no entry of its own.
    QVERIFY(!names.contains(top));
    QVERIFY(names.contains(top + QStringLiteral("empty/")));
    // Needed before the order checks: indexOf gives -1 for a missing name, and -1 is less than any
    // position, so the comparison below would hold without a "logs/" entry.
    QVERIFY(names.indexOf(top + QStringLiteral("logs/")) >= 0);
    // Parents must come before their contents, so that an unpacker going from front to back finds
    // the folder already made.
    QVERIFY(names.indexOf(top + QStringLiteral("logs/"))
            < names.indexOf(top + QStringLiteral("logs/ведомость/")));
    QVERIFY(names.indexOf(top + QStringLiteral("logs/ведомость/"))
            < names.indexOf(top + QStringLiteral("logs/ведомость/файл.log")));
    // Five entries: empty/, logs/, logs/ведомость/, the log file in it and UserMessage.txt.
    QCOMPARE(names.size(), 5);

    const QString flags =
        QString::fromUtf8(run(QStringLiteral("python3"),
                              {QStringLiteral("-c"),
                               QStringLiteral("import sys, zipfile\n"
                                              "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                              "    print(i.compress_type, i.flag_bits & 0x800)\n"),
                               zipPath}));
    // Method 8 is deflate, and the flag bit 0x800, printed as 2048, marks names as UTF-8. Both are
    // required of each entry, folders included; without the flag a reader may take the names for
    // an old code page.
    for (const QString &line : flags.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        QCOMPARE(line, QStringLiteral("8 2048"));

    const QString out = dir.filePath(QStringLiteral("unpacked"));
    run(QStringLiteral("unzip"), {QStringLiteral("-q"), zipPath, QStringLiteral("-d"), out}, &code);
    QCOMPARE(code, 0);
    QFile message(out + QLatin1Char('/') + top + QStringLiteral("UserMessage.txt"));
    QVERIFY(message.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(message.readAll()), QStringLiteral("привет"));
    // Ten thousand equal bytes shrink to very little when deflated, so the full size after
    // unpacking shows that the stored sizes and the data agree.
    QCOMPARE(
        QFileInfo(out + QLatin1Char('/') + top + QStringLiteral("logs/ведомость/файл.log")).size(),
        10000);
}

// The archive holds the private folder's contents: the user's alone, whatever the umask, also
// in place of a file that was readable by others.
void TestTechInfoArchive::archiveIsPrivate_data()
{
    QTest::addColumn<bool>("existing");
    QTest::newRow("new file") << false;
    QTest::newRow("file readable by all before") << true;
}

void TestTechInfoArchive::archiveIsPrivate()
{
    QFETCH(bool, existing);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("folder"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeFile(folder + QStringLiteral("/UserMessage.txt"), "hello"));
    const QString zipPath = dir.filePath(QStringLiteral("out.zip"));
    // With a umask of 0 nothing is taken away from the mode asked for at creation, so the 0600
    // below must come from compressFolder itself. The umask belongs to the whole process and is
    // restored before the result is compared, since a failing comparison returns at once.
    const mode_t umask = ::umask(0);
    if (existing) {
        // Three bytes that are no zip: the unzip check at the end passes only if the old content
        // was replaced.
        QVERIFY(writeFile(zipPath, "old"));
        QVERIFY(::chmod(QFile::encodeName(zipPath).constData(), 0666) == 0);
    }
    const TechInfoArchiveOutcome outcome = compressFolder(folder, zipPath);
    ::umask(umask);

    QCOMPARE(outcome, TechInfoArchiveOutcome::Written);
    QCOMPARE(modeOf(zipPath), 0600);
    int code = -1;
    run(QStringLiteral("unzip"), {QStringLiteral("-tq"), zipPath}, &code);
    QCOMPARE(code, 0);
}

void TestTechInfoArchive::emptyFolderGivesNoArchive()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("empty"))));
    const QString zipPath = dir.filePath(QStringLiteral("out.zip"));
    // A folder with nothing in it counts as a failure and not as a valid empty archive, and no
    // file may be left behind.
    QCOMPARE(compressFolder(dir.filePath(QStringLiteral("empty")), zipPath),
             TechInfoArchiveOutcome::Failed);
    QVERIFY(!QFileInfo::exists(zipPath));
}

void TestTechInfoArchive::archiveFailures_data()
{
    // The two rows fail in different ways: in one the target's name is taken by a folder, in the
    // other the folder that should hold the archive does not exist.
    QTest::addColumn<QString>("situation");
    QTest::newRow("path is a folder") << "folder";
    QTest::newRow("under a missing folder") << "missing";
}

void TestTechInfoArchive::archiveFailures()
{
    QFETCH(QString, situation);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("folder"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeFile(folder + QStringLiteral("/a.txt"), "a"));
    QString zipPath = dir.filePath(QStringLiteral("out.zip"));
    if (situation == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(zipPath));
    if (situation == QLatin1String("missing"))
        zipPath = dir.filePath(QStringLiteral("nowhere/out.zip"));

    QCOMPARE(compressFolder(folder, zipPath), TechInfoArchiveOutcome::Failed);
    // Cleaning up after a failure must not remove what was there before: in the "folder" row the
    // path still has to be a folder, in the other nothing may appear.
    if (situation == QLatin1String("folder"))
        QVERIFY2(QFileInfo(zipPath).isDir(), "the user's folder stays");
    else
        QVERIFY(!QFileInfo::exists(zipPath));
}

// Cancelling keeps only what the finished stages wrote.
void TestTechInfoArchive::interruption_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QStringList>("written");
    // The first file is expected even though the request came before the collection began, so the
    // request takes effect after that first stage.
    QTest::newRow("before the start") << "start" << QStringList({"ApplicationInfo.yml"});
    // ApplicationList.yml is missing from this row because its stage was cut short: a list that
    // was not finished must not appear in part.
    QTest::newRow("during the probes")
        << "probes" << QStringList({"ApplicationInfo.yml", "EnvironmentList.yml"});
}

void TestTechInfoArchive::interruption()
{
    QFETCH(QString, stage);
    QFETCH(QStringList, written);
    FakeViewers fakes;
    QVERIFY2(fakes.isValid(), qPrintable(fakes.errorString()));
    QVERIFY(!fakes.install(QStringLiteral("xfreerdp")).isEmpty());
    // The fake sleeps for 20 seconds when asked for its version, which holds the collection inside
    // the probe long enough for the request to arrive there.
    QVERIFY(fakes.configure(QStringLiteral("xfreerdp"),
                            {{"versionArguments", "/version"}, {"versionSleepMs", 20000}}));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString logDir = dir.filePath(QStringLiteral("logs-src"));
    QVERIFY(QDir().mkpath(logDir));
    // A client log that could be copied is present, so the absence of a logs folder below shows
    // that the stage was skipped and not that there was nothing to copy.
    QVERIFY(writeFile(logDir + QStringLiteral("/client.log"), "log"));
    const QString folder = dir.filePath(QStringLiteral("folder"));
    QVERIFY(QDir().mkpath(folder));
    const TechInfoCollectParams params = paramsFor(folder, logDir + QStringLiteral("/client.log"));

    if (stage == QLatin1String("start")) {
        runInterrupted([params] { collectTechInfo(params); });
    } else {
        QThread *thread = QThread::create([params] { collectTechInfo(params); });
        thread->start();
        // Waits until the fake has really been started. Without this the request could come
        // earlier, and start() itself would forget one made before it.
        QVERIFY(fakes.waitForRuns(1, QStringLiteral("xfreerdp")));
        thread->requestInterruption();
        QVERIFY(thread->wait(30000));
        delete thread;
    }
    QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    entries.sort();
    QCOMPARE(entries, written);

    // the archive: interrupted before it began, it is never created
    const QString zipPath = dir.filePath(QStringLiteral("out.zip"));
    // Starts with a value other than the expected one, so Cancelled can only come from the call.
    // The folder already holds at least ApplicationInfo.yml, so the result cannot be the failure
    // of an empty folder either.
    TechInfoArchiveOutcome outcome = TechInfoArchiveOutcome::Written;
    runInterrupted([&] { outcome = compressFolder(folder, zipPath); });
    QCOMPARE(outcome, TechInfoArchiveOutcome::Cancelled);
    QVERIFY(!QFileInfo::exists(zipPath));
}

QTEST_GUILESS_MAIN(TestTechInfoArchive)
#include "tst_techinfoarchive.moc"
