/*
 * Runs the Kerberos ticket provider against a KDC of its own and checks the exported cache, the
 * service token, the log, standard error and the names of the cache files. initTestCase points
 * TMPDIR at a private folder and starts the KDC; each test then empties the credential cache and
 * fetches what it needs, so no test depends on the tickets of another. The program has a second
 * role: with a certain environment variable set it does one export, prints the file name and
 * exits, which lets a test compare the names of two processes.
 */
#include "kerberosticketprovider.h"

#include "logcapture.h"
#include "testkdc.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace {

const char CachePrefix[] = "krb5_selv_fwd_ccache_";

// What a call wrote to standard error, where the over-long principal message goes.
QByteArray capturingStderr(const std::function<void()> &call)
{
    QTemporaryFile file;
    if (!file.open())
        qFatal("cannot open a file for standard error");
    // Text buffered before the call belongs to the old standard error, so it is written out before
    // the switch.
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    // Switching the descriptor itself also catches what C libraries write, not only output made
    // through Qt.
    dup2(file.handle(), STDERR_FILENO);
    call();
    // Has to come before the descriptor is put back, or text still in the buffer would miss the
    // file.
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // The duplicated descriptor shares its offset with the file, so the writes have left it at
    // their end.
    file.seek(0);
    return file.readAll();
}

// Names of the files created in the temporary folder while `call` ran.
QStringList createdFiles(const std::function<void()> &call)
{
    // Non-blocking, so that the read loop below ends once the queue is empty instead of waiting
    // for another file.
    const int watcher = inotify_init1(IN_NONBLOCK);
    if (watcher < 0
        || inotify_add_watch(watcher, QFile::encodeName(QDir::tempPath()).constData(), IN_CREATE)
               < 0)
        qFatal("inotify cannot watch the temporary folder");
    // The kernel queues the events meanwhile, so a file that is created and removed again within
    // the call is still listed.
    call();
    QStringList names;
    // The bytes are read as inotify_event structures, which need their alignment.
    alignas(inotify_event) char buffer[16384];
    ssize_t length;
    while ((length = read(watcher, buffer, sizeof(buffer))) > 0) {
        for (char *p = buffer; p < buffer + length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(p);
            if (event->len > 0)
                names << QString::fromLocal8Bit(event->name);
            // Records differ in length: a header of 16 bytes, then a name padded with null bytes.
            // A cache name of 31 characters takes 32 with its null, so the next record starts 48
            // bytes on.
            p += sizeof(inotify_event) + event->len;
        }
    }
    close(watcher);
    return names;
}

// The child process of cacheFileNamesAcrossProcesses: one export, the cache file's name on
// standard output.
int printCacheFileName()
{
    KerberosTicketProvider provider;
    QString principal;
    const QStringList names =
        createdFiles([&] { provider.getForwardableTgt(QStringLiteral("localhost"), principal); });
    // The line break in front puts the label on a line of its own even if a log line was left
    // open. Without any file the name is empty, and the exit code below reports it.
    std::printf("\ncache file: %s\n", qPrintable(names.value(0)));
    return names.size() == 1 ? 0 : 1;
}

// Set by cacheFileNamesAcrossProcesses for its children and looked up in main.
const char ChildVariable[] = "SLVN_TEST_CACHE_NAME_CHILD";

QStringList leftCaches()
{
    return QDir(QDir::tempPath())
        .entryList({QLatin1String(CachePrefix) + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
}

} // namespace

class TestKerberosTicketProvider : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void getForwardableTgt_data();
    void getForwardableTgt();
    void cacheFileNames();
    void cacheFileNamesAcrossProcesses();
    void getTgs_data();
    void getTgs();
    void getTgsWithoutCache();

private:
    TestKdc kdc;
    // the provider's cache files go to the temporary folder: a private one shows every file
    QTemporaryDir tempDir;
    QByteArray savedTmpDir;
};

