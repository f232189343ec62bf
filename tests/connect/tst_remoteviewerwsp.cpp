// Runs in a network namespace of its own (tests/connect/CMakeLists.txt): there the ports 5000 to
// 6000 are free unless this test holds them. The proxy viewer keeps listening on the port it
// chose and hands that socket to the proxy program, so the port never stands free for another
// user of the machine.

#include "filegolden.h"
#include "logcapture.h"
#include "networkrequest.h"
#include "otheruser.h"
#include "processlog.h"
#include "remoteviewerwsp.h"

#include "testwsproxy.h"

#include <QDir>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The name that iniFile() expects checkTmpFile() to find on the temporary ini file; the error text
// in handsOverListeningSocket() spells it out again.
const QString ProxyProgram = QStringLiteral("vdi-proxy");

// A range of ports to occupy on one address, both ends included. The defaults 0 and -1 make an
// empty range, so hold() opens nothing and succeeds.
struct HeldPorts
{
    QString address;
    int first = 0;
    int last = -1;
};

// An empty listenHost leaves the viewer's own default in place, which port() checks. The other
// three values are the ones that the expected ini texts spell out, so they change together.
std::unique_ptr<RemoteViewerWSP> proxyViewer(const QString &listenHost = QString())
{
    std::unique_ptr<RemoteViewerWSP> viewer(new RemoteViewerWSP);
    viewer->proxy = QStringLiteral("wss://px.example/t");
    viewer->gusid = QStringLiteral("G-1");
    viewer->ursi = QStringLiteral("U-1");
    if (!listenHost.isEmpty())
        viewer->listenHost = listenHost;
    return viewer;
}

// The port a descriptor listens on; 0 when it is no listening socket.
int listeningPort(int descriptor)
{
    // Stays 0 unless the socket accepts connections. A closed descriptor, or -1, makes getsockopt
    // fail and gives 0 too, so a caller can compare the result with a port without checking the
    // descriptor first.
    int listening = 0;
    socklen_t size = sizeof listening;
    sockaddr_in address = {};
    socklen_t addressSize = sizeof address;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening
        || ::getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &addressSize) != 0)
        return 0;
    // The port is stored in network byte order; without ntohs, 5000 would read as 34835 on a
    // little-endian machine.
    return ntohs(address.sin_port);
}

// The value of the proxy's ini line "key = value"; empty when there is none.
QString iniValue(const QByteArray &fileData, const QString &key)
{
    // The " = " belongs to the match, so the key "listen" does not hit the line "listen-fd = 7".
    // For the key "listen-fd", 9 characters plus 3 are skipped and "7" is left.
    for (const QString &line : QString::fromLocal8Bit(fileData).split(QLatin1Char('\n'))) {
        if (line.startsWith(key + QStringLiteral(" = ")))
            return line.mid(key.size() + 3);
    }
    return QString();
}

// A stand-in proxy program, "python3 -c ... INI REPORT": says in REPORT whether the descriptor
// that INI's "listen-fd" line names is open in it and listening, and on which port.
const QString ListenerReport = QStringLiteral(
    "import socket, sys\n"
    "ini, report = sys.argv[1:3]\n"
    "fd = [int(l.split('=')[1]) for l in open(ini) if l.startswith('listen-fd')][0]\n"
    "try:\n"
    "    s = socket.socket(fileno=fd)\n"
    "    text = 'listening %d' % s.getsockname()[1] if s.getsockopt(\n"
    "        socket.SOL_SOCKET, socket.SO_ACCEPTCONN) else 'not listening'\n"
    "except OSError as e:\n"
    "    text = 'closed'\n"
    "open(report + '.new', 'w').write(text)\n"
    "import os\n"
    "os.rename(report + '.new', report)\n");

// Another user's try to take PORT on 127.0.0.1, as hard as a user may: "taken" or "refused".
const QString OtherUserBind =
    QStringLiteral("import socket, sys\n"
                   "s = socket.socket()\n"
                   "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                   "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)\n"
                   "try:\n"
                   "    s.bind(('127.0.0.1', int(sys.argv[1])))\n"
                   "    s.listen()\n"
                   "    print('taken')\n"
                   "except OSError as e:\n"
                   "    print('refused', e.errno)\n");

