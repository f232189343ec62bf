#ifndef SOFTHSMTOKENS_H
#define SOFTHSMTOKENS_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// SoftHSM2 tokens of the test's own, for the life of the object: a SOFTHSM2_CONF with a token
// folder in a temporary directory (the variable is restored afterwards), tokens initialised with
// softhsm2-util and certificates made with openssl and written to a token with pkcs11-tool, each
// next to its private key under the same object id.
//
// A set-up is data: a token label and its certificates, each a subject and an optional
// subjectAltName text as openssl takes it.
class SoftHsmTokens
{
public:
    struct Certificate
    {
        QString subject;
        QString subjectAltName;
    };
    struct Token
    {
        QString label;
        QList<Certificate> certificates;
    };

    static const char *const UserPin;
    static const char *const SoPin;
    // The subjectAltName text of a user principal name.
    static QString upn(const QString &name);

    SoftHsmTokens();
    ~SoftHsmTokens();

    // Finds the tools and the module and writes the configuration; false with errorString()
    // naming what is missing.
    bool start();
    bool addToken(const Token &token);
    bool addTokens(const QList<Token> &tokens);

    QString errorString() const;
    QString modulePath() const;
    QString folderPath() const;
    // The DER certificates written to a token, in the order they were given.
    QList<QByteArray> certificates(const QString &tokenLabel) const;

    // Where the SoftHSM2 module is looked for, first readable path wins.
    static QStringList moduleCandidates();

private:
    bool fail(const QString &message);
    bool run(const QString &program, const QStringList &arguments);
    bool addCertificate(const QString &tokenLabel, int number, const Certificate &certificate);

    QTemporaryDir dir;
    QString error;
    QString softhsmUtil;
    QString pkcs11Tool;
    QString openssl;
    QString module;
    QByteArray savedConf;
    bool hadConf = false;
    bool started = false;
    QList<QPair<QString, QByteArray>> written;
};

#endif // SOFTHSMTOKENS_H
