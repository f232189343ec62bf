// demo-seed: seeds what the demo needs before it starts.
//   demo-seed           writes the client's settings for the demo into the settings folder of the
//                       process ($XDG_CONFIG_HOME), through the client's own settings class, so
//                       the file is in the client's format: the demo broker's self-signed
//                       certificate is accepted. Prints the file's path.
//   demo-seed --sam-file FILE --rdp-user USER --rdp-password-file PASSWORD-FILE
//                       writes the account file the demo's RDP server checks logins against;
//                       the password is the whole of PASSWORD-FILE, so that it never stands on
//                       a command line, which every user of the machine may read.

#include "settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>

#include <cstdio>

namespace {

// One account as FreeRDP's SAM file holds it: user, domain, no LM hash, the NT hash (MD4 of the
// password in UTF-16LE). The account is written without a domain and with the demo
// authenticator's, which the client passes on to the viewer.
bool writeSamFile(const QString &path, const QString &user, const QString &password)
{
    const QByteArray utf16(reinterpret_cast<const char *>(password.utf16()), password.size() * 2);
    const QByteArray ntHash = QCryptographicHash::hash(utf16, QCryptographicHash::Md4).toHex();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray lines =
        user.toUtf8() + ":::" + ntHash + ":::\n" + user.toUtf8() + ":DEMO::" + ntHash + ":::\n";
    return file.write(lines) == lines.size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption samOption(QStringLiteral("sam-file"),
                                       QStringLiteral("The RDP server's account file to write."),
                                       QStringLiteral("file"));
    const QCommandLineOption userOption(QStringLiteral("rdp-user"), QStringLiteral("Its user."),
                                        QStringLiteral("user"));
    const QCommandLineOption passwordOption(QStringLiteral("rdp-password-file"),
                                            QStringLiteral("The file that holds its password."),
                                            QStringLiteral("file"));
    parser.addOptions({samOption, userOption, passwordOption});
    parser.process(app);

    if (parser.isSet(samOption)) {
        const QString path = parser.value(samOption);
        QFile passwordFile(parser.value(passwordOption));
        if (!passwordFile.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "demo-seed: cannot read the password file %s\n",
                         qPrintable(passwordFile.fileName()));
            return 1;
        }
        const QString password = QString::fromUtf8(passwordFile.readAll());
        if (parser.value(userOption).isEmpty() || password.isEmpty()
            || !writeSamFile(path, parser.value(userOption), password)) {
            std::fprintf(stderr, "demo-seed: cannot write the account file %s\n", qPrintable(path));
            return 1;
        }
        return 0;
    }

    // the client's identity, which names its settings file
    QCoreApplication::setApplicationName(QStringLiteral("Selvarine Client"));
    QCoreApplication::setOrganizationName(QStringLiteral("VELQA"));
    Settings settings;
    settings.setIgnoreSslErrors(true);
    if (!settings.isIgnoreSslErrors()) {
        std::fprintf(stderr, "demo-seed: cannot write %s\n", qPrintable(settings.getFileName()));
        return 1;
    }
    std::printf("%s\n", qPrintable(settings.getFileName()));
    return 0;
}