void TestKerberosTicketProvider::initTestCase()
{
    QVERIFY(tempDir.isValid());
    savedTmpDir = qgetenv("TMPDIR");
    // QDir::tempPath follows TMPDIR, so from here on createdFiles and leftCaches look into the
    // private folder.
    qputenv("TMPDIR", QFile::encodeName(tempDir.path()));
    QVERIFY2(kdc.start(), qPrintable(kdc.errorString()));
    // A second host whose name begins with "host/localhost", for the rows where a longer name
    // could be taken for the short one.
    QVERIFY2(kdc.addPrincipal(QStringLiteral("host/localhost.other.example")),
             qPrintable(kdc.errorString()));
}

void TestKerberosTicketProvider::cleanupTestCase()
{
    kdc.stop();
    // Null means that the variable wasn't set at all, which differs from set but empty, so it is
    // removed again rather than written back as empty.
    if (savedTmpDir.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTmpDir);
}

void TestKerberosTicketProvider::getForwardableTgt_data()
{
    QTest::addColumn<QString>("user");        // empty: no cache at all
    QTest::addColumn<QStringList>("tickets"); // fetched with kvno, in this order
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("exported");
    QTest::addColumn<QString>("principal");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("stderrText");
    // for an export: the host ticket that went into it
    QTest::addColumn<QString>("hostTicket");

    const QString alice = QStringLiteral("alice");
    const QString local = QStringLiteral("localhost");

    // An empty principal stands for an output argument the provider must leave alone.
    QTest::newRow("no cache") << QString() << QStringList() << local << false << QString()
                              << "No TGT found in cache." << QString() << QString();
    // the library fetches a ticket for a host the KDC knows on its own, so this host is unknown
    QTest::newRow("ticket-granting ticket without a host ticket")
        << alice << QStringList() << "unknown.example" << false << "alice@SELV.TEST"
        << "No TGS found in cache." << QString() << QString();
    QTest::newRow("full export") << alice << QStringList{"host/localhost"} << local << true
                                 << "alice@SELV.TEST"
                                 << "Found TGS: host/localhost@SELV.TEST for alice@SELV.TEST"
                                 << QString() << "host/localhost@SELV.TEST";
    QTest::newRow("host in upper case finds its ticket")
        << alice << QStringList{"host/localhost"} << "LOCALHOST" << true << "alice@SELV.TEST"
        << "Found TGS: host/localhost@SELV.TEST" << QString() << "host/localhost@SELV.TEST";
    // The principal is reported although the export fails, so a filled principal is no sign of
    // success; only the returned bytes are.
    QTest::newRow("two-component client keeps the first component")
        << "bob/admin" << QStringList{"host/localhost"} << local << false << "bob@SELV.TEST"
        << "krb5_fwd_tgt_creds failed" << QString() << QString();
    // "host/" has 5 characters, the host 250 and "@SELV.TEST" 10, which makes the 265 of the
    // message against a limit of 256. The message goes to standard error and not to the log.
    QTest::newRow("host name too long")
        << alice << QStringList{"host/localhost"} << QString(250, QLatin1Char('h')) << false
        << "alice@SELV.TEST"
        << "Found TGT: krbtgt/SELV.TEST@SELV.TEST"
        << "principal lenght is too big: actual=265 MAX_TGS_NAME=256\n"
        << QString();
    // The longer name is fetched first, so a search that took the first name with the right
    // beginning would pick the wrong ticket.
    QTest::newRow("exact host ticket wins over an earlier longer name")
        << alice << QStringList{"host/localhost.other.example", "host/localhost"} << local << true
        << "alice@SELV.TEST"
        << "Found TGS: host/localhost@SELV.TEST" << QString() << "host/localhost@SELV.TEST";
    // No ticket is named exactly "host/localhost.other", so the one that begins with it is used.
    QTest::newRow("only a longer name: the first match still serves")
        << alice << QStringList{"host/localhost.other.example"} << "localhost.other" << true
        << "alice@SELV.TEST"
        << "Found TGS: host/localhost.other.example@SELV.TEST" << QString()
        << "host/localhost.other.example@SELV.TEST";
}

