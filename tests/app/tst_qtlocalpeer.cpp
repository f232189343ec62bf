#include "qtlocalpeer.h"
#include "qtlockedfile.h"

#include "filemodes.h"
#include "logcapture.h"
#include "otheruser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// The single-instance channel between two processes: this test process on one side, "peer-tool"
// (tests/support/peertool) on the other. The names live in the system's temporary folder, and the
// lock that decides in a folder of the user's home; the test's namespace makes both its own
// (tests/support/run-in-namespace.sh --tmpfs, see tests/app/CMakeLists.txt).

Q_DECLARE_METATYPE(QtLocalPeer::Facts)

namespace {

const QString AppId = QStringLiteral("Selvarine Client");

// The folder of this user's names, which every start of the user finds, and the names of AppId.
QString ownFolder()
{
    return QStringLiteral("/tmp/qtsingleapp-") + QString::number(::getuid(), 16);
}
QString ownNames()
{
    return QStringLiteral("qtsingleapp-Selvar-c840-") + QString::number(::getuid(), 16);
}

// Puts `what` at the name of the user's folder, as another user may before the user's first start:
// "folder" a folder of the other user's, "file" a file; the names then go to /tmp itself.
bool takeFolderName(const QString &what)
{
    const QByteArray folder = QFile::encodeName(ownFolder());
    if (what == QLatin1String("file")) {
        QFile file(ownFolder());
        return file.open(QIODevice::WriteOnly);
    }
    return QDir().mkdir(ownFolder()) && ::chmod(folder.constData(), 0777) == 0
           && ::chown(folder.constData(), AnotherUser::Uid, AnotherUser::Uid) == 0;
}

// Puts `kind` ("folder", "link", "file", "FIFO" or "socket") of another user's at `path`, as that
// user may before this user's first start: nothing of it needs a running process.
bool squat(const QString &path, const QString &kind)
{
    const QByteArray name = QFile::encodeName(path);
    bool made = false;
    if (kind == QLatin1String("folder")) {
        made = ::mkdir(name.constData(), 0777) == 0;
    } else if (kind == QLatin1String("link")) {
        made = ::symlink("/tmp/slvn-squatted-elsewhere", name.constData()) == 0;
    } else if (kind == QLatin1String("file")) {
        const int file = ::open(name.constData(), O_CREAT | O_EXCL | O_WRONLY, 0666);
        made = file >= 0 && ::close(file) == 0;
    } else if (kind == QLatin1String("FIFO")) {
        made = ::mkfifo(name.constData(), 0666) == 0;
    } else if (kind == QLatin1String("socket")) {
        // bound and closed at once: the socket file stays
        const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, name.constData(), sizeof address.sun_path);
        made =
            socket >= 0
            && ::bind(socket, reinterpret_cast<const struct sockaddr *>(&address), sizeof address)
                   == 0;
        if (socket >= 0)
            ::close(socket);
    }
    if (kind != QLatin1String("link") && made)
        made = ::chmod(name.constData(), 0777) == 0;
    return made && ::lchown(name.constData(), AnotherUser::Uid, AnotherUser::Uid) == 0;
}

// The three names of the user `uid` in /tmp that another user can take first: the folder of the
// names, the socket's name and its lock file's in /tmp itself.
QStringList namesInTmp(const QString &which, uid_t uid = ::getuid())
{
    const QString folder = QStringLiteral("/tmp/qtsingleapp-") + QString::number(uid, 16);
    const QString socket =
        QStringLiteral("/tmp/qtsingleapp-Selvar-c840-") + QString::number(uid, 16);
    const QString lockFile = socket + "-lockfile";
    if (which == QLatin1String("folder and lock file"))
        return {folder, lockFile};
    return {folder, socket, lockFile};
}

// What one start of peer-tool said once it has decided: "primary" or "client". Only the tool's
// own line counts: the log's lines, which come first, speak of "the client" as well.
QByteArray decidedAs(const QByteArray &said)
{
    for (const QByteArray &line : said.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        bool clock = false;
        words.value(0).toLongLong(&clock);
        if (!clock)
            continue;
        if (words.value(1) == "primary" && words.size() >= 3)
            return "primary";
        if (words.value(1) == "client" && words.size() == 2)
            return "client";
    }
    return QByteArray();
}

// The line a start writes when the running client's socket name holds something else.
const QByteArray CannotAsk = "it cannot be asked to show its window";

// The other user takes it away again.
bool freeFolderName()
{
    const QFileInfo taken(ownFolder());
    return taken.isDir() ? QDir(ownFolder()).removeRecursively() : QFile::remove(ownFolder());
}

// Qt's warnings of this process, with the monotonic time they were written.
struct Warning
{
    qint64 at;
    QString text;
};
QList<Warning> warnings;
QtMessageHandler previousHandler = nullptr;

void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg) {
        QElapsedTimer clock;
        clock.start();
        warnings.append({clock.msecsSinceReference(), text});
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

QStringList warningTexts()
{
    QStringList texts;
    for (const Warning &warning : qAsConst(warnings))
        texts << warning.text;
    return texts;
}

qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// One run of peer-tool; its lines are "<ms> <what>".
struct ToolRun
{
    int exitCode = -1;
    QList<QPair<qint64, QByteArray>> lines;

    QByteArray first(const QByteArray &prefix) const
    {
        for (const auto &line : lines) {
            if (line.second.startsWith(prefix))
                return line.second;
        }
        return QByteArray();
    }
    qint64 when(const QByteArray &prefix) const
    {
        for (const auto &line : lines) {
            if (line.second.startsWith(prefix))
                return line.first;
        }
        return -1;
    }
};

// Waits until `tool` has printed `needle`; everything printed so far is kept in `seen`.
bool waitForOutput(QProcess *tool, QByteArray *seen, const QByteArray &needle, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            seen->append(tool->readAllStandardOutput());
            return seen->contains(needle);
        },
        timeoutMs);
}

// Until the start has said whether it runs (decidedAs()).
bool waitForDecision(QProcess *tool, QByteArray *seen, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            seen->append(tool->readAllStandardOutput());
            return !decidedAs(*seen).isEmpty();
        },
        timeoutMs);
}

QString peerTool()
{
    return QStringLiteral(SLVN_PEER_TOOL);
}

// The client's user and the other user of the rows with two users; both run peer-tool.
const uint OwnUser = 1000;
const uint OtherUser = 65534;

// peer-tool as `uid`, with `tempPath` as its TMPDIR and no XDG_RUNTIME_DIR.
std::unique_ptr<QProcess> startAs(uint uid, const QString &tempPath, const QStringList &arguments)
{
    auto tool = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tempPath);
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    tool->setProcessEnvironment(environment);
    tool->start(QStringLiteral("setpriv"),
                QStringList{QStringLiteral("--reuid"), QString::number(uid),
                            QStringLiteral("--regid"), QString::number(uid),
                            QStringLiteral("--clear-groups"), peerTool()}
                    + arguments);
    return tool;
}

// What peer-tool as `uid`, with `tempPath` as its TMPDIR, says when it sends "activate" and waits
// `waitMs` for the answer.
QByteArray sendActivateAs(uint uid, const QString &tempPath, int waitMs)
{
    const auto sender = startAs(
        uid, tempPath,
        {QStringLiteral("send"), AppId, QStringLiteral("activate"), QString::number(waitMs)});
    if (!sender->waitForFinished(30000))
        return "peer-tool did not finish within 30 s";
    return sender->readAllStandardOutput();
}

// peer-tool of this user without XDG_RUNTIME_DIR and TMPDIR, then with `variables`
// ("NAME=VALUE") as a start from another shell, su or sudo may have them.
std::unique_ptr<QProcess> startWith(const QStringList &variables, const QStringList &arguments)
{
    auto tool = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.remove(QStringLiteral("TMPDIR"));
    for (const QString &variable : variables)
        environment.insert(variable.section(QLatin1Char('='), 0, 0),
                           variable.section(QLatin1Char('='), 1));
    tool->setProcessEnvironment(environment);
    tool->start(peerTool(), arguments);
    return tool;
}

// Ends a tool that runs until it is stopped and returns all it printed.
QByteArray endTool(QProcess *tool, QByteArray seen = QByteArray())
{
    tool->kill();
    tool->waitForFinished(5000);
    return seen + tool->readAllStandardOutput();
}

} // namespace

class TestQtLocalPeer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void namesOnDisk_data();
    void namesOnDisk();
    void namesFolder_data();
    void namesFolder();
    void secondProcessIsClient();
    void everyStartFindsTheInstance_data();
    void everyStartFindsTheInstance();
    void everyStartLooksInBothPlaces_data();
    void everyStartLooksInBothPlaces();
    void folderFreedBeforeTheStartAsks();
    void twoStartsAtOnce_data();
    void twoStartsAtOnce();
    void messages_data();
    void messages();
    void oversizedMessageNeverLeaves();
    void malformedLength_data();
    void malformedLength();
    void silentSenderIsCutOff();
    void noPrimaryReachable();
    void otherUsersCannotConnect();
    void unopenableLockFileLeavesTheSocketToDecide();
    void lockFileIsPrivate_data();
    void lockFileIsPrivate();
    void namesTakenByAnotherUser_data();
    void namesTakenByAnotherUser();
    void lockedFileRules();
    void decide_data();
    void decide();
    void squattedNamesMakeNoSecondPrimary_data();
    void squattedNamesMakeNoSecondPrimary();
    void startsAtOnce_data();
    void startsAtOnce();
    void homeWhoseLocksFail_data();
    void homeWhoseLocksFail();
    void socketAtTheNameIsReplacedOnlyWhenSilent_data();
    void socketAtTheNameIsReplacedOnlyWhenSilent();
    void unreachableClientIsWaitedForOnce();