// The viewer behind the proxy program: "python3 -c ... PORT REPORT" sends a greeting through
// 127.0.0.1:PORT and writes what came back to REPORT.
const QString GreetingViewer = QStringLiteral("import os, socket, sys\n"
                                              "port, report = int(sys.argv[1]), sys.argv[2]\n"
                                              "s = socket.create_connection(('127.0.0.1', port))\n"
                                              "s.settimeout(60)\n"
                                              "s.sendall(b'hello from the viewer')\n"
                                              "got = b''\n"
                                              "try:\n"
                                              "    while len(got) < 7:\n"
                                              "        chunk = s.recv(64)\n"
                                              "        if not chunk: break\n"
                                              "        got += chunk\n"
                                              "except OSError:\n"
                                              "    pass\n"
                                              "open(report + '.new', 'wb').write(got)\n"
                                              "os.rename(report + '.new', report)\n");

// A file that cannot be opened reads as empty, so callers wait until the report exists. The Python
// scripts write to a ".new" file and rename it, which means a report that exists is complete.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Needed to carry HeldPorts through a QtTest data column. The macro has to stand outside any
// namespace, behind the type.
Q_DECLARE_METATYPE(HeldPorts)

class TestRemoteViewerWSP : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void port_data();
    void port();
    void iniFile_data();
    void iniFile();
    void ticketMaskedInLog();
    void lineBreaks_data();
    void lineBreaks();
    void arguments_data();
    void arguments();
    void secondPrepareKeepsPortAndFile();
    void unwritableFolder();
    void handsOverListeningSocket();
    void otherUserCannotTakePort();

private:
    // False as soon as one port cannot be taken; the ones taken before stay held until cleanup().
    bool hold(const HeldPorts &ports);

    // Receives the viewer's ini files through TMPDIR, and also the copies and reports that the
    // tests write themselves.
    QTemporaryDir tmp;
    std::unique_ptr<LogCapture> log;
    // A server gives its port back when it is destroyed, so a port is held exactly as long as its
    // entry stays here.
    std::vector<std::unique_ptr<QTcpServer>> held;
};

void TestRemoteViewerWSP::initTestCase()
{
    // Outside such a namespace any other program could sit on a port of the range, and the exact
    // numbers that port() expects would not hold.
    QVERIFY2(qgetenv("SLVN_TEST_NAMESPACE") == "1",
             "this test must run in its own network namespace (tests/support/run-in-namespace.sh)");
    // holding all 1001 ports takes a descriptor each
    struct rlimit limit;
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // A process may raise its soft limit up to the hard limit without special rights.
    limit.rlim_cur = limit.rlim_max;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    // 1100 leaves 99 descriptors beyond the 1001 held ports for the log, the temporary files, the
    // viewer's socket and whatever else the process has open.
    QVERIFY2(limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 1100,
             qPrintable(QStringLiteral("this test holds 1001 ports and needs 1100 open files; "
                                       "the hard limit is %1")
                            .arg(qulonglong(limit.rlim_max))));
    QVERIFY(tmp.isValid());
    // Qt looks up the temporary folder in TMPDIR on Unix. unwritableFolder() changes the variable
    // for a moment and puts this value back.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    qputenv("LC_ALL", "C.UTF-8");
}

void TestRemoteViewerWSP::init()
{
    log.reset(new LogCapture);
    QVERIFY(log->isValid());
    // The log level and the SSL setting belong to the whole process. A failed check returns from a
    // test at once, possibly before the test restores them, so each row starts by setting both.
    ProcessLog::setLogLevel(ProcessLog::defaultLogLevel);
    NetworkRequest::setGlobalIgnoreSslErrors(false);
    // Takes away reports and ini copies as well: a report from an earlier run would end a wait
    // before the new program has written anything. Subfolders are left alone.
    for (const QString &name : QDir(tmp.path()).entryList(QDir::Files))
        QFile::remove(tmp.filePath(name));
}

void TestRemoteViewerWSP::cleanup()
{
    // Frees the held ports, so the next row starts with the full range again.
    held.clear();
    log.reset();
}

bool TestRemoteViewerWSP::hold(const HeldPorts &ports)
{
    // The last port is included: 5000 to 6000 makes 1001 servers, and 5000 to 5000 makes one.
    for (int port = ports.first; port <= ports.last; ++port) {
        std::unique_ptr<QTcpServer> server(new QTcpServer);
        if (!server->listen(QHostAddress(ports.address), quint16(port))) {
            qWarning("cannot hold %s:%d: %s", qPrintable(ports.address), port,
                     qPrintable(server->errorString()));
            return false;
        }
        // The server has to outlive this loop, since its destructor would close the socket and
        // free the port.
        held.push_back(std::move(server));
    }
    return true;
}

