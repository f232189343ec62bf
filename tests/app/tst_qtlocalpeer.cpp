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
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// The single-instance channel between two processes: this test process on one side, "peer-tool"
// (tests/support/peertool) on the other, both in a temporary folder of the test's own.

namespace {

const QString AppId = QStringLiteral("Selvarine Client");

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

QString peerTool()
{
    return QStringLiteral(SLVN_PEER_TOOL);
}

// The client's user and the other user of the rows with two users; both run peer-tool.
const uint OwnUser = 1000;
const uint OtherUser = 65534;

// peer-tool as `uid`, in the temporary folder `tempPath`, with `runtimePath` as its
// XDG_RUNTIME_DIR (none when empty).
std::unique_ptr<QProcess> startAs(uint uid, const QString &tempPath, const QStringList &arguments,
                                  const QString &runtimePath = QString())
{
    auto tool = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tempPath);
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!runtimePath.isEmpty())
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimePath);
    tool->setProcessEnvironment(environment);
    tool->start(QStringLiteral("setpriv"),
                QStringList{QStringLiteral("--reuid"), QString::number(uid),
                            QStringLiteral("--regid"), QString::number(uid),
                            QStringLiteral("--clear-groups"), peerTool()}
                    + arguments);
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

private:
    // Runs peer-tool to its end while this process's event loop keeps serving the primary.
    ToolRun runTool(const QStringList &arguments, int limitMs = 30000);
    std::unique_ptr<QProcess> startTool(const QStringList &arguments);

    QTemporaryDir tmp;
};

void TestQtLocalPeer::initTestCase()
{
    QVERIFY(tmp.isValid());
    QVERIFY2(QFileInfo(peerTool()).isExecutable(),
             qPrintable("peer-tool is missing: " + peerTool()));
    // the peer's names live in the temporary folder; this one is the test's own
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    qunsetenv("XDG_RUNTIME_DIR");
    QCOMPARE(QDir::tempPath(), tmp.path());
    previousHandler = qInstallMessageHandler(recordWarnings);
}

void TestQtLocalPeer::init()
{
    warnings.clear();
}

void TestQtLocalPeer::cleanup()
{
    QDir dir(tmp.path());
    for (const QString &name :
         dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        QFileInfo info(dir.filePath(name));
        if (info.isDir())
            QDir(info.filePath()).removeRecursively();
        else
            QFile::remove(info.filePath());
    }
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
    QCOMPARE(peer.socketPath(), tmp.path() + "/" + socketName);
    QCOMPARE(peer.lockFilePath(), tmp.path() + "/" + socketName + "-lockfile");
    // made by the constructor, before anybody asked
    QVERIFY(QFileInfo::exists(peer.lockFilePath()));
    QVERIFY(warnings.isEmpty());
}

void TestQtLocalPeer::namesFolder_data()
{
    // what XDG_RUNTIME_DIR names: "unset", or a folder made with a mode ("0700"), a link to a
    // private folder, a missing or relative path, another user's private folder, a path too
    // long for a socket
    QTest::addColumn<QString>("runtime");
    // the log's reason for the temporary folder; empty when the runtime folder takes the names
    QTest::addColumn<QString>("why");
    QTest::newRow("private folder") << "0700"
                                    << "";
    QTest::newRow("unset") << "unset"
                           << "XDG_RUNTIME_DIR is not set";
    QTest::newRow("open to the group") << "0750"
                                       << "is open to other users (mode 0750)";
    QTest::newRow("open to all") << "0777"
                                 << "is open to other users (mode 0777)";
    QTest::newRow("link to a private folder") << "link"
                                              << "is not a folder";
    QTest::newRow("missing") << "missing"
                             << "cannot be looked at: No such file or directory";
    QTest::newRow("relative") << "relative"
                              << "is not an absolute path";
    QTest::newRow("another user's") << "other"
                                    << "belongs to user 65534, not to this user";
    QTest::newRow("too long for a socket") << "long"
                                           << "is too long a path for a local socket";
}