private:
    // Runs peer-tool to its end while this process's event loop keeps serving the primary.
    ToolRun runTool(const QStringList &arguments, int limitMs = 30000);
    std::unique_ptr<QProcess> startTool(const QStringList &arguments);

    QTemporaryDir tmp;
};

void TestQtLocalPeer::initTestCase()
{
    QVERIFY2(qgetenv("SLVN_TEST_NAMESPACE") == "1",
             "this test must run through tests/support/run-in-namespace.sh with a /tmp of its own");
    QVERIFY(tmp.isValid());
    QVERIFY2(QFileInfo(peerTool()).isExecutable(),
             qPrintable("peer-tool is missing: " + peerTool()));
    // neither of them decides where the names go
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    qunsetenv("XDG_RUNTIME_DIR");
    previousHandler = qInstallMessageHandler(recordWarnings);
    // The home folder of the user the rows with two users run as is the namespace's fresh tmpfs
    // (tests/app/CMakeLists.txt): made that user's, as the deciding lock's folder lies in it.
    if (const struct passwd *entry = ::getpwuid(OwnUser); entry && ::geteuid() == 0) {
        struct stat info = {};
        if (::stat(entry->pw_dir, &info) == 0 && info.st_uid == 0
            && (info.st_mode & 07777) == 01777) {
            QVERIFY(::chown(entry->pw_dir, OwnUser, OwnUser) == 0);
            QVERIFY(::chmod(entry->pw_dir, 0755) == 0);
        }
    }
}

void TestQtLocalPeer::init()
{
    warnings.clear();
}

void TestQtLocalPeer::cleanup()
{
    const auto empty = [](const QDir &dir, const QStringList &filter) {
        for (const QString &name :
             dir.entryList(filter, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
            QFileInfo info(dir.filePath(name));
            if (info.isDir() && !info.isSymLink())
                QDir(info.filePath()).removeRecursively();
            else
                QFile::remove(info.filePath());
        }
    };
    empty(QDir(tmp.path()), {});
    empty(QDir(QStringLiteral("/tmp")), {QStringLiteral("qtsingleapp-*")});
}

ToolRun TestQtLocalPeer::runTool(const QStringList &arguments, int limitMs)
{
    ToolRun run;
    QProcess tool;
    tool.start(peerTool(), arguments);
    if (!tool.waitForStarted(5000))
        return run;
    QElapsedTimer limit;
    limit.start();
    while (tool.state() != QProcess::NotRunning && limit.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        tool.waitForFinished(10);
    }
    if (tool.state() != QProcess::NotRunning) {
        tool.kill();
        tool.waitForFinished(3000);
        return run;
    }
    run.exitCode = tool.exitCode();
    for (const QByteArray &line : tool.readAllStandardOutput().split('\n')) {
        const int blank = line.indexOf(' ');
        if (blank > 0)
            run.lines.append({line.left(blank).toLongLong(), line.mid(blank + 1)});
    }
    return run;
}

std::unique_ptr<QProcess> TestQtLocalPeer::startTool(const QStringList &arguments)
{
    auto tool = std::make_unique<QProcess>();
    tool->start(peerTool(), arguments);
    return tool;
}

void TestQtLocalPeer::namesOnDisk_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("socketName");

    const QString uid = QString::number(::getuid(), 16);
    QTest::newRow("application name") << AppId << "qtsingleapp-Selvar-c840-" + uid;
    const QByteArray dashed("a-b");
    QTest::newRow("only letters") << "a-b"
                                  << "qtsingleapp-ab-"
                                         + QString::number(
                                             qChecksum(dashed.constData(), dashed.size()), 16)
                                         + "-" + uid;
    // the executable's path stands in, and its file name gives the prefix
    const QByteArray path = QCoreApplication::applicationFilePath().toUtf8();
    QTest::newRow("empty id") << QString()
                              << "qtsingleapp-tstqtl-"
                                     + QString::number(qChecksum(path.constData(), path.size()), 16)
                                     + "-" + uid;
}

void TestQtLocalPeer::namesOnDisk()
{
    QFETCH(QString, id);
    QFETCH(QString, socketName);
    QtLocalPeer peer(nullptr, id);
    QCOMPARE(peer.socketName(), socketName);
    QCOMPARE(peer.socketPath(), ownFolder() + "/" + socketName);
    QCOMPARE(peer.lockFilePath(), ownFolder() + "/" + socketName + "-lockfile");
    // made by the constructor, before anybody asked
    QVERIFY(QFileInfo::exists(peer.lockFilePath()));
    QVERIFY(warnings.isEmpty());
}

void TestQtLocalPeer::namesFolder_data()
{
    // what stands at the name of the user's folder before the start: "nothing", a folder of the
    // user's with a mode ("0755"), another user's folder, a link to a folder of the user's, a file
    QTest::addColumn<QString>("before");
    // the log's reason for the temporary folder itself; empty when the user's folder takes the
    // names
    QTest::addColumn<QString>("why");
    QTest::newRow("nothing") << "nothing"
                             << "";
    QTest::newRow("own folder left open") << "0755"
                                          << "";
    QTest::newRow("own folder left unwritable") << "0500"
                                                << "";
    QTest::newRow("another user's folder")
        << "other"
        << "the folder " + ownFolder() + " belongs to user 65534, not to this user";
    QTest::newRow("link to a folder of the user's")
        << "link"
        << "a symbolic link stands at the name of the folder " + ownFolder();
    QTest::newRow("file") << "file" << ownFolder() + " is not a folder";
}

// The names go to a folder of the user's alone; when somebody else took its name, to the system's
// temporary folder itself, and the log says why. Either way a second process of the user finds
// the first.
void TestQtLocalPeer::namesFolder()
{
    QFETCH(QString, before);
    QFETCH(QString, why);
    if (before == QLatin1String("other"))
        SLVN_NEEDS_ROOT("a folder of another user needs root");
    const QByteArray folder = QFile::encodeName(ownFolder());
    const QString pointedTo = tmp.filePath(QStringLiteral("pointed-to"));
    if (before == QLatin1String("link")) {
        QVERIFY(QDir().mkdir(pointedTo));
        QVERIFY(::chmod(QFile::encodeName(pointedTo).constData(), 0755) == 0);
        QVERIFY(QFile::link(pointedTo, ownFolder()));
    } else if (before == QLatin1String("file")) {
        QFile file(ownFolder());
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (before != QLatin1String("nothing")) {
        QVERIFY(QDir().mkdir(ownFolder()));
        const mode_t mode = before.startsWith(QLatin1Char('0')) ? before.toUInt(nullptr, 8) : 0777;
        QVERIFY(::chmod(folder.constData(), mode) == 0);
        if (before == QLatin1String("other"))
            QVERIFY(::chown(folder.constData(), AnotherUser::Uid, AnotherUser::Uid) == 0);
    }

    LogCapture log;
    QVERIFY(log.isValid());
    QtLocalPeer peer(nullptr, AppId);
    const QString expected = why.isEmpty() ? ownFolder() : QStringLiteral("/tmp");
    QCOMPARE(peer.socketPath(), expected + "/" + peer.socketName());
    QCOMPARE(peer.lockFilePath(), peer.socketPath() + "-lockfile");
    const QStringList said = log.linesContaining(QStringLiteral("Single instance"));
    if (why.isEmpty()) {
        QVERIFY2(said.isEmpty(), qPrintable(said.join('\n')));
        QCOMPARE(fileModeOf(ownFolder()), 0700);
    } else {
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.first().contains(why), qPrintable(said.first()));
        QVERIFY2(said.first().contains("the names go to the temporary folder /tmp,"),
                 qPrintable(said.first()));
    }
    QVERIFY(!peer.isClient());
    QCOMPARE(fileModeOf(peer.lockFilePath()), 0600);
    const ToolRun second = runTool({QStringLiteral("listen"), AppId});
    QCOMPARE(second.exitCode, 2);
    QVERIFY(warnings.isEmpty());
    if (before == QLatin1String("link")) {
        // not followed: nothing was made or changed where it points
        QCOMPARE(QDir(pointedTo).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList());
        QCOMPARE(fileModeOf(pointedTo), 0755);
    }
}

void TestQtLocalPeer::secondProcessIsClient()
{
    {
        QtLocalPeer primary(nullptr, AppId);
        QVERIFY(!primary.isClient());
        QVERIFY(!primary.isClient());
        const ToolRun other = runTool({QStringLiteral("listen"), AppId});
        QCOMPARE(other.exitCode, 2);
        QVERIFY(!other.first("client").isEmpty());
        // the primary never sends to itself
        QVERIFY(!primary.sendMessage(QStringLiteral("activate"), 1000));
    }
    // The lock goes with the primary, and the lock file stays, untruncated.
    QtLocalPeer probe(nullptr, AppId);
    QVERIFY(QFileInfo::exists(probe.lockFilePath()));
    auto other = startTool({QStringLiteral("listen"), AppId});
    QByteArray output;
    QVERIFY(waitForOutput(other.get(), &output, "primary", 10000));
    QVERIFY(probe.isClient());
    other->kill();
    other->waitForFinished(3000);
    // a later question makes this process the primary once the other one is gone
    QTRY_VERIFY_WITH_TIMEOUT(!probe.isClient(), 5000);
}

