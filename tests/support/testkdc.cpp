/*
 * Runs a private MIT Kerberos KDC on a loopback port, with its configuration, database, keytab and
 * ticket cache in one temporary folder. start() writes the configuration, points this process's
 * KRB5 variables at it, fills the database and then launches krb5kdc. Those variables are the
 * shared state behind the rest: the command line tools inherit them, and the GSSAPI calls in this
 * process read them too. So kinit(), kvno() and acceptToken() need a successful start() first, and
 * the variables stay changed until stop(), which the destructor also calls.
 */
#include "testkdc.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <QUdpSocket>

#include <gssapi/gssapi.h>
#include <krb5.h>

// The realm is also spelled out in both configuration texts and in the ACL line; a change here
// must be made there as well.
const char *const TestKdc::Realm = "SELV.TEST";
const char *const TestKdc::AlicePassword = "alice-Pw-4711";
const char *const TestKdc::BobPassword = "bob-Pw-0815";

namespace {

// Serves both as the limit for a process to start and as the time krb5kdc gets to report that it
// is ready.
const int StartTimeoutMs = 10000;
const int CommandTimeoutMs = 30000;

// %1 is the KDC's port. The DNS lookups are off and the KDC and realm mappings are written out, so
// that finding the KDC does not depend on the machine's resolver or its own krb5.conf.
const char *const KrbConf = R"([libdefaults]
    default_realm = SELV.TEST
    dns_lookup_kdc = false
    dns_lookup_realm = false
    rdns = false
    dns_canonicalize_hostname = false
    forwardable = true
    noaddresses = true
    ignore_acceptor_hostname = false

[realms]
    SELV.TEST = {
        kdc = 127.0.0.1:%1
    }

[domain_realm]
    localhost = SELV.TEST
    .example = SELV.TEST
)";

// %1 is the port and %2 the temporary folder; QString::arg() replaces each occurrence of a marker.
// UDP and TCP use the same port number, which is why freePort() tests both. startKdc() reads the
// kdc.log named here to learn when the KDC is ready.
const char *const KdcConf = R"([kdcdefaults]
    kdc_listen = 127.0.0.1:%1
    kdc_tcp_listen = 127.0.0.1:%1

[realms]
    SELV.TEST = {
        database_name = %2/principal
        key_stash_file = %2/stash
        acl_file = %2/kadm5.acl
        kdc_listen = 127.0.0.1:%1
        kdc_tcp_listen = 127.0.0.1:%1
        max_life = 10h 0m 0s
        max_renewable_life = 7d 0h 0m 0s
    }

[logging]
    kdc = FILE:%2/kdc.log
    admin_server = FILE:%2/kadmin.log
    default = FILE:%2/krb5lib.log
)";

// The administration programs usually live in sbin folders, which an ordinary user's PATH often
// lacks, so those are searched second. Returns an empty string when the program is nowhere.
QString findProgram(const QString &name)
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(
            name,
            {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")});
    return path;
}

// A port free for both TCP and UDP on 127.0.0.1 at this moment.
quint16 freePort()
{
    // The system picks a free TCP port, and the same number is then tried for UDP; if that is
    // taken, the next round asks for another. Both sockets close on return, which frees the port
    // for the KDC. 0 means that no round succeeded.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QTcpServer tcp;
        if (!tcp.listen(QHostAddress::LocalHost, 0))
            continue;
        QUdpSocket udp;
        if (udp.bind(QHostAddress::LocalHost, tcp.serverPort()))
            return tcp.serverPort();
    }
    return 0;
}

// The library owns the message, so the text is copied before it is given back. The context must be
// the one in which the code arose, since it may hold the detailed text.
QString krbMessage(krb5_context context, krb5_error_code code)
{
    const char *message = krb5_get_error_message(context, code);
    const QString text = QString::fromUtf8(message ? message : "");
    krb5_free_error_message(context, message);
    return text;
}

// The major code tells which kind of GSSAPI call failure it was, the minor code what the
// mechanism, here Kerberos, has to say. Each may stand for several messages, which
// gss_display_status() hands out one per call until its context is 0 again. All are joined with ";
// ".
QString gssMessage(OM_uint32 major, OM_uint32 minor)
{
    QStringList texts;
    const QList<QPair<OM_uint32, int>> statuses = {{major, GSS_C_GSS_CODE},
                                                   {minor, GSS_C_MECH_CODE}};
    for (const auto &status : statuses) {
        OM_uint32 context = 0;
        do {
            OM_uint32 ignored = 0;
            gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
            if (GSS_ERROR(gss_display_status(&ignored, status.first, status.second, GSS_C_NO_OID,
                                             &context, &text)))
                break;
            texts << QString::fromUtf8(static_cast<const char *>(text.value), int(text.length));
            gss_release_buffer(&ignored, &text);
        } while (context != 0);
    }
    return texts.join(QStringLiteral("; "));
}

} // namespace