// The names go to XDG_RUNTIME_DIR only when it is this user's alone; else to the temporary
// folder, and the log says why. Either way a second process of the user finds the first.
void TestQtLocalPeer::namesFolder()
{
    QFETCH(QString, runtime);
    QFETCH(QString, why);
    if (runtime == QLatin1String("other"))
        SLVN_NEEDS_ROOT("a folder of another user needs root");
    QTemporaryDir base;
    QVERIFY(base.isValid());
    QString folder = base.filePath(QStringLiteral("run"));
    if (runtime == QLatin1String("long"))
        folder = base.filePath(QString(100, QLatin1Char('r')));
    const QString privateFolder = base.filePath(QStringLiteral("private"));
    QVERIFY(QDir().mkdir(privateFolder));
    QVERIFY(::chmod(QFile::encodeName(privateFolder).constData(), 0700) == 0);
    if (runtime == QLatin1String("link")) {
        QVERIFY(QFile::link(privateFolder, folder));
    } else if (runtime == QLatin1String("relative")) {
        folder = QStringLiteral("run");
    } else if (runtime != QLatin1String("missing") && runtime != QLatin1String("unset")) {
        QVERIFY(QDir().mkdir(folder));
        const mode_t mode =
            runtime.startsWith(QLatin1Char('0')) ? runtime.toUInt(nullptr, 8) : 0700;
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode) == 0);
        if (runtime == QLatin1String("other"))
            QVERIFY(
                ::chown(QFile::encodeName(folder).constData(), AnotherUser::Uid, AnotherUser::Uid)
                == 0);
    }
    if (runtime != QLatin1String("unset"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
    const auto restore = qScopeGuard([] { qunsetenv("XDG_RUNTIME_DIR"); });

    LogCapture log;
    QVERIFY(log.isValid());
    QtLocalPeer peer(nullptr, AppId);
    const QString expected = why.isEmpty() ? folder : tmp.path();
    QCOMPARE(peer.socketPath(), expected + "/" + peer.socketName());
    QCOMPARE(peer.lockFilePath(), peer.socketPath() + "-lockfile");
    const QStringList said = log.linesContaining(QStringLiteral("Single instance"));
    if (why.isEmpty()) {
        QVERIFY2(said.isEmpty(), qPrintable(said.join('\n')));
    } else {
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.first().contains(why), qPrintable(said.first()));
        QVERIFY2(said.first().contains("the names go to the temporary folder " + tmp.path()),
                 qPrintable(said.first()));
    }
    QVERIFY(!peer.isClient());
    QCOMPARE(fileModeOf(peer.lockFilePath()), 0600);
    const ToolRun second = runTool({QStringLiteral("listen"), AppId});
    QCOMPARE(second.exitCode, 2);
    QVERIFY(warnings.isEmpty());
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
    QVERIFY(QDir(tmp.path()).mkdir(primary.socketName()));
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
    QVERIFY(::chmod(QFile::encodeName(tmp.path()).constData(), 0755) == 0);

    const QString socketPath = tmp.path() + "/" + primary.socketName();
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
    const QString lockPath =
        tmp.path() + "/qtsingleapp-Selvar-c840-" + QString::number(::getuid(), 16) + "-lockfile";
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
    const QString lockPath =
        tmp.path() + "/qtsingleapp-Selvar-c840-" + QString::number(::getuid(), 16) + "-lockfile";
    const QString target = tmp.filePath(QStringLiteral("pointed-to"));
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
    // whether this user's processes have a private XDG_RUNTIME_DIR
    QTest::addColumn<bool>("runtime");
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
    const QString unchecked = QStringLiteral("the client runs without the single-instance check");
    const QString unreachable = QStringLiteral("find this one running but cannot reach it");
    QTest::newRow("lock file and socket")
        << "0666"
        << "socket" << false << QStringList{lockOfOther, socketOfOther, unchecked}
        << QStringList{socketOfOther} << false;
    QTest::newRow("read-only lock file and socket")
        << "0644"
        << "socket" << false << QStringList{"cannot open lock file", socketOfOther, unchecked}
        << QStringList{socketOfOther} << false;
    // this user's own socket still keeps this user's starts together
    QTest::newRow("lock file") << "0666"
                               << "-" << false << QStringList{lockOfOther}
                               << QStringList{lockOfOther} << true;
    QTest::newRow("read-only lock file") << "0644"
                                         << "-" << false << QStringList{"cannot open lock file"}
                                         << QStringList{"cannot open lock file"} << true;
    // This user's lock file, left readable by an older run, read-locked by the other user: the
    // lock says nothing of this user's client, this user's socket does.
    const QString heldByOther =
        QStringLiteral("of user %1, not of this user; the local socket decides").arg(OtherUser);
    QTest::newRow("read lock on this user's lock file")
        << "read"
        << "-" << false << QStringList{heldByOther} << QStringList{} << true;
    // A hard link to a socket this user serves elsewhere, as another user may make one where
    // the system lets users link files they do not own: not connected to, and replaced.
    QTest::newRow("read lock and hard link at the socket's name")
        << "read"
        << "hard link" << false
        << QStringList{heldByOther, QStringLiteral("it has other names as well")} << QStringList{}
        << true;
    // Refused, as a link (or, by a system that keeps users out of others' links in sticky
    // folders, for want of rights), and never followed.
    QTest::newRow("symbolic link at the lock file's name")
        << "link"
        << "-" << false << QStringList{"cannot open lock file"}
        << QStringList{"cannot open lock file"} << true;
    // this user's own lock says the first start runs, but the activation cannot reach it
    QTest::newRow("socket") << "-"
                            << "socket" << false << QStringList{socketOfOther, unreachable}
                            << QStringList{socketOfOther} << false;
    // A link to a socket this user serves elsewhere is never connected to: its server would
    // answer as this user's.
    QTest::newRow("link at the socket's name")
        << "-"
        << "link" << false << QStringList{linkAtSocket, unreachable} << QStringList{linkAtSocket}
        << false;
    QTest::newRow("link at the socket's name and lock file")
        << "0666"
        << "link" << false << QStringList{lockOfOther, linkAtSocket, unchecked}
        << QStringList{lockOfOther, linkAtSocket} << false;
    // In a folder of the user's alone nothing the other user put in the temporary folder counts.
    QTest::newRow("private runtime folder, lock file and socket")
        << "0666"
        << "socket" << true << QStringList{} << QStringList{} << true;
    QTest::newRow("private runtime folder, lock file and link")
        << "0666"
        << "link" << true << QStringList{} << QStringList{} << true;
}