void TestQtLocalPeer::everyStartFindsTheInstance_data()
{
    // the variables of the first start and of the second; "A" and "B" stand for private folders
    // of the test's, "missing" for a path that does not exist
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    QTest::newRow("runtime folder, then none (su, sudo -u)")
        << QStringList{"XDG_RUNTIME_DIR=A"} << QStringList{};
    QTest::newRow("none, then a runtime folder")
        << QStringList{} << QStringList{"XDG_RUNTIME_DIR=A"};
    QTest::newRow("two runtime folders")
        << QStringList{"XDG_RUNTIME_DIR=A"} << QStringList{"XDG_RUNTIME_DIR=B"};
    QTest::newRow("two temporary folders") << QStringList{"TMPDIR=A"} << QStringList{"TMPDIR=B"};
    QTest::newRow("missing temporary folder, then a real one")
        << QStringList{"TMPDIR=missing"} << QStringList{"TMPDIR=A"};
    QTest::newRow("runtime and temporary folder, then a missing temporary folder")
        << QStringList{"XDG_RUNTIME_DIR=A", "TMPDIR=B"} << QStringList{"TMPDIR=missing"};
}

// Every start of the user finds the running one, whatever its environment names as runtime and
// temporary folders, and nothing is put into "/".
void TestQtLocalPeer::everyStartFindsTheInstance()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const auto resolved = [&base](QStringList variables) {
        for (QString &variable : variables) {
            const QString value = variable.section(QLatin1Char('='), 1);
            const QString path = base.filePath(value);
            if (value != QLatin1String("missing") && !QFileInfo::exists(path)) {
                QDir().mkdir(path);
                ::chmod(QFile::encodeName(path).constData(), 0700);
            }
            variable = variable.section(QLatin1Char('='), 0, 0) + QLatin1Char('=') + path;
        }
        return variables;
    };
    const QStringList before =
        QDir(QStringLiteral("/"))
            .entryList({QStringLiteral("qtsingleapp-*")}, QDir::AllEntries | QDir::System);

    auto primary = startWith(resolved(first), {QStringLiteral("listen"), AppId});
    QByteArray primarySaid;
    if (!waitForOutput(primary.get(), &primarySaid, " primary ", 10000))
        QFAIL(qPrintable("the first start is not the primary: "
                         + endTool(primary.get(), primarySaid)));
    auto sender = startWith(resolved(second), {QStringLiteral("send"), AppId,
                                               QStringLiteral("activate"), QStringLiteral("5000")});
    QVERIFY(sender->waitForFinished(30000));
    const QByteArray senderSaid = sender->readAllStandardOutput();
    QVERIFY2(senderSaid.contains(" sent true "), (senderSaid + primarySaid).constData());
    QVERIFY2(waitForOutput(primary.get(), &primarySaid, " message activate", 5000),
             primarySaid.constData());
    endTool(primary.get(), primarySaid);
    QCOMPARE(QDir(QStringLiteral("/"))
                 .entryList({QStringLiteral("qtsingleapp-*")}, QDir::AllEntries | QDir::System),
             before);
}

void TestQtLocalPeer::everyStartLooksInBothPlaces_data()
{
    // what another user put at the name of the user's folder and later took away again
    QTest::addColumn<QString>("taken");
    // whether the running client's start found the name taken (and runs in /tmp itself) or the
    // later start's did
    QTest::addColumn<bool>("runningInTemporaryFolder");
    QTest::newRow("running in /tmp, another user's folder gone") << "folder" << true;
    QTest::newRow("running in /tmp, a file gone") << "file" << true;
    QTest::newRow("running in the user's folder, another user's folder gone") << "folder" << false;
    QTest::newRow("running in the user's folder, a file gone") << "file" << false;
}

// Whichever place a start chose for its names, it finds the user's running client at the other
// one, takes no role beside it and hands it its message.
void TestQtLocalPeer::everyStartLooksInBothPlaces()
{
    QFETCH(QString, taken);
    QFETCH(bool, runningInTemporaryFolder);
    if (taken == QLatin1String("folder"))
        SLVN_NEEDS_ROOT("a folder of another user needs root");
    const QString inTemporaryFolder = "/tmp/" + ownNames();
    const QString inOwnFolder = ownFolder() + "/" + ownNames();

    std::unique_ptr<QtLocalPeer> later;
    QVERIFY(takeFolderName(taken));
    if (!runningInTemporaryFolder) {
        later = std::make_unique<QtLocalPeer>(nullptr, AppId);
        QCOMPARE(later->socketPath(), inTemporaryFolder);
        QVERIFY(freeFolderName());
    }
    auto running = startTool({QStringLiteral("listen"), AppId});
    QByteArray runningSaid;
    if (!waitForOutput(running.get(), &runningSaid, " primary ", 10000))
        QFAIL(qPrintable("the first start is not the primary: "
                         + endTool(running.get(), runningSaid)));
    const QString runsAt = runningInTemporaryFolder ? inTemporaryFolder : inOwnFolder;
    QVERIFY2(runningSaid.contains(" primary " + runsAt.toUtf8() + "\n"), runningSaid.constData());
    if (runningInTemporaryFolder) {
        QVERIFY(freeFolderName());
        later = std::make_unique<QtLocalPeer>(nullptr, AppId);
        QCOMPARE(later->socketPath(), inOwnFolder);
    }

    QVERIFY(later->isClient());
    QVERIFY(!later->findChild<QLocalServer *>()->isListening());
    QVERIFY(later->sendMessage(QStringLiteral("activate"), 5000));
    QVERIFY2(waitForOutput(running.get(), &runningSaid, " message activate", 5000),
             runningSaid.constData());
    // a start that looked and found it leaves no lock behind that a further start would take
    // for a running client
    later.reset();
    const ToolRun further =
        runTool({QStringLiteral("send"), AppId, QStringLiteral("again"), QStringLiteral("5000")});
    QCOMPARE(further.exitCode, 0);
    QVERIFY2(waitForOutput(running.get(), &runningSaid, " message again", 5000),
             runningSaid.constData());
    endTool(running.get(), runningSaid);
    QVERIFY(warnings.isEmpty());
}

// A start that chose /tmp, because another user's file stood at the folder's name, asks after
// the name was freed: it makes the folder and the lock file there, the lock every start comes to
// first, which it holds while it takes the one in /tmp. Without them, a start that made the
// folder meanwhile and looked into /tmp before that lock was taken would run beside it. No test
// can time the two starts' steps in between; this one shows the folder and lock file made, and
// that a later start still finds the running client.
void TestQtLocalPeer::folderFreedBeforeTheStartAsks()
{
    QVERIFY(takeFolderName(QStringLiteral("file")));
    QtLocalPeer running(nullptr, AppId);
    QCOMPARE(running.socketPath(), "/tmp/" + ownNames());
    QVERIFY(freeFolderName());
    QSignalSpy messages(&running, &ApplicationPeer::messageReceived);

    QVERIFY(!running.isClient());
    QVERIFY(QFileInfo(ownFolder()).isDir());
    QCOMPARE(QFileInfo(ownFolder()).ownerId(), ::getuid());
    QCOMPARE(fileModeOf(ownFolder()), 0700);
    QCOMPARE(fileModeOf(ownFolder() + "/" + ownNames() + "-lockfile"), 0600);

    // a start that keeps its names in the folder takes no role beside it
    const ToolRun later = runTool(
        {QStringLiteral("send"), AppId, QStringLiteral("activate"), QStringLiteral("5000")});
    QCOMPARE(later.exitCode, 0);
    QTRY_COMPARE(messages.count(), 1);
    QCOMPARE(messages.first().first().toString(), QStringLiteral("activate"));
    QVERIFY(warnings.isEmpty());
}

void TestQtLocalPeer::twoStartsAtOnce_data()
{
    // whether each start found the name of the user's folder taken by a file of another user's
    // and keeps its names in /tmp itself
    QTest::addColumn<bool>("firstInTemporaryFolder");
    QTest::addColumn<bool>("secondInTemporaryFolder");
    QTest::newRow("both in the user's folder") << false << false;
    QTest::newRow("both in /tmp") << true << true;
    // Once the user's folder is made, nobody else can take its name: a start that keeps its names
    // in /tmp chose before the folder was made.
    QTest::newRow("first in /tmp, second in the user's folder") << true << false;
}

