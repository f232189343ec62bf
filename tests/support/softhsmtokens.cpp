/*
 * Builds throw-away SoftHSM2 tokens by running command line tools against a configuration in a
 * temporary folder. start() must succeed first: it finds the tools and the module, writes the
 * configuration and points SOFTHSM2_CONF at it, which the tools then inherit as child processes.
 * addToken() initialises a token and has addCertificate() make and store each key and certificate.
 * Each step reports through fail(), so the first failure ends the chain and its text is what
 * errorString() returns.
 */
#include "softhsmtokens.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

// The limit holds for each tool run on its own, not for a whole token.
const int ToolTimeoutMs = 60000;

} // namespace

// addToken() sets these PINs on each token it makes, and addCertificate() logs in with the user
// PIN, so both must use the same constant.
const char *const SoftHsmTokens::UserPin = "canary-pin-5d1c";
const char *const SoftHsmTokens::SoPin = "so-pin-90e2";

// The text follows openssl's otherName syntax, an object identifier and a typed value. It goes
// into Certificate::subjectAltName as it is, since addCertificate() puts "subjectAltName=" in
// front.
QString SoftHsmTokens::upn(const QString &name)
{
    return QStringLiteral("otherName:1.3.6.1.4.1.311.20.2.3;UTF8:%1").arg(name);
}

SoftHsmTokens::SoftHsmTokens()
    : dir(QDir::tempPath() + QStringLiteral("/slvn-softhsm-XXXXXX"))
{
    // qgetenv() gives an empty array both for an unset variable and for an empty one, so the flag
    // is needed to tell the two apart when restoring.
    hadConf = qEnvironmentVariableIsSet("SOFTHSM2_CONF");
    savedConf = qgetenv("SOFTHSM2_CONF");
}

SoftHsmTokens::~SoftHsmTokens()
{
    // The variable is changed only in the last steps of a successful start(), so without one there
    // is nothing to restore.
    if (!started)
        return;
    if (hadConf)
        qputenv("SOFTHSM2_CONF", savedConf);
    else
        qunsetenv("SOFTHSM2_CONF");
}

QStringList SoftHsmTokens::moduleCandidates()
{
    return {QStringLiteral("/usr/lib/softhsm/libsofthsm2.so"),
            QStringLiteral("/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"),
            QStringLiteral("/usr/lib64/softhsm/libsofthsm2.so")};
}

bool SoftHsmTokens::start()
{
    error.clear();
    if (!dir.isValid())
        return fail(QStringLiteral("cannot create a temporary folder"));
    // The tools and the module are all looked for before the method gives up, so that one message
    // names everything that has to be installed.
    QStringList missing;
    softhsmUtil = QStandardPaths::findExecutable(QStringLiteral("softhsm2-util"));
    if (softhsmUtil.isEmpty())
        missing << QStringLiteral("softhsm2-util (package softhsm2)");
    pkcs11Tool = QStandardPaths::findExecutable(QStringLiteral("pkcs11-tool"));
    if (pkcs11Tool.isEmpty())
        missing << QStringLiteral("pkcs11-tool (package opensc)");
    openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        missing << QStringLiteral("openssl (package openssl)");
    module.clear();
    for (const QString &candidate : moduleCandidates()) {
        if (QFileInfo(candidate).isReadable()) {
            module = candidate;
            break;
        }
    }
    if (module.isEmpty())
        missing << QStringLiteral("the SoftHSM2 module (package softhsm2, looked for in %1)")
                       .arg(moduleCandidates().join(QStringLiteral(", ")));
    if (!missing.isEmpty())
        return fail(QStringLiteral("missing: %1").arg(missing.join(QStringLiteral("; "))));

    const QString tokens = dir.filePath(QStringLiteral("tokens"));
    if (!QDir().mkpath(tokens))
        return fail(QStringLiteral("cannot create %1").arg(tokens));
    const QString confPath = dir.filePath(QStringLiteral("softhsm2.conf"));
    QFile conf(confPath);
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("cannot write %1").arg(confPath));
    conf.write(QStringLiteral("directories.tokendir = %1/\nobjectstore.backend = file\n"
                              "log.level = ERROR\nslots.removable = false\n"
                              "slots.mechanisms = ALL\nlibrary.reset_on_fork = false\n")
                   .arg(tokens)
                   .toUtf8());
    // Closing flushes the text to disk before a tool can read it.
    conf.close();
    // This comes after the last step that can fail, directly before `started` is set. The
    // destructor relies on that pairing; a failing return between the two would leave the variable
    // changed.
    qputenv("SOFTHSM2_CONF", QFile::encodeName(confPath));
    started = true;
    return true;
}

// Returns false in each case, so that a caller can write `return fail(...)`.
bool SoftHsmTokens::fail(const QString &message)
{
    error = QStringLiteral("SoftHSM2 tokens: %1").arg(message);
    return false;
}

bool SoftHsmTokens::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // Error output is merged into the normal output, so the failure message below carries what the
    // tool printed on either.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // This is also false when the program could not be started at all; errorString() then tells
    // the reason.
    if (!process.waitForFinished(ToolTimeoutMs)) {
        process.kill();
        // Waits for the killed process to end, because a QProcess must not be destroyed while its
        // program still runs.
        process.waitForFinished();
        return fail(QStringLiteral("%1 did not finish: %2").arg(program, process.errorString()));
    }
    // The exit code means something only after a normal exit, so a crash is tested first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return fail(QStringLiteral("%1 %2 failed: %3")
                        .arg(program, arguments.value(0),
                             QString::fromLocal8Bit(process.readAll()).trimmed()));
    }
    return true;
}