void TestRemoteViewerWSP::port_data()
{
    // An "expected" of 0 means that prepare() must fail. An empty "iniHost" stands for the
    // viewer's default address.
    QTest::addColumn<HeldPorts>("ports");
    QTest::addColumn<QString>("iniHost");
    QTest::addColumn<int>("expected"); // -1: one the system picks, outside 5000..6000
    // the socket stays open for the proxy program; for a name other than "localhost" it cannot
    QTest::addColumn<bool>("kept");
    const QString local = QStringLiteral("127.0.0.1");
    // Names under ".invalid" are reserved and never resolve, so these rows do not depend on a name
    // server.
    const QString name = QStringLiteral("proxy-host.invalid");
    QTest::newRow("none") << HeldPorts() << QString() << 5000 << true;
    QTest::newRow("5000 and 5001") << HeldPorts{local, 5000, 5001} << QString() << 5002 << true;
    // A listener on the wildcard address covers the loopback address too, so 5000 counts as taken
    // and 5001 follows.
    QTest::newRow("5000 on every address")
        << HeldPorts{QStringLiteral("0.0.0.0"), 5000, 5000} << QString() << 5001 << true;
    // The same port on a different address is no conflict: the viewer binds its own loopback
    // address only and still gets 5000.
    QTest::newRow("5000 on another loopback address")
        << HeldPorts{QStringLiteral("127.0.0.2"), 5000, 5000} << QString() << 5000 << true;
    // Guards the upper end of the range, where a loop that stops one short would fall through to a
    // port of the system's choice.
    QTest::newRow("5000 to 5999: 6000 is still tried")
        << HeldPorts{local, 5000, 5999} << QString() << 6000 << true;
    // another program holding the whole range blocks nothing
    QTest::newRow("5000 to 6000: one the system picks")
        << HeldPorts{local, 5000, 6000} << QString() << -1 << true;
    QTest::newRow("every address") << HeldPorts() << QStringLiteral("0.0.0.0") << 5000 << true;
    // Unlike any other name, "localhost" is handled as the loopback address: the socket is kept,
    // and in the next row a port held on another loopback address does not count.
    QTest::newRow("localhost") << HeldPorts() << QStringLiteral("localhost") << 5000 << true;
    QTest::newRow("localhost, 5000 on another loopback address")
        << HeldPorts{QStringLiteral("127.0.0.2"), 5000, 5000} << QStringLiteral("localhost") << 5000
        << true;
    QTest::newRow("a name") << HeldPorts() << name << 5000 << false;
    // a name is probed on every IPv4 address, so a port held on any of them is skipped
    QTest::newRow("a name, 5000 on another loopback address")
        << HeldPorts{QStringLiteral("127.0.0.2"), 5000, 5000} << name << 5001 << false;
    // Only one address is held here, yet the whole range counts as taken, because the probe for a
    // name covers every IPv4 address.
    QTest::newRow("a name, 5000 to 6000: one the system picks")
        << HeldPorts{local, 5000, 6000} << name << -1 << false;
    // no socket at all: the step fails
    QTest::newRow("an address of no interface here")
        << HeldPorts() << QStringLiteral("192.0.2.1") << 0 << false;
}