void TestQtLocalPeer::namesTakenByAnotherUser()
{
    QFETCH(QString, lockFileMode);
    QFETCH(QString, socket);
    QFETCH(bool, runtime);
    QFETCH(QStringList, firstSays);
    QFETCH(QStringList, secondSays);
    QFETCH(bool, delivered);
    SLVN_NEEDS_ROOT("running processes of two other users (setpriv --reuid) needs root");

    // A shared temporary folder, as /tmp is: everybody may write, nobody may replace others'
    // files.
    QTemporaryDir shared(QStringLiteral("/tmp/slvn-peer-XXXXXX"));
    QVERIFY(shared.isValid());
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
    const QString names = "qtsingleapp-Selvar-c840-" + QString::number(OwnUser, 16);
    const QString lockPath = shared.path() + "/" + names + "-lockfile";
    // folders of this user's own, which the other user cannot even list: where the other user's
    // lock file link points, where this user serves another socket, its runtime folder
    const QString ownFolder = shared.path() + QStringLiteral("/own");
    const QString target = ownFolder + QStringLiteral("/pointed-to");
    const QString servedFolder = shared.path() + QStringLiteral("/served");
    const QString runtimeFolder = shared.path() + QStringLiteral("/run");
    for (const QString &folder : {ownFolder, servedFolder, runtimeFolder}) {
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chown(QFile::encodeName(folder).constData(), OwnUser, OwnUser) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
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
            QVERIFY(::link(servedPath.constData(),
                           QFile::encodeName(shared.path() + "/" + names).constData())
                    == 0);
            socketArgument = QStringLiteral("-");
        }
    }

    auto other = startAs(OtherUser, shared.path(),
                         {QStringLiteral("squat"), names,
                          lockFileMode == QLatin1String("link") ? "link=" + target : lockFileMode,
                          socketArgument});
    QByteArray otherSaw;
    QVERIFY2(waitForOutput(other.get(), &otherSaw, "squatting", 10000),
             qPrintable("the other user's process did not take the names: " + otherSaw
                        + other->readAllStandardError()));

    // The first start becomes the primary, whatever the other user holds.
    const QString ownRuntime = runtime ? runtimeFolder : QString();
    auto first = startAs(OwnUser, shared.path(), {QStringLiteral("listen"), AppId}, ownRuntime);
    QByteArray firstSaid;
    if (!waitForOutput(first.get(), &firstSaid, " primary ", 10000))
        QFAIL(qPrintable("the first start is not the primary: " + endTool(first.get(), firstSaid)
                         + first->readAllStandardError()));
    for (const QString &line : firstSays)
        QVERIFY2(firstSaid.contains(line.toUtf8()), firstSaid.constData());

    const auto second =
        startAs(OwnUser, shared.path(),
                {QStringLiteral("send"), AppId, QStringLiteral("activate"), QStringLiteral("2000")},
                ownRuntime);
    QVERIFY(second->waitForFinished(30000));
    const QByteArray secondSaid = second->readAllStandardOutput();
    QVERIFY2(secondSaid.contains(delivered ? " sent true " : " sent false "),
             secondSaid.constData());
    for (const QString &line : secondSays)
        QVERIFY2(secondSaid.contains(line.toUtf8()), secondSaid.constData());
    if (delivered)
        QVERIFY2(waitForOutput(first.get(), &firstSaid, " message activate", 5000),
                 firstSaid.constData());
    firstSaid = endTool(first.get(), firstSaid);
    if (runtime) {
        QVERIFY2(!firstSaid.contains("WARNING") && !secondSaid.contains("WARNING"),
                 (firstSaid + secondSaid).constData());
        QVERIFY(firstSaid.contains(" primary " + runtimeFolder.toUtf8() + "/" + names.toUtf8()));
    }

    // Neither the other user's socket nor the socket the link points at was connected to.
    otherSaw = endTool(other.get(), otherSaw);
    QVERIFY2(!otherSaw.contains(" connection"), otherSaw.constData());
    if (served) {
        servedSaw = endTool(served.get(), servedSaw);
        QVERIFY2(!servedSaw.contains(" message "), servedSaw.constData());
    }
    QVERIFY2(!QFileInfo::exists(target), "nothing was made where the link points");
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
    QtLockedFile held(tmp.path() + "/qtsingleapp-Selvar-c840-" + QString::number(::getuid(), 16)
                      + "-lockfile");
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

QTEST_GUILESS_MAIN(TestQtLocalPeer)
#include "tst_qtlocalpeer.moc"