void TestKerberosTicketProvider::getForwardableTgt()
{
    QFETCH(QString, user);
    QFETCH(QStringList, tickets);
    QFETCH(QString, host);
    QFETCH(bool, exported);
    QFETCH(QString, principal);
    QFETCH(QString, logLine);
    QFETCH(QString, stderrText);
    QFETCH(QString, hostTicket);

    kdc.destroyCache();
    if (!user.isEmpty()) {
        const QString password = user == QLatin1String("alice")
                                     ? QLatin1String(TestKdc::AlicePassword)
                                     : QLatin1String(TestKdc::BobPassword);
        QVERIFY2(kdc.kinit(user, password), qPrintable(kdc.errorString()));
    }
    for (const QString &ticket : tickets)
        QVERIFY2(kdc.kvno(ticket), qPrintable(kdc.errorString()));

    LogCapture log;
    QVERIFY(log.isValid());
    KerberosTicketProvider provider;
    // A marker value, to tell an argument that was never written from one that was set to empty.
    QString gotPrincipal = QStringLiteral("untouched");
    QByteArray bytes;
    const QByteArray err =
        capturingStderr([&] { bytes = provider.getForwardableTgt(host, gotPrincipal); });

    QCOMPARE(gotPrincipal, principal.isEmpty() ? QStringLiteral("untouched") : principal);
    QVERIFY2(!log.linesContaining(logLine).isEmpty(), qPrintable(log.lines().join('\n')));
    // Compared as a whole, so in the rows that expect nothing any stray output fails the test.
    QCOMPARE(QString::fromLocal8Bit(err), stderrText);
    QCOMPARE(log.linesContaining(QStringLiteral("principal lenght")).size(), 0);
    // a left-over cache would be a usable forwarded ticket for whoever reads the folder
    QCOMPARE(leftCaches(), QStringList());

    QCOMPARE(!bytes.isEmpty(), exported);
    if (!exported)
        return;
    QString defaultPrincipal;
    QList<TestKdc::Credential> credentials;
    QString error;
    // The returned bytes are a complete credential cache, which is read back here to see what went
    // into it.
    QVERIFY2(TestKdc::listCache(bytes, &defaultPrincipal, &credentials, &error), qPrintable(error));
    QCOMPARE(defaultPrincipal, QStringLiteral("alice@SELV.TEST"));
    // Just two tickets: the forwarded ticket-granting ticket first, then the host ticket the row
    // names. Other tickets of the user's cache must not travel along.
    QCOMPARE(credentials.size(), 2);
    QCOMPARE(credentials.at(0).server, QStringLiteral("krbtgt/SELV.TEST@SELV.TEST"));
    QCOMPARE(credentials.at(0).client, QStringLiteral("alice@SELV.TEST"));
    QVERIFY(credentials.at(0).forwarded);
    QVERIFY(credentials.at(0).forwardable);
    QCOMPARE(credentials.at(1).server, hostTicket);
    QCOMPARE(credentials.at(1).client, QStringLiteral("alice@SELV.TEST"));
}

// Names in the shared temporary folder must not be guessable: every call takes a new one from
// the system's random source, and the file is private to the user while it exists.
void TestKerberosTicketProvider::cacheFileNames()
{
    kdc.destroyCache();
    QVERIFY2(kdc.kinit(QStringLiteral("alice"), QLatin1String(TestKdc::AlicePassword)),
             qPrintable(kdc.errorString()));
    QVERIFY2(kdc.kvno(QStringLiteral("host/localhost")), qPrintable(kdc.errorString()));

    KerberosTicketProvider provider;
    QString principal;
    // A failed QVERIFY inside the lambda leaves only the lambda; the count of names below then
    // differs from 4 if an export created no file.
    const QStringList names = createdFiles([&] {
        for (int i = 0; i < 4; ++i)
            QVERIFY(!provider.getForwardableTgt(QStringLiteral("localhost"), principal).isEmpty());
    });

    QCOMPARE(names.size(), 4);
    const QRegularExpression form(QStringLiteral("^krb5_selv_fwd_ccache_[A-Za-z0-9]{10}$"));
    for (const QString &name : qAsConst(names))
        QVERIFY2(form.match(name).hasMatch(), qPrintable(name));
    // A set drops duplicates, so a size of 4 means that no name was used twice.
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 4);
    QCOMPARE(leftCaches(), QStringList());
}