// Certificates are numbered from 1 in the order given. On a failure the token and the certificates
// written so far stay in place.
bool SoftHsmTokens::addToken(const Token &token)
{
    if (!started)
        return fail(QStringLiteral("not started"));
    // With --free the tool picks a free slot itself, so no slot number has to be tracked; later
    // steps find the token by its label.
    if (!run(softhsmUtil,
             {QStringLiteral("--init-token"), QStringLiteral("--free"), QStringLiteral("--label"),
              token.label, QStringLiteral("--so-pin"), QString::fromLatin1(SoPin),
              QStringLiteral("--pin"), QString::fromLatin1(UserPin)}))
        return false;
    for (int i = 0; i < token.certificates.size(); ++i) {
        if (!addCertificate(token.label, i + 1, token.certificates.at(i)))
            return false;
    }
    return true;
}

// Stops at the first token that fails; the ones before it remain usable.
bool SoftHsmTokens::addTokens(const QList<Token> &tokens)
{
    for (const Token &token : tokens) {
        if (!addToken(token))
            return false;
    }
    return true;
}

bool SoftHsmTokens::addCertificate(const QString &tokenLabel, int number,
                                   const Certificate &certificate)
{
    // The label and the number keep the files of different certificates apart: label "card" and
    // number 2 give "card-2-key.pem" and its siblings. Two tokens of one label would overwrite
    // each other's files.
    const QString base = dir.filePath(QStringLiteral("%1-%2").arg(tokenLabel).arg(number));
    const QString keyPem = base + QStringLiteral("-key.pem");
    const QString keyDer = base + QStringLiteral("-key.der");
    const QString certPem = base + QStringLiteral("-cert.pem");
    const QString certDer = base + QStringLiteral("-cert.der");
    // Makes a self-signed certificate and a new RSA key in one step. With -nodes the key file is
    // not encrypted, so the conversion below needs no passphrase.
    QStringList request = {QStringLiteral("req"),      QStringLiteral("-utf8"),
                           QStringLiteral("-x509"),    QStringLiteral("-newkey"),
                           QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                           QStringLiteral("-keyout"),  keyPem,
                           QStringLiteral("-out"),     certPem,
                           QStringLiteral("-days"),    QStringLiteral("365"),
                           QStringLiteral("-subj"),    certificate.subject};
    if (!certificate.subjectAltName.isEmpty())
        request << QStringLiteral("-addext")
                << QStringLiteral("subjectAltName=%1").arg(certificate.subjectAltName);
    if (!run(openssl, request))
        return false;
    // The key and the certificate are converted to DER, the form in which they are handed to
    // pkcs11-tool below.
    if (!run(openssl,
             {QStringLiteral("pkey"), QStringLiteral("-in"), keyPem, QStringLiteral("-outform"),
              QStringLiteral("DER"), QStringLiteral("-out"), keyDer}))
        return false;
    if (!run(openssl,
             {QStringLiteral("x509"), QStringLiteral("-in"), certPem, QStringLiteral("-outform"),
              QStringLiteral("DER"), QStringLiteral("-out"), certDer}))
        return false;

    // The key and its certificate share the id, which is how a certificate finds its key.
    const QString id = QStringLiteral("%1").arg(number, 2, 16, QLatin1Char('0'));
    // The id above is two hexadecimal digits, as pkcs11-tool expects: number 1 gives "01" and
    // number 10 gives "0a".
    const QString label = QStringLiteral("cert-%1").arg(number);
    // Both writes share these arguments, which keeps id and label equal for the key and its
    // certificate. The token is chosen by label, so labels should be unique within one object.
    const QStringList common = {QStringLiteral("--module"),
                                module,
                                QStringLiteral("--token-label"),
                                tokenLabel,
                                QStringLiteral("--login"),
                                QStringLiteral("--pin"),
                                QString::fromLatin1(UserPin),
                                QStringLiteral("--id"),
                                id,
                                QStringLiteral("--label"),
                                label};
    if (!run(pkcs11Tool, common
                             + QStringList{QStringLiteral("--write-object"), keyDer,
                                           QStringLiteral("--type"), QStringLiteral("privkey")}))
        return false;
    if (!run(pkcs11Tool, common
                             + QStringList{QStringLiteral("--write-object"), certDer,
                                           QStringLiteral("--type"), QStringLiteral("cert")}))
        return false;
    QFile der(certDer);
    if (!der.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1").arg(certDer));
    // Noted only after both objects are on the token, so certificates() never lists one whose
    // writing failed.
    written.append(qMakePair(tokenLabel, der.readAll()));
    return true;
}

QString SoftHsmTokens::errorString() const
{
    return error;
}

QString SoftHsmTokens::modulePath() const
{
    return module;
}

QString SoftHsmTokens::folderPath() const
{
    return dir.path();
}

// An unknown label gives an empty list.
QList<QByteArray> SoftHsmTokens::certificates(const QString &tokenLabel) const
{
    QList<QByteArray> result;
    for (const auto &entry : written) {
        if (entry.first == tokenLabel)
            result.append(entry.second);
    }
    return result;
}