void TestRemoteViewerWSP::port()
{
    QFETCH(HeldPorts, ports);
    QFETCH(QString, iniHost);
    QFETCH(int, expected);
    QFETCH(bool, kept);
    // The ports must be occupied before prepare(), which is where the viewer chooses its port.
    QVERIFY(hold(ports));

    auto viewer = proxyViewer(iniHost);
    const QString host = iniHost.isEmpty() ? QStringLiteral("127.0.0.1") : iniHost;
    QCOMPARE(viewer->listenHost, host);
    // The address belongs to no interface, so no port on it can be bound. A failed prepare()
    // leaves nothing behind: port 0, no descriptor, no file.
    if (expected == 0) {
        QVERIFY(!viewer->prepare());
        QVERIFY(!viewer->prepared);
        QCOMPARE(int(viewer->port), 0);
        QCOMPARE(viewer->listeningDescriptor(), -1);
        QVERIFY(viewer->tmpFilePath.isEmpty());
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList());
        return;
    }
    QVERIFY(viewer->prepare());
    const int port = viewer->port;
    // With 5000 to 6000 all held, the number itself cannot be foreseen, only that it is a real
    // port outside the range.
    if (expected < 0)
        QVERIFY2(port > 0 && (port < 5000 || port > 6000), qPrintable(QString::number(port)));
    else
        QCOMPARE(port, expected);
    const QStringList lines = QString::fromLocal8Bit(viewer->fileData).split('\n');
    QCOMPARE(lines.value(1), QStringLiteral("listen = %1:%2").arg(host).arg(port));

    // A second listener on the same port tells whether the viewer really holds it. This works for
    // the wildcard row too, since a socket listening there also blocks the loopback address.
    QTcpServer other;
    const bool otherListens =
        other.listen(QHostAddress(QStringLiteral("127.0.0.1")), quint16(port));
    if (!kept) {
        // the probe let the port go again, for the proxy program
        QVERIFY2(otherListens, qPrintable(other.errorString()));
        // With no socket kept, the file must not name a descriptor either; its "listen" line alone
        // then carries the port.
        QCOMPARE(viewer->listeningDescriptor(), -1);
        QCOMPARE(iniValue(viewer->fileData, QStringLiteral("listen-fd")), QString());
        return;
    }
    // no other program can take the port before the proxy program has it
    QVERIFY(!otherListens);
    // Ties three things together: the port the viewer reports, the port the descriptor really
    // listens on, and the number written to the ini file.
    const int descriptor = viewer->listeningDescriptor();
    QCOMPARE(listeningPort(descriptor), port);
    QCOMPARE(iniValue(viewer->fileData, QStringLiteral("listen-fd")), QString::number(descriptor));
    QCOMPARE(lines.last(), QString()); // the line ends the file, the other lines as they were
    // The text ends in a line break, so split() adds an empty last part. The full file has 7 lines
    // and gives 8 parts, which puts "listen-fd" at index 6, that is size - 2.
    QCOMPARE(lines.value(lines.size() - 2), QStringLiteral("listen-fd = %1").arg(descriptor));
}

void TestRemoteViewerWSP::iniFile_data()
{
    QTest::addColumn<QString>("gusid");
    QTest::addColumn<QString>("ursi");
    QTest::addColumn<bool>("ignoreSsl");
    // "%FD%" stands for the descriptor's number, which is known only after prepare().
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("session identifiers")
        << "G-1"
        << "U-1" << false
        << QByteArray("[section_1]\nlisten = 127.0.0.1:5000\nproxy = wss://px.example/t\n"
                      "ssl-verify = 1\nGUSID = G-1\nURSI = U-1\nlisten-fd = %FD%\n");
    // An empty identifier drops its whole line; a line such as "GUSID = " with nothing behind it
    // would fail the comparison.
    QTest::newRow("no session identifiers")
        << ""
        << "" << false
        << QByteArray("[section_1]\nlisten = 127.0.0.1:5000\nproxy = wss://px.example/t\n"
                      "ssl-verify = 1\nlisten-fd = %FD%\n");
    // The two identifiers are independent: URSI is written although GUSID is missing.
    QTest::newRow("only URSI") << ""
                               << "U-1" << false
                               << QByteArray("[section_1]\nlisten = 127.0.0.1:5000\n"
                                             "proxy = wss://px.example/t\nssl-verify = 1\n"
                                             "URSI = U-1\nlisten-fd = %FD%\n");
    // The flag is written inverted: ignoring SSL errors turns "ssl-verify" to 0.
    QTest::newRow("ignore-SSL")
        << "G-1"
        << "U-1" << true
        << QByteArray("[section_1]\nlisten = 127.0.0.1:5000\nproxy = wss://px.example/t\n"
                      "ssl-verify = 0\nGUSID = G-1\nURSI = U-1\nlisten-fd = %FD%\n");
}