// Two starts of the user that ask at once, each where it chose to keep its names: exactly one
// becomes the primary, whatever the order in which they come to the locks, and a further start
// reaches it.
void TestQtLocalPeer::twoStartsAtOnce()
{
    QFETCH(bool, firstInTemporaryFolder);
    QFETCH(bool, secondInTemporaryFolder);
    const auto taken = [] { return QFileInfo(ownFolder()).isFile(); };
    const auto start = [this, &taken](bool inTemporaryFolder, QByteArray *said) {
        if (inTemporaryFolder && !taken())
            takeFolderName(QStringLiteral("file"));
        else if (!inTemporaryFolder && taken())
            freeFolderName();
        auto tool = startTool({QStringLiteral("--hold"), QStringLiteral("listen"), AppId});
        const QByteArray names =
            " names " + (inTemporaryFolder ? QStringLiteral("/tmp") : ownFolder()).toUtf8() + "/"
            + ownNames().toUtf8() + "\n";
        if (!waitForOutput(tool.get(), said, names, 10000))
            return std::unique_ptr<QProcess>();
        return tool;
    };

    for (int round = 0; round < 10; ++round) {
        QByteArray firstSaid;
        QByteArray secondSaid;
        const auto first = start(firstInTemporaryFolder, &firstSaid);
        QVERIFY2(first, firstSaid.constData());
        const auto second = start(secondInTemporaryFolder, &secondSaid);
        QVERIFY2(second, secondSaid.constData());
        if (taken())
            QVERIFY(freeFolderName());
        first->write("go\n");
        second->write("go\n");
        QVERIFY2(waitForDecision(first.get(), &firstSaid, 10000), firstSaid.constData());
        QVERIFY2(waitForDecision(second.get(), &secondSaid, 10000), secondSaid.constData());
        const bool firstIsPrimary = decidedAs(firstSaid) == "primary";
        QVERIFY2(
            firstIsPrimary != (decidedAs(secondSaid) == "primary"),
            qPrintable(QStringLiteral("round %1: ").arg(round) + firstSaid + " | " + secondSaid));

        QProcess *primary = firstIsPrimary ? first.get() : second.get();
        QByteArray &primarySaid = firstIsPrimary ? firstSaid : secondSaid;
        const ToolRun further = runTool(
            {QStringLiteral("send"), AppId, QStringLiteral("activate"), QStringLiteral("5000")});
        QCOMPARE(further.exitCode, 0);
        QVERIFY2(waitForOutput(primary, &primarySaid, " message activate", 5000),
                 primarySaid.constData());
        endTool(first.get());
        endTool(second.get());
        cleanup();
    }
}

void TestQtLocalPeer::messages_data()
{
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("received");
    QTest::newRow("activate") << "activate"
                              << "activate";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("cut at a zero byte") << "a%00b"
                                        << "a";
    QTest::newRow("not Latin-1") << "%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82"
                                 << QString::fromUtf8("привет");
}

void TestQtLocalPeer::messages()
{
    QFETCH(QString, sent);
    QFETCH(QString, received);
    QtLocalPeer primary(nullptr, AppId);
    QVERIFY(!primary.isClient());
    // the sender's connection when the message was handed on; it goes only after the answer
    int openConnections = -1;
    QStringList messages;
    connect(&primary, &QtLocalPeer::messageReceived, this, [&](const QString &message) {
        openConnections = primary.findChildren<QLocalSocket *>().size();
        messages << message;
    });
    const ToolRun sender = runTool({QStringLiteral("send"), AppId, sent, QStringLiteral("5000")});
    QCOMPARE(sender.exitCode, 0);
    QVERIFY(!sender.first("sent true").isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(messages, QStringList{received}, 5000);
    // handed on only once the sender has its answer: the sender's own clock cannot tell, as it
    // notes the answer after the connection closed, while the primary may already hand it on
    QCOMPARE(openConnections, 0);
    QVERIFY(warnings.isEmpty());
}

void TestQtLocalPeer::oversizedMessageNeverLeaves()
{
    QtLocalPeer primary(nullptr, AppId);
    QVERIFY(!primary.isClient());
    auto *server = primary.findChild<QLocalServer *>();
    QVERIFY(server && server->isListening());
    QSignalSpy connections(server, &QLocalServer::newConnection);
    QSignalSpy received(&primary, &QtLocalPeer::messageReceived);

    const ToolRun sender = runTool({QStringLiteral("send"), AppId,
                                    QString(70 * 1024, QLatin1Char('x')), QStringLiteral("2000")});
    QCOMPARE(sender.exitCode, 1);
    QVERIFY(!sender.first("sent false").isEmpty());
    // exactly at the bound still goes
    const ToolRun atBound =
        runTool({QStringLiteral("send"), AppId,
                 QString(QtLocalPeer::MaxMessageBytes, QLatin1Char('y')), QStringLiteral("5000")});
    QCOMPARE(atBound.exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 5000);
    QCOMPARE(connections.count(), 1);
    QCOMPARE(received.first().first().toString().size(), QtLocalPeer::MaxMessageBytes);
}

void TestQtLocalPeer::malformedLength_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("warning");
    QTest::newRow("2 GiB announced")
        << "7fffffff"
        << "QtLocalPeer: Message reception failed message length 2147483647 out of range";
    QTest::newRow("negative") << "ffffffff"
                              << "QtLocalPeer: Message reception failed message length -1 out "
                                 "of range";
    QTest::newRow("just over the bound")
        << "00010001"
        << "QtLocalPeer: Message reception failed message length 65537 out of range";
    QTest::newRow("length cut short") << "0000"
                                      << "QtLocalPeer: Peer disconnected";
}

void TestQtLocalPeer::malformedLength()
{
    QFETCH(QString, hex);
    QFETCH(QString, warning);
    QtLocalPeer primary(nullptr, AppId);
    QVERIFY(!primary.isClient());
    QSignalSpy received(&primary, &QtLocalPeer::messageReceived);
    const qint64 residentBefore = residentKb();
    QVERIFY(residentBefore > 0);

    const ToolRun writer = runTool({QStringLiteral("raw"), AppId, hex, QStringLiteral("300")});
    QCOMPARE(writer.exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(warningTexts(), QStringList{warning}, 5000);
    QVERIFY2(residentKb() - residentBefore < 10 * 1024,
             qPrintable(QStringLiteral("resident memory grew from %1 kB to %2 kB")
                            .arg(residentBefore)
                            .arg(residentKb())));
    // no answer, no message
    QVERIFY(writer.first("read").isEmpty());
    QCOMPARE(received.count(), 0);
}

void TestQtLocalPeer::silentSenderIsCutOff()
{
    QtLocalPeer primary(nullptr, AppId);
    QVERIFY(!primary.isClient());
    QSignalSpy received(&primary, &QtLocalPeer::messageReceived);
    QCOMPARE(QtLocalPeer::ReceiveLimitMs, 5000);

    // connects, says nothing and holds on for 20 s
    auto silent = startTool({QStringLiteral("raw"), AppId, QString(), QStringLiteral("20000")});
    QVERIFY2(silent->waitForStarted(5000), "peer-tool does not start");
    QTRY_VERIFY_WITH_TIMEOUT(!warnings.isEmpty(), 15000);
    QCOMPARE(warningTexts(), QStringList{"QtLocalPeer: Message reception timed out"});
    QByteArray silentOutput;
    QVERIFY(waitForOutput(silent.get(), &silentOutput, " connected", 5000));
    const int at = silentOutput.indexOf(" connected");
    QVERIFY2(at > 0, silentOutput.constData());
    const qint64 connectedAt = silentOutput.left(at).split('\n').last().toLongLong();
    const qint64 waited = warnings.first().at - connectedAt;
    // Cut off by the limit, not by the sender's own end after 20 s; a loaded machine may take
    // well beyond the limit to get round to it, so the bound stays far from both.
    QVERIFY2(waited < 12000, qPrintable(QStringLiteral("cut off after %1 ms").arg(waited)));
    // the silent sender is dropped, and the next sender is served
    QVERIFY(waitForOutput(silent.get(), &silentOutput, "closed by primary", 5000));
    const ToolRun sender = runTool(
        {QStringLiteral("send"), AppId, QStringLiteral("activate"), QStringLiteral("5000")});
    QCOMPARE(sender.exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 5000);
    QCOMPARE(received.first().first().toString(), QStringLiteral("activate"));
    silent->kill();
    silent->waitForFinished(3000);
}

void TestQtLocalPeer::noPrimaryReachable()
{
    // a primary that holds the lock but cannot listen: a folder stands at its socket's path
    QtLocalPeer primary(nullptr, AppId);
    QVERIFY(QDir(ownFolder()).mkdir(primary.socketName()));
    QVERIFY(!primary.isClient());
    QCOMPARE(warningTexts().size(), 1);
    QVERIFY2(warningTexts().first().startsWith(
                 "QtSingleCoreApplication: listen on local socket failed, "),
             qPrintable(warningTexts().first()));

    const int timeout = 1000;
    const ToolRun sender = runTool(
        {QStringLiteral("send"), AppId, QStringLiteral("activate"), QString::number(timeout)});
    QCOMPARE(sender.exitCode, 1);
    const QByteArray result = sender.first("sent false");
    QVERIFY(!result.isEmpty());
    const qint64 took = result.mid(11).toLongLong();
    QVERIFY2(took <= timeout + 250 + 1500, qPrintable(QString::number(took)));
}

void TestQtLocalPeer::otherUsersCannotConnect()
{
    QtLocalPeer primary(nullptr, AppId);
    // even with a process mask that would let anybody connect
    const mode_t savedMask = ::umask(0);
    const bool client = primary.isClient();
    ::umask(savedMask);
    QVERIFY(!client);
    // even with a folder that would let anybody reach it
    QVERIFY(::chmod(QFile::encodeName(ownFolder()).constData(), 0755) == 0);

    const QString socketPath = primary.socketPath();
    QProcess other;
    other.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=1000"), QStringLiteral("--regid=1000"),
                 QStringLiteral("--clear-groups"), peerTool(), QStringLiteral("connect"),
                 socketPath});
    QVERIFY2(other.waitForStarted(5000), "this test needs \"setpriv\" to run a second user");
    QTRY_VERIFY_WITH_TIMEOUT(other.state() == QProcess::NotRunning, 10000);
    const QByteArray output = other.readAllStandardOutput();
    QVERIFY2(output.contains("refused") || output.contains("connected"),
             qPrintable("the second user's process did not run: " + other.readAllStandardError()));
    QVERIFY2(output.contains("refused"), output.constData());
    // while this user still can
    const ToolRun same = runTool({QStringLiteral("connect"), socketPath});
    QCOMPARE(same.exitCode, 0);
}