TestKdc::TestKdc() = default;

TestKdc::~TestKdc()
{
    stop();
}

bool TestKdc::fail(const QString &message)
{
    error = QStringLiteral("test KDC: %1").arg(message);
    return false;
}

bool TestKdc::start()
{
    // A second start() begins afresh: the earlier KDC is ended and the environment restored before
    // anything new is set.
    stop();
    error.clear();
    // Looked up before anything is created, so that a machine without the packages gets an error
    // that names them.
    for (const char *program : {"krb5kdc", "kdb5_util", "kadmin.local"}) {
        if (findProgram(QLatin1String(program)).isEmpty())
            return fail(QStringLiteral("%1 not found (packages krb5-kdc, krb5-admin-server)")
                            .arg(QLatin1String(program)));
    }
    for (const char *program : {"kinit", "kvno"}) {
        if (findProgram(QLatin1String(program)).isEmpty())
            return fail(
                QStringLiteral("%1 not found (package krb5-user)").arg(QLatin1String(program)));
    }
    dir.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/slvn-kdc-XXXXXX")));
    if (!dir->isValid())
        return fail(QStringLiteral("cannot create a temporary folder"));

    // The port is free when chosen but may be taken before the KDC binds it: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each attempt takes a new port, so the configuration, which contains it, is written anew
        // before any program reads it.
        kdcPort = freePort();
        if (!kdcPort)
            return fail(QStringLiteral("no free port on 127.0.0.1"));
        if (!writeConfiguration())
            return false;
        // The database and the keytab do not depend on the port and are made once; creating the
        // database a second time in the same folder would fail.
        if (attempt == 0) {
            // -s writes the stash file with the master key, from which krb5kdc opens the database
            // without asking for the password.
            if (!run(findProgram(QStringLiteral("kdb5_util")),
                     {QStringLiteral("-r"), QLatin1String(Realm), QStringLiteral("create"),
                      QStringLiteral("-s"), QStringLiteral("-P"),
                      QStringLiteral("master-Pw-test")}))
                return false;
            // kadmin.local works on the database files directly, so this needs no running KDC. The
            // services get random keys, and ktadd exports the key of HTTP/localhost for the
            // accepting side.
            if (!kadmin(QStringLiteral("addprinc -pw %1 alice").arg(QLatin1String(AlicePassword)))
                || !kadmin(
                    QStringLiteral("addprinc -pw %1 bob/admin").arg(QLatin1String(BobPassword)))
                || !kadmin(QStringLiteral("addprinc -randkey HTTP/localhost"))
                || !kadmin(QStringLiteral("addprinc -randkey host/localhost"))
                // quoted: the temporary folder's path may hold blanks (an application name)
                || !kadmin(QStringLiteral("ktadd -k \"%1\" HTTP/localhost").arg(keytabPath())))
                return false;
            // kadmin.local reports a failed query on its output only
            if (!QFileInfo::exists(keytabPath()))
                return fail(QStringLiteral("kadmin.local wrote no keytab at %1").arg(keytabPath()));
        }
        if (startKdc())
            return true;
        if (kdc && kdc->state() == QProcess::Running)
            break;
    }
    // The message of the last attempt is what the caller gets to see, whatever the cleanup does.
    const QString reason = error;
    stop();
    error = reason;
    return false;
}