void TestRemoteViewerWSP::iniFile()
{
    QFETCH(QString, gusid);
    QFETCH(QString, ursi);
    QFETCH(bool, ignoreSsl);
    QFETCH(QByteArray, expected);
    // Has to be set before prepare(), because the text of the file is made there.
    NetworkRequest::setGlobalIgnoreSslErrors(ignoreSsl);

    auto viewer = proxyViewer();
    viewer->gusid = gusid;
    viewer->ursi = ursi;
    QVERIFY(viewer->prepare());
    NetworkRequest::setGlobalIgnoreSslErrors(false);
    expected.replace("%FD%", QByteArray::number(viewer->listeningDescriptor()));
    QCOMPARE(viewer->fileData, expected);
    // The proxy URL has no query here, so there is nothing to mask and the log copy equals the
    // file.
    QCOMPARE(viewer->logFileData, expected);
    QVERIFY(viewer->unencryptedLogFileData.isEmpty());
    const QString problem = FileGolden::checkTmpFile(viewer->tmpFilePath, ProxyProgram,
                                                     QStringLiteral(".ini"), expected);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestRemoteViewerWSP::ticketMaskedInLog()
{
    auto viewer = proxyViewer();
    viewer->proxy = QStringLiteral("wss://px.example/t?ticket=tk-canary-7d1e&node=2");
    QVERIFY(viewer->prepare());
    const QByteArray head("[section_1]\nlisten = 127.0.0.1:5000\nproxy = ");
    // Built after prepare(), since it needs the number of the listening descriptor.
    const QByteArray tail("\nssl-verify = 1\nGUSID = G-1\nURSI = U-1\nlisten-fd = "
                          + QByteArray::number(viewer->listeningDescriptor()) + "\n");
    QCOMPARE(viewer->fileData, head + viewer->proxy.toUtf8() + tail);
    // The value of every query parameter is masked, the harmless "node" included, while the names
    // stay readable. The file for the proxy program keeps the full URL.
    QCOMPARE(viewer->logFileData, head + "wss://px.example/t?ticket=*****&node=*****" + tail);
    QCOMPARE(log->leakedSecrets({QStringLiteral("tk-canary-7d1e")}), QStringList());
}

void TestRemoteViewerWSP::lineBreaks_data()
{
    // "field" names the viewer's member and "key" the name in the ini file, which the log message
    // uses. They differ most for listenHost, whose line is "listen".
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("key");
    QTest::newRow("proxy") << "proxy"
                           << "proxy";
    QTest::newRow("GUSID") << "gusid"
                           << "GUSID";
    QTest::newRow("URSI") << "ursi"
                          << "URSI";
    QTest::newRow("listen host") << "listenHost"
                                 << "listen";
}

// A value with a line break would add lines to the proxy's file: no port is taken and no file
// written, and the log names the key.
void TestRemoteViewerWSP::lineBreaks()
{
    QFETCH(QString, field);
    QFETCH(QString, key);
    auto viewer = proxyViewer();
    // Pointers into the viewer let a data row pick by name the member to spoil; they are valid
    // only while the viewer lives.
    const QMap<QString, QString *> fields{{QStringLiteral("proxy"), &viewer->proxy},
                                          {QStringLiteral("gusid"), &viewer->gusid},
                                          {QStringLiteral("ursi"), &viewer->ursi},
                                          {QStringLiteral("listenHost"), &viewer->listenHost}};
    // For an unknown name value() would return a null pointer, which the loop below dereferences.
    QVERIFY(fields.contains(field));
    // Were the break let through, "G-1" would be followed by "ssl-verify = 0" on a line of its
    // own, the very setting that the ignore-SSL row writes.
    for (const QString &breakText : {QStringLiteral("\n"), QStringLiteral("\r")}) {
        *fields.value(field) += breakText + QStringLiteral("ssl-verify = 0");
        QVERIFY(!viewer->prepare());
        QVERIFY(!viewer->prepared);
        QCOMPARE(int(viewer->port), 0);
        QVERIFY(viewer->tmpFilePath.isEmpty());
        QVERIFY(viewer->arguments.isEmpty());
    }
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList());
    const QString line =
        QStringLiteral("The value of \"%1\" holds a line break; no connection file is written")
            .arg(key);
    // Two refused calls give two equal lines. They name the key but do not repeat the value.
    QCOMPARE(log->linesAtLevel(QStringLiteral("ERROR")), QStringList({line, line}));
}

void TestRemoteViewerWSP::arguments_data()
{
    QTest::addColumn<bool>("debug");
    QTest::newRow("debug") << true;
    QTest::newRow("no debug") << false;
}