void TestQtLocalPeer::unopenableLockFileLeavesTheSocketToDecide()
{
    const QString lockPath = ownFolder() + "/" + ownNames() + "-lockfile";
    QVERIFY(QDir().mkpath(lockPath));

    auto first = startTool({QStringLiteral("listen"), AppId});
    QByteArray output;
    QVERIFY(waitForOutput(first.get(), &output, "primary", 10000));

    QtLocalPeer second(nullptr, AppId);
    QCOMPARE(warningTexts().size(), 1);
    QVERIFY2(
        warningTexts().first().startsWith("QtLocalPeer: cannot open lock file " + lockPath + ": "),
        qPrintable(warningTexts().first()));
    // the first one answers on the socket
    QVERIFY(second.isClient());
    first->kill();
    first->waitForFinished(3000);
    // Now nobody answers: this process takes over, listens, and keeps the role. The socket file
    // of the killed one is still there.
    QVERIFY(!second.isClient());
    QVERIFY(!second.isClient());
    QVERIFY(second.findChild<QLocalServer *>()->isListening());
    QCOMPARE(warningTexts().size(), 1);
    const ToolRun third = runTool({QStringLiteral("listen"), AppId});
    QCOMPARE(third.exitCode, 2);
}

void TestQtLocalPeer::lockFileIsPrivate_data()
{
    // what stands at the lock file's name before the start
    QTest::addColumn<QString>("before");
    QTest::newRow("nothing") << "";
    QTest::newRow("own file left readable") << "0644";
    QTest::newRow("own file left writable by all") << "0666";
    QTest::newRow("symbolic link") << "link";
    // another name of some other file of the user's, which must keep its mode
    QTest::newRow("hard link") << "hard link";
}

