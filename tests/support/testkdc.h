#ifndef TESTKDC_H
#define TESTKDC_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A throwaway Kerberos realm "SELV.TEST": an MIT KDC on 127.0.0.1 at a free port (UDP and TCP),
// its database, configuration, a FILE credential cache and an acceptor keytab in a temporary
// folder, for the life of the object. While it runs, this process's KRB5_CONFIG,
// KRB5_KDC_PROFILE, KRB5CCNAME, KRB5_KTNAME and KRB5RCACHETYPE point at it; they are restored
// afterwards.
//
// Principals created by start(): "alice" and "bob/admin" with the passwords below, and
// "HTTP/localhost" and "host/localhost" with random keys; the keytab holds "HTTP/localhost".
//
//   TestKdc kdc;
//   QVERIFY2(kdc.start(), qPrintable(kdc.errorString()));
//   QVERIFY2(kdc.kinit("alice", TestKdc::AlicePassword), qPrintable(kdc.errorString()));
//   QVERIFY2(kdc.kvno("host/localhost"), qPrintable(kdc.errorString()));
class TestKdc
{
public:
    static const char *const Realm;
    static const char *const AlicePassword;
    static const char *const BobPassword;

    // One credential of a cache, as the krb5 library reads it.
    struct Credential
    {
        QString client;
        QString server;
        bool forwarded = false;
        bool forwardable = false;
    };

    TestKdc();
    ~TestKdc();

    bool start();
    void stop();
    bool isRunning() const;
    QString errorString() const;

    quint16 port() const;
    QString folder() const;
    QString cacheName() const; // "FILE:<path>"
    QString cachePath() const;
    QString keytabPath() const;

    // New principal with a password, or a random key when the password is empty.
    bool addPrincipal(const QString &name, const QString &password = QString());
    // kinit -f into the cache, the password on standard input.
    bool kinit(const QString &principal, const QString &password);
    // Fetches a service ticket into the cache.
    bool kvno(const QString &service);
    // Removes the credential cache: "no cache" for the library.
    void destroyCache();

    // Accepts a GSS-API initial token against the keytab; the initiator's name, empty on
    // failure (with `error`).
    static QString acceptToken(const QByteArray &token, QString *error = nullptr);
    // Reads the bytes of a FILE credential cache through the krb5 library; the library's
    // configuration entries are left out.
    static bool listCache(const QByteArray &bytes, QString *defaultPrincipal,
                          QList<Credential> *credentials, QString *error = nullptr);

private:
    bool fail(const QString &message);
    bool run(const QString &program, const QStringList &arguments,
             const QByteArray &input = QByteArray(), QByteArray *output = nullptr);
    bool kadmin(const QString &query);
    bool writeConfiguration();
    bool startKdc();
    QString logTail() const;
    void setEnvironment(const char *name, const QByteArray &value);
    void restoreEnvironment();

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QProcess> kdc;
    quint16 kdcPort = 0;
    QString error;
    QList<QPair<QByteArray, QByteArray>> savedEnvironment;
    QList<QByteArray> unsetEnvironment;
};

#endif // TESTKDC_H