bool TestKdc::writeConfiguration()
{
    const QString path = dir->path();
    QFile krb5(path + QStringLiteral("/krb5.conf"));
    QFile kdcConf(path + QStringLiteral("/kdc.conf"));
    QFile acl(path + QStringLiteral("/kadm5.acl"));
    if (!krb5.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !kdcConf.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !acl.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("cannot write the configuration into %1").arg(path));
    // The files are flushed and closed when this function returns, which is before start() runs
    // the first program that reads them.
    krb5.write(QString::fromLatin1(KrbConf).arg(kdcPort).toUtf8());
    // The port goes in first, as %1, then the folder, as %2.
    kdcConf.write(QString::fromLatin1(KdcConf).arg(kdcPort).arg(path).toUtf8());
    acl.write("*/admin@SELV.TEST *\n");

    // Set in this process itself, not just for the children: run() and startKdc() pass the current
    // environment on, and the Kerberos library in this process finds its cache and keytab through
    // the same variables.
    setEnvironment("KRB5_CONFIG", QFile::encodeName(krb5.fileName()));
    setEnvironment("KRB5_KDC_PROFILE", QFile::encodeName(kdcConf.fileName()));
    setEnvironment("KRB5CCNAME", cacheName().toUtf8());
    setEnvironment("KRB5_KTNAME", ("FILE:" + QFile::encodeName(keytabPath())));
    // acceptor tests take fresh tokens; no replay cache in the system's folders
    setEnvironment("KRB5RCACHETYPE", "none");
    return true;
}

bool TestKdc::startKdc()
{
    // The log is shared by every attempt: only what this start writes counts.
    const qint64 logStart = QFileInfo(dir->path() + QStringLiteral("/kdc.log")).size();
    kdc.reset(new QProcess);
    kdc->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    kdc->setProcessChannelMode(QProcess::MergedChannels);
    // -n keeps krb5kdc in the foreground. Without it the program would detach, and the QProcess
    // would hold a parent that has ended instead of the KDC to be stopped later.
    kdc->start(findProgram(QStringLiteral("krb5kdc")), {QStringLiteral("-n")});
    if (!kdc->waitForStarted(StartTimeoutMs))
        return fail(QStringLiteral("krb5kdc did not start: %1").arg(kdc->errorString()));

    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < StartTimeoutMs) {
        if (kdc->state() != QProcess::Running) {
            return fail(QStringLiteral("krb5kdc exited: %1 %2")
                            .arg(QString::fromLocal8Bit(kdc->readAll()), logTail()));
        }
        // A connection to the port proves nothing: when another process took the port in the
        // meantime, the probe reaches that one while the KDC exits for want of its socket. The
        // KDC says it has bound all its sockets with this line.
        QFile log(dir->path() + QStringLiteral("/kdc.log"));
        // Reads only from logStart on. The ready line of an earlier attempt would otherwise count
        // for this one; when there is no log yet, logStart is 0 and the whole file is read.
        if (log.open(QIODevice::ReadOnly) && log.seek(logStart)
            && log.readAll().contains("commencing operation")) {
            // it exits at once when a socket cannot be bound, before that line
            if (kdc->state() == QProcess::Running)
                return true;
            continue;
        }
        QThread::msleep(50);
    }
    return fail(
        QStringLiteral("krb5kdc does not listen on 127.0.0.1:%1 %2").arg(kdcPort).arg(logTail()));
}

// The last 2000 bytes of the KDC's log, to explain a failed start in the error message; empty when
// there is no folder or no log.
QString TestKdc::logTail() const
{
    if (!dir)
        return QString();
    QFile log(dir->path() + QStringLiteral("/kdc.log"));
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(log.readAll().right(2000));
}

// The order matters: the KDC ends first because it works on files in the folder, then the
// environment is restored so that nothing points into the folder, and last the folder is deleted.
// Calling it again, or without a start(), finds nothing to do.
void TestKdc::stop()
{
    if (kdc) {
        if (kdc->state() != QProcess::NotRunning) {
            // its own process id only
            kdc->terminate();
            // Five seconds for an orderly end, then it is killed.
            if (!kdc->waitForFinished(5000)) {
                kdc->kill();
                kdc->waitForFinished(5000);
            }
        }
        kdc.reset();
    }
    restoreEnvironment();
    dir.reset();
    kdcPort = 0;
}

bool TestKdc::isRunning() const
{
    return kdc && kdc->state() == QProcess::Running;
}

QString TestKdc::errorString() const
{
    return error;
}

quint16 TestKdc::port() const
{
    return kdcPort;
}

QString TestKdc::folder() const
{
    return dir ? dir->path() : QString();
}

// Meaningful only between start() and stop(): without a folder the result is a path directly below
// the root. The same goes for keytabPath().
QString TestKdc::cachePath() const
{
    return folder() + QStringLiteral("/ccache");
}

QString TestKdc::cacheName() const
{
    return QStringLiteral("FILE:") + cachePath();
}

QString TestKdc::keytabPath() const
{
    return folder() + QStringLiteral("/http.keytab");
}