void TestQtLocalPeer::lockFileIsPrivate()
{
    QFETCH(QString, before);
    QVERIFY(QDir().mkdir(ownFolder()));
    const QString lockPath = ownFolder() + "/" + ownNames() + "-lockfile";
    const QString target = ownFolder() + QStringLiteral("/pointed-to");
    if (before == QLatin1String("link")) {
        QVERIFY(QFile::link(target, lockPath));
    } else if (before == QLatin1String("hard link")) {
        QFile other(target);
        QVERIFY(other.open(QIODevice::WriteOnly));
        QVERIFY(::fchmod(other.handle(), 0644) == 0);
        QVERIFY(
            ::link(QFile::encodeName(target).constData(), QFile::encodeName(lockPath).constData())
            == 0);
    } else if (!before.isEmpty()) {
        QFile left(lockPath);
        QVERIFY(left.open(QIODevice::WriteOnly));
        QVERIFY(::fchmod(left.handle(), mode_t(before.toUInt(nullptr, 8))) == 0);
    }

    const mode_t savedMask = ::umask(022);
    QtLocalPeer peer(nullptr, AppId);
    ::umask(savedMask);
    QVERIFY(!peer.isClient());
    QVERIFY(peer.findChild<QLocalServer *>()->isListening());
    if (before == QLatin1String("link")) {
        // never followed: nothing is made or locked where the link points, and the socket
        // decides
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(QFileInfo(lockPath).isSymLink());
        QCOMPARE(warningTexts(), QStringList{"QtLocalPeer: cannot open lock file " + lockPath
                                             + ": a symbolic link stands at its name"});
        const ToolRun second = runTool({QStringLiteral("listen"), AppId});
        QCOMPARE(second.exitCode, 2);
        return;
    }
    if (before == QLatin1String("hard link")) {
        // neither changed nor counted: this user's socket keeps the starts together
        QCOMPARE(fileModeOf(target), 0644);
        const ToolRun second = runTool({QStringLiteral("listen"), AppId});
        QCOMPARE(second.exitCode, 2);
        return;
    }
    struct stat info = {};
    QVERIFY(::lstat(QFile::encodeName(lockPath).constData(), &info) == 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    QVERIFY(warnings.isEmpty());
}

void TestQtLocalPeer::namesTakenByAnotherUser_data()
{
    // what the other user holds under this user's names in the shared temporary folder
    QTest::addColumn<QString>("lockFileMode");
    // "socket": a socket of the other user's; "link": a link to a socket this user serves
    // elsewhere, "hard link" a hard link to it; "-": nothing
    QTest::addColumn<QString>("socket");
    // what the other user put first at the name of this user's folder: "folder" an open folder
    // of its own, "link" a link to a folder of this user's, "-" nothing, so that this user's
    // folder takes the names
    QTest::addColumn<QString>("folder");
    // lines the client's first and second start write
    QTest::addColumn<QStringList>("firstSays");
    QTest::addColumn<QStringList>("secondSays");
    // whether the second start reaches the first one
    QTest::addColumn<bool>("delivered");

    const QString socketOfOther =
        QStringLiteral("it belongs to user %1, not to this user").arg(OtherUser);
    const QString linkAtSocket = QStringLiteral("a symbolic link stands at its name");
    // Where the system keeps users from opening others' files in sticky folders with O_CREAT,
    // the other user's lock file cannot be opened at all, whatever its mode.
    QFile protectedRegular(QStringLiteral("/proc/sys/fs/protected_regular"));
    const bool othersFilesClosed =
        protectedRegular.open(QIODevice::ReadOnly) && protectedRegular.readAll().trimmed() != "0";
    const QString lockOfOther =
        othersFilesClosed ? QStringLiteral("cannot open lock file")
                          : QStringLiteral("belongs to user %1, not to this user; it is left alone")
                                .arg(OtherUser);
    const QString unreachable = QStringLiteral("find this one running but cannot reach it");
    // The lock in the home folder keeps the second start a client, which cannot reach the
    // first one and says so.
    const QString cannotAsk = QString::fromLatin1(CannotAsk);
    QTest::newRow("lock file and socket")
        << "0666"
        << "socket"
        << "folder" << QStringList{lockOfOther, socketOfOther, unreachable}
        << QStringList{cannotAsk} << false;
    QTest::newRow("read-only lock file and socket")
        << "0644"
        << "socket"
        << "folder" << QStringList{"cannot open lock file", socketOfOther, unreachable}
        << QStringList{cannotAsk} << false;
    // this user's own socket still keeps this user's starts together
    QTest::newRow("lock file") << "0666"
                               << "-"
                               << "folder" << QStringList{lockOfOther} << QStringList{lockOfOther}
                               << true;
    QTest::newRow("read-only lock file") << "0644"
                                         << "-"
                                         << "folder" << QStringList{"cannot open lock file"}
                                         << QStringList{"cannot open lock file"} << true;
    // This user's lock file, left readable by an older run, read-locked by the other user: the
    // lock says nothing of this user's client, this user's socket does.
    const QString heldByOther =
        QStringLiteral("of user %1, not of this user; the local socket decides").arg(OtherUser);
    QTest::newRow("read lock on this user's lock file")
        << "read"
        << "-"
        << "folder" << QStringList{heldByOther} << QStringList{} << true;
    // A hard link to a socket this user serves elsewhere, as another user may make one where
    // the system lets users link files they do not own: not connected to, and replaced.
    QTest::newRow("read lock and hard link at the socket's name")
        << "read"
        << "hard link"
        << "folder" << QStringList{heldByOther, QStringLiteral("it has other names as well")}
        << QStringList{} << true;
    // Refused, as a link (or, by a system that keeps users out of others' links in sticky
    // folders, for want of rights), and never followed.
    QTest::newRow("symbolic link at the lock file's name")
        << "link"
        << "-"
        << "folder" << QStringList{"cannot open lock file"} << QStringList{"cannot open lock file"}
        << true;
    // this user's own lock says the first start runs, but the activation cannot reach it
    QTest::newRow("socket") << "-"
                            << "socket"
                            << "folder" << QStringList{socketOfOther, unreachable}
                            << QStringList{cannotAsk} << false;
    // A link to a socket this user serves elsewhere is never connected to: its server would
    // answer as this user's.
    QTest::newRow("link at the socket's name")
        << "-"
        << "link"
        << "folder" << QStringList{linkAtSocket, unreachable} << QStringList{cannotAsk} << false;
    QTest::newRow("link at the socket's name and lock file")
        << "0666"
        << "link"
        << "folder" << QStringList{lockOfOther, linkAtSocket, unreachable}
        << QStringList{lockOfOther, cannotAsk} << false;
    // In the folder of the user's alone nothing the other user put in the temporary folder counts.
    QTest::newRow("own folder, lock file and socket")
        << "0666"
        << "socket"
        << "-" << QStringList{} << QStringList{} << true;
    QTest::newRow("own folder, lock file and link")
        << "0666"
        << "link"
        << "-" << QStringList{} << QStringList{} << true;
    // a link at the folder's name is not followed into the folder it points at
    QTest::newRow("link at the folder's name, lock file and socket")
        << "0666"
        << "socket"
        << "link" << QStringList{lockOfOther, socketOfOther, unreachable} << QStringList{cannotAsk}
        << false;
}

void TestQtLocalPeer::namesTakenByAnotherUser()
{
    QFETCH(QString, lockFileMode);
    QFETCH(QString, socket);
    QFETCH(QString, folder);
    QFETCH(QStringList, firstSays);
    QFETCH(QStringList, secondSays);
    QFETCH(bool, delivered);
    SLVN_NEEDS_ROOT("running processes of two other users (setpriv --reuid) needs root");

    // The shared temporary folder is the namespace's /tmp: everybody may write, nobody may
    // replace others' files.
    const QString shared = QStringLiteral("/tmp");
    QCOMPARE(fileModeOf(shared), 01777);
    const QString names = "qtsingleapp-Selvar-c840-" + QString::number(OwnUser, 16);
    const QString lockPath = shared + "/" + names + "-lockfile";
    const QString usersFolder = shared + "/qtsingleapp-" + QString::number(OwnUser, 16);
    // folders of this user's own, which the other user cannot even list: where the other user's
    // lock file link points, where this user serves another socket, where the other user's link
    // at the name of this user's folder points
    QTemporaryDir base(shared + QStringLiteral("/slvn-peer-XXXXXX"));
    QVERIFY(base.isValid());
    QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
    const QString ownFolder = base.filePath(QStringLiteral("own"));
    const QString target = ownFolder + QStringLiteral("/pointed-to");
    const QString servedFolder = base.filePath(QStringLiteral("served"));
    const QString linkedFolder = base.filePath(QStringLiteral("linked"));
    for (const QString &made : {ownFolder, servedFolder, linkedFolder}) {
        QVERIFY(QDir().mkdir(made));
        QVERIFY(::chown(QFile::encodeName(made).constData(), OwnUser, OwnUser) == 0);
        QVERIFY(::chmod(QFile::encodeName(made).constData(), 0700) == 0);
    }
    // made here, as root, as the other user could make them before this user's first start
    if (folder == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(usersFolder));
        QVERIFY(::chown(QFile::encodeName(usersFolder).constData(), OtherUser, OtherUser) == 0);
        QVERIFY(::chmod(QFile::encodeName(usersFolder).constData(), 0777) == 0);
    } else if (folder == QLatin1String("link")) {
        QVERIFY(QFile::link(linkedFolder, usersFolder));
        QVERIFY(::lchown(QFile::encodeName(usersFolder).constData(), OtherUser, OtherUser) == 0);
    }
    if (lockFileMode == QLatin1String("read")) {
        QFile left(lockPath);
        QVERIFY(left.open(QIODevice::WriteOnly));
        QVERIFY(::fchown(left.handle(), OwnUser, OwnUser) == 0);
        QVERIFY(::fchmod(left.handle(), 0644) == 0);
    }
    // another program of this user's that serves a local socket (as its X server does) and
    // prints whatever reaches it
    std::unique_ptr<QProcess> served;
    QByteArray servedSaw;
    QString socketArgument = socket;
    if (socket == QLatin1String("link") || socket == QLatin1String("hard link")) {
        served = startAs(OwnUser, servedFolder, {QStringLiteral("listen"), "Served"});
        QVERIFY2(waitForOutput(served.get(), &servedSaw, " primary ", 10000),
                 qPrintable("this user's other socket did not start: " + servedSaw));
        const int at = servedSaw.indexOf(" primary ") + 9;
        const QByteArray servedPath = servedSaw.mid(at, servedSaw.indexOf('\n', at) - at);
        socketArgument = "link=" + servedPath;
        if (socket == QLatin1String("hard link")) {
            // made here, as root, where the system would keep the other user from linking it
            QVERIFY(
                ::link(servedPath.constData(), QFile::encodeName(shared + "/" + names).constData())
                == 0);
            socketArgument = QStringLiteral("-");
        }
    }

    auto other = startAs(OtherUser, shared,
                         {QStringLiteral("squat"), names,
                          lockFileMode == QLatin1String("link") ? "link=" + target : lockFileMode,
                          socketArgument});
    QByteArray otherSaw;
    QVERIFY2(waitForOutput(other.get(), &otherSaw, "squatting", 10000),
             qPrintable("the other user's process did not take the names: " + otherSaw
                        + other->readAllStandardError()));

    // The first start becomes the primary, whatever the other user holds.
    auto first = startAs(OwnUser, shared, {QStringLiteral("listen"), AppId});
    QByteArray firstSaid;
    if (!waitForOutput(first.get(), &firstSaid, " primary ", 10000))
        QFAIL(qPrintable("the first start is not the primary: " + endTool(first.get(), firstSaid)
                         + first->readAllStandardError()));
    const QString fallback = QStringLiteral("the names go to the temporary folder /tmp,");
    if (folder != QLatin1String("-"))
        firstSays << fallback;
    for (const QString &line : firstSays)
        QVERIFY2(firstSaid.contains(line.toUtf8()), firstSaid.constData());

    const QByteArray secondSaid = sendActivateAs(OwnUser, shared, 2000);
    QVERIFY2(secondSaid.contains(delivered ? " sent true " : " sent false "),
             secondSaid.constData());
    if (folder != QLatin1String("-"))
        secondSays << fallback;
    for (const QString &line : secondSays)
        QVERIFY2(secondSaid.contains(line.toUtf8()), secondSaid.constData());
    if (delivered)
        QVERIFY2(waitForOutput(first.get(), &firstSaid, " message activate", 5000),
                 firstSaid.constData());
    firstSaid = endTool(first.get(), firstSaid);
    if (folder == QLatin1String("-")) {
        QVERIFY2(!firstSaid.contains("WARNING") && !secondSaid.contains("WARNING"),
                 (firstSaid + secondSaid).constData());
        QVERIFY(firstSaid.contains(" primary " + usersFolder.toUtf8() + "/" + names.toUtf8()));
    }

    // Neither the other user's socket nor the socket the link points at was connected to.
    otherSaw = endTool(other.get(), otherSaw);
    QVERIFY2(!otherSaw.contains(" connection"), otherSaw.constData());
    if (served) {
        servedSaw = endTool(served.get(), servedSaw);
        QVERIFY2(!servedSaw.contains(" message "), servedSaw.constData());
    }
    QVERIFY2(!QFileInfo::exists(target), "nothing was made where the link points");
    QCOMPARE(QDir(linkedFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             QStringList());
    if (lockFileMode == QLatin1String("read")) {
        struct stat info = {};
        QVERIFY(::lstat(QFile::encodeName(lockPath).constData(), &info) == 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
    }
}

void TestQtLocalPeer::lockedFileRules()
{
    using QtLP_Private::QtLockedFile;
    const QString path = tmp.filePath(QStringLiteral("locked"));
    {
        QFile seed(path);
        QVERIFY(seed.open(QIODevice::WriteOnly));
        seed.write("kept");
    }

    QtLockedFile file(path);
    QTest::ignoreMessage(QtWarningMsg, "QtLockedFile::lock(): file is not opened");
    QVERIFY(!file.lock(QtLockedFile::WriteLock, false));
    QTest::ignoreMessage(QtWarningMsg, "QtLockedFile::open(): Truncate mode not allowed.");
    QVERIFY(!file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    QVERIFY(!file.isOpen());
    QCOMPARE(QFileInfo(path).size(), 4);

    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.lock(QtLockedFile::ReadLock, false));
    QCOMPARE(file.lockMode(), QtLockedFile::ReadLock);
    QVERIFY(file.lock(QtLockedFile::ReadLock, false));
    QVERIFY(file.lock(QtLockedFile::WriteLock, false));
    QCOMPARE(file.lockMode(), QtLockedFile::WriteLock);
    QVERIFY(file.lock(QtLockedFile::NoLock, false));
    QVERIFY(!file.isLocked());

    // held by another process: refused at once and without a warning
    auto other = startTool({QStringLiteral("listen"), AppId});
    QByteArray output;
    QVERIFY(waitForOutput(other.get(), &output, "primary", 10000));
    QtLockedFile held(ownFolder() + "/" + ownNames() + "-lockfile");
    QVERIFY(held.open(QIODevice::ReadWrite));
    warnings.clear();
    QElapsedTimer took;
    took.start();
    QVERIFY(!held.lock(QtLockedFile::WriteLock, false));
    QVERIFY(!held.lock(QtLockedFile::ReadLock, false));
    QVERIFY(took.elapsed() < 2000);
    QVERIFY(!held.isLocked());
    QVERIFY(warnings.isEmpty());
    other->kill();
    other->waitForFinished(3000);
    QVERIFY(held.lock(QtLockedFile::WriteLock, true));
}

void TestQtLocalPeer::decide_data()
{
    using Facts = QtLocalPeer::Facts;
    using Decision = QtLocalPeer::Decision;
    QTest::addColumn<QtLocalPeer::Facts>("facts");
    QTest::addColumn<bool>("primary");
    QTest::addColumn<int>("reachAt");
    const auto place = [](Facts::PlaceLock lock, bool ownSocket, bool answers) {
        Facts::Place found;
        found.lock = lock;
        found.ownSocket = ownSocket;
        found.answers = answers;
        return found;
    };
    const auto facts = [](Facts::Deciding deciding, Facts::Place usersFolder,
                          Facts::Place temporaryFolder) {
        Facts found;
        found.deciding = deciding;
        found.usersFolder = usersFolder;
        found.temporaryFolder = temporaryFolder;
        return found;
    };
    const Facts::Place nothing;
    const Facts::Place ownSocket = place(Facts::LockNotCounted, true, false);
    const Facts::Place othersLock = place(Facts::LockHeldByOtherUser, false, false);

    QTest::newRow("deciding lock taken, nothing in /tmp")
        << facts(Facts::DecidingTaken, place(Facts::LockTaken, false, false), nothing) << true
        << int(Decision::Nowhere);
    // another user's names and locks in /tmp never make a client
    QTest::newRow("deciding lock taken, /tmp's names another user's")
        << facts(Facts::DecidingTaken, nothing, othersLock) << true << int(Decision::Nowhere);
    QTest::newRow("deciding lock held, socket in the user's folder")
        << facts(Facts::DecidingHeld, ownSocket, nothing) << false << int(Decision::UsersFolder);
    QTest::newRow("deciding lock held, socket in /tmp")
        << facts(Facts::DecidingHeld, nothing, ownSocket) << false
        << int(Decision::TemporaryFolder);
    // whatever stands in /tmp, a start that finds the lock held is no second primary; it only
    // cannot reach the first one
    QTest::newRow("deciding lock held, both socket names taken")
        << facts(Facts::DecidingHeld, nothing, nothing) << false << int(Decision::Nowhere);
    QTest::newRow("deciding lock held, whatever the locks in /tmp say")
        << facts(Facts::DecidingHeld, place(Facts::LockTaken, false, false),
                 place(Facts::LockTaken, false, false))
        << false << int(Decision::Nowhere);
    // a client of the user's without the deciding lock: its home folder could not hold it, or
    // it is of an older build
    QTest::newRow("deciding lock taken, the user's client holds the folder's lock")
        << facts(Facts::DecidingTaken, place(Facts::LockHeldByUser, true, false), nothing) << false
        << int(Decision::UsersFolder);
    QTest::newRow("deciding lock taken, the user's client answers in /tmp")
        << facts(Facts::DecidingTaken, nothing, place(Facts::LockNotCounted, true, true)) << false
        << int(Decision::TemporaryFolder);
    QTest::newRow("no deciding lock, the folder's lock taken")
        << facts(Facts::DecidingUnusable, place(Facts::LockTaken, false, false), nothing) << true
        << int(Decision::Nowhere);
    QTest::newRow("no deciding lock, /tmp's lock the user's, its socket in the folder")
        << facts(Facts::DecidingUnusable, ownSocket, place(Facts::LockHeldByUser, false, false))
        << false << int(Decision::UsersFolder);
    QTest::newRow("no deciding lock, another user's lock in /tmp, nobody answers")
        << facts(Facts::DecidingUnusable, nothing, othersLock) << true << int(Decision::Nowhere);
    // a lock call that failed for another reason than a holder: the home folder cannot hold it
    QTest::newRow("deciding lock fails, nothing in /tmp")
        << facts(Facts::DecidingLockFails, place(Facts::LockTaken, false, false), nothing) << true
        << int(Decision::Nowhere);
    QTest::newRow("deciding lock fails, the user's client holds the folder's lock")
        << facts(Facts::DecidingLockFails, place(Facts::LockHeldByUser, true, false), nothing)
        << false << int(Decision::UsersFolder);
    QTest::newRow("deciding lock fails, another user's lock in /tmp, the user's client answers")
        << facts(Facts::DecidingLockFails, nothing, place(Facts::LockHeldByOtherUser, true, true))
        << false << int(Decision::TemporaryFolder);
    QTest::newRow("no deciding lock, the user's lock held, no socket of the user's")
        << facts(Facts::DecidingUnusable, place(Facts::LockHeldByUser, false, false), nothing)
        << false << int(Decision::Nowhere);
}

void TestQtLocalPeer::decide()
{
    QFETCH(QtLocalPeer::Facts, facts);
    QFETCH(bool, primary);
    QFETCH(int, reachAt);
    const QtLocalPeer::Decision decision = QtLocalPeer::decide(facts);
    QCOMPARE(decision.primary, primary);
    QCOMPARE(int(decision.reachAt), reachAt);
}

void TestQtLocalPeer::squattedNamesMakeNoSecondPrimary_data()
{
    // what another user put at the names before this user's first start
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("names");
    // whether the socket's name in /tmp stays free, so that the primary can listen there
    QTest::addColumn<bool>("reachable");
    for (const QString kind : {"folder", "link", "file", "FIFO", "socket"}) {
        QTest::addRow("%s at all three names", qPrintable(kind)) << kind << "all three" << false;
        QTest::addRow("%s at the folder's and the lock file's name", qPrintable(kind))
            << kind << "folder and lock file" << true;
    }
}

// Whatever another user put at this user's names in /tmp, of three starts one after another one
// runs; where its socket's name is taken, the others say once that they cannot reach it. The
// starts run as a user without root's rights, who cannot replace the other user's files.
void TestQtLocalPeer::squattedNamesMakeNoSecondPrimary()
{
    QFETCH(QString, kind);
    QFETCH(QString, names);
    QFETCH(bool, reachable);
    SLVN_NEEDS_ROOT("files of another user need root");
    for (const QString &path : namesInTmp(names, OwnUser))
        QVERIFY2(squat(path, kind), qPrintable(path));
    const QString shared = QStringLiteral("/tmp");

    std::vector<std::unique_ptr<QProcess>> starts;
    QList<QByteArray> said;
    for (int start = 0; start < 3; ++start) {
        starts.push_back(startAs(OwnUser, shared, {QStringLiteral("listen"), AppId}));
        QByteArray output;
        QProcess *tool = starts.back().get();
        QVERIFY2(waitForDecision(tool, &output, 10000), output.constData());
        said << output;
    }
    QVERIFY2(decidedAs(said[0]) == "primary", said[0].constData());
    for (int start = 1; start < 3; ++start) {
        QVERIFY2(decidedAs(said[start]) == "client",
                 qPrintable(QStringLiteral("start %1: ").arg(start + 1) + said[start]));
        QVERIFY2(said[start].count(CannotAsk) == (reachable ? 0 : 1), said[start].constData());
    }

    const QByteArray furtherSaid = sendActivateAs(OwnUser, shared, 5000);
    QVERIFY2(furtherSaid.contains(reachable ? " sent true " : " sent false "),
             furtherSaid.constData());
    QVERIFY2(furtherSaid.count(CannotAsk) == (reachable ? 0 : 1), furtherSaid.constData());
    if (reachable)
        QVERIFY2(waitForOutput(starts.front().get(), &said[0], " message activate", 5000),
                 said[0].constData());
    for (const auto &tool : starts)
        endTool(tool.get());
}

void TestQtLocalPeer::startsAtOnce_data()
{
    QTest::addColumn<int>("count");
    // "folder and lock file": files of another user's at these names, so that the starts keep
    // their names in /tmp itself, where no lock file of theirs counts
    QTest::addColumn<QString>("squatted");
    // the error of every lock call in the home folder, "-" for a home folder that locks
    QTest::addColumn<QString>("homeLockError");
    QTest::newRow("two starts") << 2 << "-"
                                << "-";
    QTest::newRow("three starts") << 3 << "-"
                                  << "-";
    QTest::newRow("two starts, folder and lock file taken") << 2 << "folder and lock file"
                                                            << "-";
    QTest::newRow("three starts, folder and lock file taken") << 3 << "folder and lock file"
                                                              << "-";
    // the names in /tmp decide alone: the user's folder's lock, or where another user took it,
    // the sockets
    QTest::newRow("two starts, home locks fail") << 2 << "-"
                                                 << "ENOLCK";
    QTest::newRow("two starts, home locks fail, folder and lock file taken")
        << 2 << "folder and lock file"
        << "ENOLCK";
    QTest::newRow("three starts, home locks fail, folder and lock file taken")
        << 3 << "folder and lock file"
        << "ENOLCK";
}

// Starts of the user that ask at once: in every round exactly one runs, and a further start
// reaches it.
void TestQtLocalPeer::startsAtOnce()
{
    QFETCH(int, count);
    QFETCH(QString, squatted);
    QFETCH(QString, homeLockError);
    if (squatted != QLatin1String("-"))
        SLVN_NEEDS_ROOT("files of another user need root");
    const QStringList home = homeLockError == QLatin1String("-")
                                 ? QStringList()
                                 : QStringList{QStringLiteral("--home-lock-error"), homeLockError};

    for (int round = 0; round < 20; ++round) {
        if (squatted != QLatin1String("-")) {
            for (const QString &path : namesInTmp(squatted))
                QVERIFY2(squat(path, QStringLiteral("file")), qPrintable(path));
        }
        std::vector<std::unique_ptr<QProcess>> starts;
        QList<QByteArray> said;
        for (int start = 0; start < count; ++start) {
            starts.push_back(startTool(
                home + QStringList{QStringLiteral("--hold"), QStringLiteral("listen"), AppId}));
            said << QByteArray();
            QVERIFY2(waitForOutput(starts.back().get(), &said.last(), " names ", 10000),
                     said.last().constData());
        }
        for (const auto &tool : starts)
            tool->write("go\n");
        int primaries = 0;
        int primaryIndex = -1;
        for (int start = 0; start < count; ++start) {
            QProcess *tool = starts[start].get();
            QByteArray &output = said[start];
            QVERIFY2(waitForDecision(tool, &output, 10000), output.constData());
            if (decidedAs(output) == "primary") {
                ++primaries;
                primaryIndex = start;
            }
        }
        QVERIFY2(primaries == 1,
                 qPrintable(QStringLiteral("round %1: %2 primaries: ").arg(round).arg(primaries)
                            + said.join(" | ")));
        const ToolRun further =
            runTool(home
                    + QStringList{QStringLiteral("send"), AppId, QStringLiteral("activate"),
                                  QStringLiteral("5000")});
        QCOMPARE(further.exitCode, 0);
        QVERIFY2(waitForOutput(starts[primaryIndex].get(), &said[primaryIndex], " message activate",
                               5000),
                 said[primaryIndex].constData());
        for (const auto &tool : starts)
            endTool(tool.get());
        cleanup();
    }
}

void TestQtLocalPeer::homeWhoseLocksFail_data()
{
    // what every lock call in the home folder of the start under test fails with
    QTest::addColumn<QString>("error");
    // what runs as it starts: "nothing", "client" (on a home folder that locks) or "client on
    // this home" (whose lock calls fail the same way)
    QTest::addColumn<QString>("running");
    QTest::addColumn<QByteArray>("decided");

    // no locks on that home folder: the names in /tmp decide
    QTest::newRow("no locks available, nothing runs") << "ENOLCK"
                                                      << "nothing" << QByteArray("primary");
    QTest::newRow("input/output error, nothing runs") << "EIO"
                                                      << "nothing" << QByteArray("primary");
    QTest::newRow("no locks available, a client runs") << "ENOLCK"
                                                       << "client" << QByteArray("client");
    QTest::newRow("no locks available, a client on this home runs")
        << "ENOLCK"
        << "client on this home" << QByteArray("client");
    // a lock held elsewhere, whether or not the process that holds it is still to be seen
    QTest::newRow("held, nothing else runs") << "EAGAIN"
                                             << "nothing" << QByteArray("client");
    QTest::newRow("held (EACCES), nothing else runs") << "EACCES"
                                                      << "nothing" << QByteArray("client");
}

// A home folder whose lock calls fail with an error other than a holder's cannot hold the lock:
// a start there runs when nothing else does, and finds a client that runs, whether that one
// holds the lock in a home folder that locks or only the names in /tmp.
void TestQtLocalPeer::homeWhoseLocksFail()
{
    QFETCH(QString, error);
    QFETCH(QString, running);
    QFETCH(QByteArray, decided);
    const QStringList home{QStringLiteral("--home-lock-error"), error};

    std::unique_ptr<QProcess> first;
    QByteArray firstSaid;
    if (running != QLatin1String("nothing")) {
        first = startTool((running == QLatin1String("client") ? QStringList() : home)
                          + QStringList{QStringLiteral("listen"), AppId});
        QVERIFY2(waitForDecision(first.get(), &firstSaid, 10000), firstSaid.constData());
        QCOMPARE(decidedAs(firstSaid), QByteArray("primary"));
    }
    auto start = startTool(home + QStringList{QStringLiteral("listen"), AppId});
    QByteArray said;
    QVERIFY2(waitForDecision(start.get(), &said, 10000), said.constData());
    QVERIFY2(decidedAs(said) == decided, said.constData());

    if (error == QLatin1String("EAGAIN") || error == QLatin1String("EACCES")) {
        // held, and nobody listens: the start says so and lets the failing calls pass unwarned
        QVERIFY2(said.contains(CannotAsk), said.constData());
        QVERIFY2(!said.contains("QtLockedFile::lock()"), said.constData());
    } else {
        // the failure is named once, and so is what decides instead
        QVERIFY2(!said.contains(CannotAsk), said.constData());
        if (running != QLatin1String("client")) {
            QVERIFY2(said.count("only the names in the temporary folder tell") == 1,
                     said.constData());
            QVERIFY2(said.contains("cannot lock the lock file"), said.constData());
        }
        // a further start on that home reaches the client that runs
        QProcess *primary = decided == "primary" ? start.get() : first.get();
        QByteArray &primarySaid = decided == "primary" ? said : firstSaid;
        const ToolRun further =
            runTool(home
                    + QStringList{QStringLiteral("send"), AppId, QStringLiteral("activate"),
                                  QStringLiteral("5000")});
        QCOMPARE(further.exitCode, 0);
        QVERIFY2(waitForOutput(primary, &primarySaid, " message activate", 5000),
                 primarySaid.constData());
    }
    endTool(start.get());
    if (first)
        endTool(first.get());
}

void TestQtLocalPeer::socketAtTheNameIsReplacedOnlyWhenSilent_data()
{
    // what stands at the socket's name in the user's folder as a start that takes every lock
    // goes to listen: a client of the user's that holds no lock (of an older build) listening
    // there, or the socket file of one that was killed
    QTest::addColumn<bool>("listening");
    QTest::newRow("a client listens") << true;
    QTest::newRow("left by a client that was killed") << false;
}

// A start removes a socket at its name only once nothing answers on it: the client that listens
// there keeps its socket and gets the start's message.
void TestQtLocalPeer::socketAtTheNameIsReplacedOnlyWhenSilent()
{
    QFETCH(bool, listening);
    const QString socketPath = ownFolder() + QLatin1Char('/') + ownNames();
    QVERIFY(QDir().mkpath(ownFolder()));
    QVERIFY(::chmod(QFile::encodeName(ownFolder()).constData(), 0700) == 0);
    QLocalServer older;
    if (listening) {
        QVERIFY2(older.listen(socketPath), qPrintable(older.errorString()));
    } else {
        // bound and closed at once: the socket file stays, as after a kill
        const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, QFile::encodeName(socketPath).constData(),
                 sizeof address.sun_path);
        QVERIFY(socket >= 0);
        QVERIFY(::bind(socket, reinterpret_cast<const struct sockaddr *>(&address), sizeof address)
                == 0);
        ::close(socket);
    }
    struct stat before = {};
    QVERIFY(::lstat(QFile::encodeName(socketPath).constData(), &before) == 0);
    QSignalSpy connections(&older, &QLocalServer::newConnection);

    auto start = startTool({QStringLiteral("listen"), AppId});
    QByteArray said;
    QVERIFY2(waitForDecision(start.get(), &said, 10000), said.constData());
    struct stat after = {};
    QVERIFY(::lstat(QFile::encodeName(socketPath).constData(), &after) == 0);
    if (listening) {
        QVERIFY2(decidedAs(said) == "client", said.constData());
        QCOMPARE(after.st_ino, before.st_ino);
        QVERIFY(!connections.isEmpty() || connections.wait(5000));
    } else {
        QVERIFY2(decidedAs(said) == "primary", said.constData());
        QVERIFY(after.st_ino != before.st_ino);
        const ToolRun further = runTool(
            {QStringLiteral("send"), AppId, QStringLiteral("activate"), QStringLiteral("5000")});
        QCOMPARE(further.exitCode, 0);
        QVERIFY2(waitForOutput(start.get(), &said, " message activate", 5000), said.constData());
    }
    endTool(start.get());
}

// A start that finds the deciding lock held waits for the running client's socket once: asked
// again (as it sends its message), it looks without waiting.
void TestQtLocalPeer::unreachableClientIsWaitedForOnce()
{
    QCOMPARE(QtLocalPeer::SocketWaitMs, 1000);
    const int waitMs = 4000;
    QtLocalPeer::setSocketWaitForTests(waitMs);
    const auto restore =
        qScopeGuard([] { QtLocalPeer::setSocketWaitForTests(QtLocalPeer::SocketWaitMs); });
    // a client that holds the lock but cannot listen: a folder stands at its socket's name
    const QString socketPath = ownFolder() + QLatin1Char('/') + ownNames();
    QVERIFY(QDir().mkpath(socketPath));
    auto first = startTool({QStringLiteral("listen"), AppId});
    QByteArray firstSaid;
    QVERIFY2(waitForDecision(first.get(), &firstSaid, 10000), firstSaid.constData());
    QCOMPARE(decidedAs(firstSaid), QByteArray("primary"));

    {
        QtLocalPeer second(nullptr, AppId);
        QVERIFY(second.isClient());
        QVERIFY(!second.canReachPrimary());
        QElapsedTimer again;
        again.start();
        QVERIFY(second.isClient());
        QVERIFY(!second.sendMessage(QStringLiteral("activate"), 1000));
        const qint64 took = again.elapsed();
        QVERIFY2(took < waitMs, qPrintable(QString::number(took)));
    }
    endTool(first.get());
}

QTEST_GUILESS_MAIN(TestQtLocalPeer)
#include "tst_qtlocalpeer.moc"