void TestRemoteViewerWSP::arguments()
{
    QFETCH(bool, debug);
    // The debug bit is added to the default level, so the rest of the logging stays as in the
    // other tests.
    ProcessLog::setLogLevel(ProcessLog::defaultLogLevel | (debug ? ProcessLog::debugLogLevel : 0));
    auto viewer = proxyViewer();
    QVERIFY(viewer->prepare());
    // "--debug" has to come before "-c", and the arguments for the log are the same list,
    // unmasked.
    const QStringList expected =
        (debug ? QStringList{QStringLiteral("--debug")} : QStringList())
        + QStringList{QStringLiteral("-c"), QDir::toNativeSeparators(viewer->tmpFilePath)};
    QCOMPARE(viewer->arguments, expected);
    QCOMPARE(viewer->logArguments, expected);
}

void TestRemoteViewerWSP::secondPrepareKeepsPortAndFile()
{
    auto viewer = proxyViewer();
    QVERIFY(viewer->prepare());
    QCOMPARE(int(viewer->port), 5000);
    const QString path = viewer->tmpFilePath;
    const QByteArray data = viewer->fileData;
    const QStringList arguments = viewer->arguments;
    const int descriptor = viewer->listeningDescriptor();

    // A new search for a port would find 5000 held by the viewer itself and move on to 5001. Port,
    // descriptor and file must therefore be the ones from the first call.
    QVERIFY(viewer->prepare());
    QCOMPARE(int(viewer->port), 5000);
    QCOMPARE(viewer->listeningDescriptor(), descriptor);
    QCOMPARE(viewer->tmpFilePath, path);
    QCOMPARE(viewer->fileData, data);
    QCOMPARE(viewer->arguments, arguments);
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files).size(), 1);
}

void TestRemoteViewerWSP::unwritableFolder()
{
    // Neither "missing" nor "folder" exists, so the ini file cannot be created there.
    qputenv("TMPDIR", QFile::encodeName(tmp.filePath(QStringLiteral("missing/folder"))));
    auto viewer = proxyViewer();
    // The result is kept and checked only after TMPDIR is back, since a failing QVERIFY returns at
    // once and would leave the wrong folder to the tests that follow.
    const bool prepared = viewer->prepare();
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    QVERIFY(!prepared);
    QVERIFY(!viewer->prepared);
    QVERIFY(viewer->tmpFilePath.isEmpty());
    // nothing is left listening for a proxy program that will not come
    QCOMPARE(int(viewer->port), 0);
    QCOMPARE(viewer->listeningDescriptor(), -1);
    // Taking port 5000 anew proves that the socket is closed, not merely that the viewer has
    // forgotten its number.
    QTcpServer next;
    QVERIFY2(next.listen(QHostAddress(QStringLiteral("127.0.0.1")), 5000),
             qPrintable(next.errorString()));
}

// The program started gets the very socket, still listening; no other program the client starts
// meanwhile holds it, and the client holds it no longer once the program started.
void TestRemoteViewerWSP::handsOverListeningSocket()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    QVERIFY2(!python.isEmpty(), "this test needs python3");
    auto viewer = proxyViewer();
    QVERIFY(viewer->prepare());
    // Noted now because listeningDescriptor() gives -1 once the socket has been handed over, while
    // the number is still needed for the fcntl check.
    const int descriptor = viewer->listeningDescriptor();
    QCOMPARE(listeningPort(descriptor), 5000);
    // the ini file goes with the proxy program; the stand-in reads a copy
    const QString ini = tmp.filePath(QStringLiteral("copy.ini"));
    QVERIFY(QFile::copy(viewer->tmpFilePath, ini));

    const QString otherReport = tmp.filePath(QStringLiteral("other.report"));
    // Started by QProcess directly and not through the viewer, so the number in the ini file must
    // not be an open descriptor in this program.
    QVERIFY(QProcess::startDetached(python, {"-c", ListenerReport, ini, otherReport}));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(otherReport), 30000);
    QCOMPARE(readFile(otherReport), QByteArray("closed"));

    const QString report = tmp.filePath(QStringLiteral("proxy.report"));
    qint64 pid = 0;
    // The viewer's own startDetached() is what passes the socket on; the script and its ini file
    // are the same as before, so only the way of starting differs.
    QVERIFY(viewer->startDetached(python, {"-c", ListenerReport, ini, report}, &pid));
    QVERIFY(pid > 0);
    QCOMPARE(viewer->listeningDescriptor(), -1);
    // fcntl fails on a closed descriptor, which shows that the client's copy is really gone and
    // not just that the viewer reports -1.
    QVERIFY(::fcntl(descriptor, F_GETFD) < 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(report), 30000);
    QCOMPARE(readFile(report), QByteArray("listening 5000"));
    // with the stand-in gone, no one holds the port any more
    const auto portFree = [] {
        // The temporary server closes again at the end of the statement, so one try does not block
        // the next while the test polls for the detached program to end.
        return QTcpServer().listen(QHostAddress(QStringLiteral("127.0.0.1")), 5000);
    };
    QTRY_VERIFY_WITH_TIMEOUT(portFree(), 30000);

    // the socket went with the first start
    QVERIFY(!viewer->startDetached(python, {"-c", "pass"}, &pid));
    QCOMPARE(
        log->linesAtLevel(QStringLiteral("ERROR")),
        QStringList{QStringLiteral("The socket of port 5000 was handed to vdi-proxy already")});
}