// Runs one program to its end and returns true only for a normal exit with status 0. Standard
// error is merged into the output, so the message of a failed program shows up in errorString().
// `output` is filled even when the program failed, but not when it did not start or hung.
bool TestKdc::run(const QString &program, const QStringList &arguments, const QByteArray &input,
                  QByteArray *output)
{
    QProcess process;
    process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(StartTimeoutMs))
        return fail(QStringLiteral("%1 did not start").arg(program));
    if (!input.isEmpty())
        process.write(input);
    // Closing the channel sends what was written and then end of file, so a program that asks for
    // more input gets an end instead of waiting for the time limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(CommandTimeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return fail(QStringLiteral("%1 %2 hangs").arg(program, arguments.join(QLatin1Char(' '))));
    }
    const QByteArray text = process.readAll();
    if (output)
        *output = text;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return fail(
            QStringLiteral("%1 %2 failed: %3")
                .arg(program, arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(text)));
    return true;
}

// True means that kadmin.local ran, not that the query worked, since a failed query does not show
// in its exit status. A caller that depends on the result must check it, as start() does with the
// keytab. The query is split at blanks, so an argument that contains one must be quoted.
bool TestKdc::kadmin(const QString &query)
{
    return run(findProgram(QStringLiteral("kadmin.local")),
               {QStringLiteral("-r"), QLatin1String(Realm), QStringLiteral("-q"), query});
}

// An empty password asks for a random key, as a service wants that is known by its keytab; nobody
// can log in to it by password.
bool TestKdc::addPrincipal(const QString &name, const QString &password)
{
    if (password.isEmpty())
        return kadmin(QStringLiteral("addprinc -randkey %1").arg(name));
    return kadmin(QStringLiteral("addprinc -pw %1 %2").arg(password, name));
}

// The password goes through standard input, with the line end that completes the answer to the
// prompt. -f asks for a forwardable ticket. The ticket lands in the cache that KRB5CCNAME names,
// replacing what was there.
bool TestKdc::kinit(const QString &principal, const QString &password)
{
    return run(findProgram(QStringLiteral("kinit")), {QStringLiteral("-f"), principal},
               password.toUtf8() + '\n');
}

// Fetches a ticket for the service into the same cache, so a kinit() must have put a ticket there
// before.
bool TestKdc::kvno(const QString &service)
{
    return run(findProgram(QStringLiteral("kvno")), {service});
}

void TestKdc::destroyCache()
{
    QFile::remove(cachePath());
}

QString TestKdc::acceptToken(const QByteArray &token, QString *error)
{
    OM_uint32 minor = 0;
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_buffer_desc input;
    input.value = const_cast<char *>(token.constData());
    input.length = size_t(token.size());
    gss_name_t source = GSS_C_NO_NAME;
    gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
    // Without explicit credentials the library takes the default acceptor's, from the keytab that
    // KRB5_KTNAME names; so it works only while the environment of start() is set.
    const OM_uint32 major = gss_accept_sec_context(&minor, &context, GSS_C_NO_CREDENTIAL, &input,
                                                   GSS_C_NO_CHANNEL_BINDINGS, &source, nullptr,
                                                   &output, nullptr, nullptr, nullptr);
    QString name;
    OM_uint32 ignored = 0;
    // Only a finished exchange counts. A token that would need a further round is reported as a
    // failure, since there is no peer here to continue with.
    if (major == GSS_S_COMPLETE) {
        gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
        if (!GSS_ERROR(gss_display_name(&ignored, source, &text, nullptr))) {
            name = QString::fromUtf8(static_cast<const char *>(text.value), int(text.length));
            gss_release_buffer(&ignored, &text);
        }
    } else if (error) {
        *error = QStringLiteral("gss_accept_sec_context: %1").arg(gssMessage(major, minor));
    }
    // The answer token for the client is not used, but the library allocated it. The name and the
    // context are released only if the call has set them, which may be so even when it failed.
    gss_release_buffer(&ignored, &output);
    if (source != GSS_C_NO_NAME)
        gss_release_name(&ignored, &source);
    if (context != GSS_C_NO_CONTEXT)
        gss_delete_sec_context(&ignored, &context, GSS_C_NO_BUFFER);
    return name;
}

