#ifndef COMMANDLINE_H
#define COMMANDLINE_H

#include "translatabletext.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <climits>
#include <memory>
#include <vector>

class CommandLinePrivate;

// The client's start parameters from the command line: the option values and the one free
// argument, a URL read both as a workplace URL and as a broker server URL. The URL records
// are also what later URLs (a clicked link, a broker published in DNS) are read into.
class CommandLine
{
public:
    // The longest network time-out: every request gets it in milliseconds as an int.
    static constexpr int MaxNetworkTimeoutSec = INT_MAX / 1000;

    // A broker server address: "http" or "https" with a host.
    struct UrlServer
    {
        // -1: not parsed; 0: usable; 1 to 4: what is wrong (see errorText).
        static UrlServer parse(const QString &text);

        QString text;
        QUrl url;
        int error = -1;
        TranslatableText errorText;
        // The parsed text, untranslated, shown under the error.
        TranslatableText detail;
    };

    // An enabled workplace: "daas" or "daass", a host, path pieces ending in the ticket and
    // the scrambler, and the query items "api_versions" and "site_uri".
    struct UrlWorkplace
    {
        // -1: not parsed; 0: usable; 1 to 6: what is wrong (see errorText).
        static UrlWorkplace parse(const QString &text);
        // The text names a workplace (its scheme is one of ours), usable or not: a workplace
        // URL with a bad host or path is reported, never taken for a server URL.
        bool canBeWorkplaceUrl() const;
        // The broker the workplace is at: scheme, host and port, and the site URI as its path;
        // the path pieces in front of the ticket are no part of it.
        QUrl brokerUrl() const;

        QString text;
        QUrl url;
        // "http" for "daas", "https" for "daass".
        QString scheme;
        QString host;
        // The path pieces in front of the ticket; never part of the broker's address.
        QString path;
        QString siteUri;
        QString ticket;
        QString scrambler;
        // Highest first.
        QStringList apiVersions;
        int error = -1;
        TranslatableText errorText;
        TranslatableText detail;
    };

    // The process's arguments as the program reads them: a copy of its own, made before the
    // secret parts of the process's argument memory, which every user of the machine may read
    // (/proc/PID/cmdline, ps), are overwritten there. A workplace URL keeps its scheme and host
    // there, and the values GLib's parser takes for --user-password, in any spelling it reads
    // ("--server-user-password", a value "--"), nothing. The copy lives as long as this object,
    // and the option parser and the application object work on it.
    class KeptArguments
    {
    public:
        KeptArguments(int argc, char **argv);
        ~KeptArguments();

        int &count();
        char **values();

    private:
        std::vector<QByteArray> copies;
        std::vector<char *> pointers;
        int argc = 0;

        Q_DISABLE_COPY(KeptArguments)
    };

    // Nothing given: every value empty, both URL records unparsed.
    CommandLine();
    // The given values; a non-null `url` is the free argument and is parsed both ways.
    CommandLine(const QString &userAuth, const QString &userName, const QString &userPassword,
                const QString &workplaceName, const QString &protocol,
                const QString &url = QString());
    ~CommandLine();

    // Reads the options with GLib's option parser and removes those it knows from argc and
    // argv; the first argument left over is the URL. Every call starts from nothing. False with
    // getErrorString() for an unknown option, a missing or bad value. The version option and
    // GLib's help options end the process here with code 0.
    bool parseAndProcess(int *argc, char ***argv);
    bool isParsed() const;
    QString getErrorString() const;

    bool isDebug() const;
    bool isVersion() const;
    bool hasNetworkTimeoutSec() const;
    int getNetworkTimeoutSec() const;
    QString getLanguage() const;
    QString getUserAuth() const;
    QString getUserName() const;
    QString getUserPassword() const;
    QString getWorkplaceName() const;
    QString getProtocol() const;
    UrlWorkplace getUrlWorkplace() const;
    UrlServer getUrlServer() const;

private:
    std::unique_ptr<CommandLinePrivate> d;

    Q_DISABLE_COPY(CommandLine)
};

#endif // COMMANDLINE_H