// Between prepare() and the start another user of the machine cannot take the port, and the
// viewer behind the built proxy program reaches the broker's proxy through it.
void TestRemoteViewerWSP::otherUserCannotTakePort()
{
    SLVN_NEEDS_ROOT("trying the port as another user (setpriv --reuid 65534) needs root");
    const QString python = AnotherUser::systemPython();
    QVERIFY2(!python.isEmpty(), "this test needs /usr/bin/python3 (python3)");
    TestWsProxy::clearProxyEnvironment();
    TestWsProxy brokerProxy;
    QVERIFY2(brokerProxy.start(), qPrintable(brokerProxy.errorString()));
    TestWsScript script;
    // Seven bytes, the number that GreetingViewer reads before it stops; the reply and the script
    // have to change together.
    script.replies = {QByteArray("WELCOME")};
    brokerProxy.setScript(script);

    auto viewer = proxyViewer();
    // The path is looked up again in the proxy's recorded requests, to show that the connection
    // used the URL from the ini file.
    viewer->proxy = brokerProxy.url().toString() + QStringLiteral("/px/1");
    QVERIFY(viewer->prepare());
    const QString port = QString::number(viewer->port);

    QProcess other;
    // The script sets SO_REUSEADDR and SO_REUSEPORT before it binds. On Linux neither lets a
    // different user share a port on which a socket already listens.
    other.start(QStringLiteral("setpriv"),
                AnotherUser::setprivArguments(python, {"-c", OtherUserBind, port}));
    QVERIFY(other.waitForFinished(30000));
    const QByteArray said = other.readAllStandardOutput().trimmed();
    // "refused" is followed by the error number, so only the start is compared. If setpriv or
    // python did not run at all, the output is empty, the check fails and stderr tells why.
    QVERIFY2(said.startsWith("refused"), qPrintable(said + other.readAllStandardError()));

    // the proxy program's log goes to a folder of the test
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    // The program started gets its environment at the start, so the variable is needed only around
    // startDetached().
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.filePath(QStringLiteral("config"))));
    const QString report = tmp.filePath(QStringLiteral("viewer.report"));
    qint64 pid = 0;
    // The viewer's own "-c" and ini path come first; the second "-c" belongs to python, whose
    // command line follows them. The result is checked later, so that a failure cannot skip
    // restoring the variable.
    const bool started = viewer->startDetached(
        QStringLiteral(SLVN_PROXY_PROGRAM),
        viewer->arguments + QStringList{python, "-c", GreetingViewer, port, report}, &pid);
    // A null value means that the variable was not set, so it is removed again rather than left
    // behind empty.
    if (configHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", configHome);
    QVERIFY(started);
    // The greeting may arrive in more than one message, hence the join before comparing.
    QTRY_COMPARE_WITH_TIMEOUT(brokerProxy.messages().join(), QByteArray("hello from the viewer"),
                              30000);
    // value(0) gives an empty URL when no request came, so the check fails cleanly instead of
    // reading past the list.
    QCOMPARE(brokerProxy.requestUrls().value(0).path(), QStringLiteral("/px/1"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(report), 30000);
    // The reply came all the way back through the port that prepare() took, which completes the
    // round trip.
    QCOMPARE(readFile(report), QByteArray("WELCOME"));
}

QTEST_GUILESS_MAIN(TestRemoteViewerWSP)
#include "tst_remoteviewerwsp.moc"