// Reads the content of a credential cache given as bytes. The library opens caches by name, so the
// bytes go through a file in a scratch folder that vanishes on return. Entries are appended to
// `credentials` without clearing it, and each of the three pointers may be null.
bool TestKdc::listCache(const QByteArray &bytes, QString *defaultPrincipal,
                        QList<Credential> *credentials, QString *error)
{
    QTemporaryDir scratch;
    const QString path = scratch.path() + QStringLiteral("/cache");
    QFile file(path);
    if (!scratch.isValid() || !file.open(QIODevice::WriteOnly)
        || file.write(bytes) != bytes.size()) {
        if (error)
            *error = QStringLiteral("cannot write the cache to a file");
        return false;
    }
    // Flushes the bytes to the file before the library opens it by its name.
    file.close();

    krb5_context context = nullptr;
    if (krb5_init_context(&context) != 0) {
        if (error)
            *error = QStringLiteral("krb5_init_context failed");
        return false;
    }
    bool ok = false;
    krb5_ccache cache = nullptr;
    krb5_principal principal = nullptr;
    krb5_cc_cursor cursor;
    const QByteArray residual = "FILE:" + QFile::encodeName(path);
    // From here each step runs only if `code` is still 0, so the first failure is the one reported
    // at the end.
    krb5_error_code code = krb5_cc_resolve(context, residual.constData(), &cache);
    if (!code)
        code = krb5_cc_get_principal(context, cache, &principal);
    if (!code) {
        char *name = nullptr;
        if (krb5_unparse_name(context, principal, &name) == 0) {
            if (defaultPrincipal)
                *defaultPrincipal = QString::fromUtf8(name);
            krb5_free_unparsed_name(context, name);
        }
        code = krb5_cc_start_seq_get(context, cache, &cursor);
    }
    if (!code) {
        krb5_creds creds;
        while (krb5_cc_next_cred(context, cache, &cursor, &creds) == 0) {
            // kinit notes facts about the realm as entries of their own; they are no tickets
            if (krb5_is_config_principal(context, creds.server)) {
                // The library allocates the contents of each entry anew; they are released on this
                // path as well as at the end of the loop body.
                krb5_free_cred_contents(context, &creds);
                continue;
            }
            Credential credential;
            char *client = nullptr;
            char *server = nullptr;
            if (krb5_unparse_name(context, creds.client, &client) == 0) {
                credential.client = QString::fromUtf8(client);
                krb5_free_unparsed_name(context, client);
            }
            if (krb5_unparse_name(context, creds.server, &server) == 0) {
                credential.server = QString::fromUtf8(server);
                krb5_free_unparsed_name(context, server);
            }
            // Forwardable means that the ticket may be passed on; forwarded means that this one
            // was obtained that way. A ticket straight from kinit -f is forwardable but not
            // forwarded.
            credential.forwarded = (creds.ticket_flags & TKT_FLG_FORWARDED) != 0;
            credential.forwardable = (creds.ticket_flags & TKT_FLG_FORWARDABLE) != 0;
            if (credentials)
                credentials->append(credential);
            krb5_free_cred_contents(context, &creds);
        }
        krb5_cc_end_seq_get(context, cache, &cursor);
        ok = true;
    } else if (error) {
        *error = krbMessage(context, code);
    }
    // Released only if obtained, and the context last, because the other two calls still need it.
    if (principal)
        krb5_free_principal(context, principal);
    if (cache)
        krb5_cc_close(context, cache);
    krb5_free_context(context);
    return ok;
}

// Remembers what a variable was before the first change, then sets it. Later calls for the same
// name must not save again: if KRB5CCNAME was "X" before start(), a second attempt would otherwise
// save the test's own value and "X" would be lost.
void TestKdc::setEnvironment(const char *name, const QByteArray &value)
{
    bool known = unsetEnvironment.contains(name);
    for (const auto &saved : qAsConst(savedEnvironment))
        known = known || saved.first == name;
    if (!known) {
        // A variable that was set but empty goes into the saved list and one that was absent into
        // the other, so that each comes back as it was.
        if (qEnvironmentVariableIsSet(name))
            savedEnvironment.append(qMakePair(QByteArray(name), qgetenv(name)));
        else
            unsetEnvironment.append(name);
    }
    qputenv(name, value);
}

void TestKdc::restoreEnvironment()
{
    for (const auto &saved : qAsConst(savedEnvironment))
        qputenv(saved.first.constData(), saved.second);
    for (const QByteArray &name : qAsConst(unsetEnvironment))
        qunsetenv(name.constData());
    // With both lists empty, a second restore changes nothing, and the next start() records the
    // environment as it is then.
    savedEnvironment.clear();
    unsetEnvironment.clear();
}