// Two clients started in the same second must not pick the same name: a generator seeded with
// the clock would give both the same sequence, and a name that another user can predict.
void TestKerberosTicketProvider::cacheFileNamesAcrossProcesses()
{
    kdc.destroyCache();
    QVERIFY2(kdc.kinit(QStringLiteral("alice"), QLatin1String(TestKdc::AlicePassword)),
             qPrintable(kdc.errorString()));
    QVERIFY2(kdc.kvno(QStringLiteral("host/localhost")), qPrintable(kdc.errorString()));

    QList<QSharedPointer<QProcess>> children;
    for (const char *folder : {"first", "second"}) {
        // each child watches a folder of its own
        const QString tmp = tempDir.filePath(QLatin1String(folder));
        QVERIFY(QDir().mkpath(tmp));
        // Starts from the current variables of this process, changes made by qputenv included, and
        // replaces just the two below.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // In a shared folder a child could record the file of the other one too, and it exits with
        // 0 only when it saw exactly one name.
        environment.insert(QStringLiteral("TMPDIR"), tmp);
        environment.insert(QLatin1String(ChildVariable), QStringLiteral("1"));
        auto child = QSharedPointer<QProcess>::create();
        child->setProcessEnvironment(environment);
        children << child;
    }
    // Both are started before either is waited for, so that they run side by side; one after the
    // other could put them in different seconds and hide a name taken from the clock.
    for (const auto &child : qAsConst(children))
        child->start(QCoreApplication::applicationFilePath(), QStringList());
    QStringList names;
    for (const auto &child : qAsConst(children)) {
        QVERIFY(child->waitForFinished(30000));
        QCOMPARE(child->exitCode(), 0);
        // the logger may write to standard output as well
        const QString output = QString::fromLocal8Bit(child->readAllStandardOutput());
        const QRegularExpressionMatch name =
            QRegularExpression(QStringLiteral("cache file: (\\S+)")).match(output);
        QVERIFY2(name.hasMatch(), qPrintable(output));
        names << name.captured(1);
    }
    // Makes sure that real cache names are compared and not some other file the child created.
    QVERIFY2(names.at(0).startsWith(QLatin1String(CachePrefix)), qPrintable(names.at(0)));
    QVERIFY2(names.at(0) != names.at(1), qPrintable(names.join(' ')));
}

void TestKerberosTicketProvider::getTgs_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("lower case") << QStringLiteral("localhost");
    QTest::newRow("upper case") << QStringLiteral("LOCALHOST");
}

void TestKerberosTicketProvider::getTgs()
{
    QFETCH(QString, host);
    kdc.destroyCache();
    QVERIFY2(kdc.kinit(QStringLiteral("alice"), QLatin1String(TestKdc::AlicePassword)),
             qPrintable(kdc.errorString()));

    LogCapture log;
    KerberosTicketProvider provider;
    // No host ticket is fetched with kvno beforehand: the login alone has to be enough.
    const QByteArray token = provider.getTgs(host);
    QVERIFY(!token.isEmpty());
    QString error;
    // The token is judged from the service's side: accepting it yields the name of the client it
    // was made for.
    QCOMPARE(TestKdc::acceptToken(token, &error), QStringLiteral("alice@SELV.TEST"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(log.linesContaining(QStringLiteral("Kerberos ticket received successfully")).size(),
             1);
    QCOMPARE(log.linesContaining(QStringLiteral("error")).size(), 0);
}

void TestKerberosTicketProvider::getTgsWithoutCache()
{
    kdc.destroyCache();
    LogCapture log;
    KerberosTicketProvider provider;
    // Failure shows as an empty token; the reason is found only in the log.
    QCOMPARE(provider.getTgs(QStringLiteral("localhost")), QByteArray());
    const QStringList lines = log.linesContaining(QStringLiteral("gss_init_sec_context error: "));
    // the major and the minor status, each with its own text
    QVERIFY2(lines.size() >= 2, qPrintable(log.lines().join('\n')));
    QCOMPARE(log.linesContaining(QStringLiteral("received successfully")).size(), 0);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Decided before the test object exists, so a child neither starts a KDC nor runs the tests,
    // which would start children again.
    if (qEnvironmentVariableIsSet(ChildVariable))
        return printCacheFileName();
    TestKerberosTicketProvider test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_kerberosticketprovider.moc"
