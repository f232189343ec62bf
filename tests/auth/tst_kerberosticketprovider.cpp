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

#include <functional>

namespace {

const char CachePrefix[] = "krb5_selv_fwd_ccache_";

// What a call wrote to standard error, where the over-long principal message goes.
QByteArray capturingStderr(const std::function<void()> &call)
{
    QTemporaryFile file;
    if (!file.open())
        qFatal("cannot open a file for standard error");
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(file.handle(), STDERR_FILENO);
    call();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    file.seek(0);
    return file.readAll();
}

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
    qputenv("TMPDIR", QFile::encodeName(tempDir.path()));
    QVERIFY2(kdc.start(), qPrintable(kdc.errorString()));
    QVERIFY2(kdc.addPrincipal(QStringLiteral("host/localhost.other.example")),
             qPrintable(kdc.errorString()));
}

void TestKerberosTicketProvider::cleanupTestCase()
{
    kdc.stop();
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
    QTest::newRow("two-component client keeps the first component")
        << "bob/admin" << QStringList{"host/localhost"} << local << false << "bob@SELV.TEST"
        << "krb5_fwd_tgt_creds failed" << QString() << QString();
    QTest::newRow("host name too long")
        << alice << QStringList{"host/localhost"} << QString(250, QLatin1Char('h')) << false
        << "alice@SELV.TEST"
        << "Found TGT: krbtgt/SELV.TEST@SELV.TEST"
        << "principal lenght is too big: actual=265 MAX_TGS_NAME=256\n"
        << QString();
    QTest::newRow("exact host ticket wins over an earlier longer name")
        << alice << QStringList{"host/localhost.other.example", "host/localhost"} << local << true
        << "alice@SELV.TEST"
        << "Found TGS: host/localhost@SELV.TEST" << QString() << "host/localhost@SELV.TEST";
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
    QString gotPrincipal = QStringLiteral("untouched");
    QByteArray bytes;
    const QByteArray err =
        capturingStderr([&] { bytes = provider.getForwardableTgt(host, gotPrincipal); });

    QCOMPARE(gotPrincipal, principal.isEmpty() ? QStringLiteral("untouched") : principal);
    QVERIFY2(!log.linesContaining(logLine).isEmpty(), qPrintable(log.lines().join('\n')));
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
    QVERIFY2(TestKdc::listCache(bytes, &defaultPrincipal, &credentials, &error), qPrintable(error));
    QCOMPARE(defaultPrincipal, QStringLiteral("alice@SELV.TEST"));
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

    const int watcher = inotify_init1(IN_NONBLOCK);
    QVERIFY(watcher >= 0);
    QVERIFY(inotify_add_watch(watcher, QFile::encodeName(QDir::tempPath()).constData(), IN_CREATE)
            >= 0);

    KerberosTicketProvider provider;
    QString principal;
    for (int i = 0; i < 4; ++i)
        QVERIFY(!provider.getForwardableTgt(QStringLiteral("localhost"), principal).isEmpty());

    QStringList names;
    alignas(inotify_event) char buffer[16384];
    ssize_t length;
    while ((length = read(watcher, buffer, sizeof(buffer))) > 0) {
        for (char *p = buffer; p < buffer + length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(p);
            if (event->len > 0)
                names << QString::fromLocal8Bit(event->name);
            p += sizeof(inotify_event) + event->len;
        }
    }
    close(watcher);

    QCOMPARE(names.size(), 4);
    const QRegularExpression form(QStringLiteral("^krb5_selv_fwd_ccache_[A-Za-z0-9]{10}$"));
    for (const QString &name : qAsConst(names))
        QVERIFY2(form.match(name).hasMatch(), qPrintable(name));
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 4);
    QCOMPARE(leftCaches(), QStringList());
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
    const QByteArray token = provider.getTgs(host);
    QVERIFY(!token.isEmpty());
    QString error;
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
    QCOMPARE(provider.getTgs(QStringLiteral("localhost")), QByteArray());
    const QStringList lines = log.linesContaining(QStringLiteral("gss_init_sec_context error: "));
    // the major and the minor status, each with its own text
    QVERIFY2(lines.size() >= 2, qPrintable(log.lines().join('\n')));
    QCOMPARE(log.linesContaining(QStringLiteral("received successfully")).size(), 0);
}

QTEST_GUILESS_MAIN(TestKerberosTicketProvider)
#include "tst_kerberosticketprovider.moc"
