#include "commandline.h"

#include "logs_cli.h"
#include "versionnumber.h"

#include <QUrlQuery>

#include <algorithm>

namespace {

const char *const UrlContext = "CommandLineUrl";

// The texts of the URL error codes, in code order from 1.
const char *const ErrorTexts[] = {
    QT_TRANSLATE_NOOP("CommandLineUrl", "Invalid format."),
    QT_TRANSLATE_NOOP("CommandLineUrl", "Scheme is not set."),
    QT_TRANSLATE_NOOP("CommandLineUrl", "Unsupported scheme \"%1\"."),
    QT_TRANSLATE_NOOP("CommandLineUrl", "Host is not set."),
    QT_TRANSLATE_NOOP("CommandLineUrl", "Path is not set."),
    QT_TRANSLATE_NOOP("CommandLineUrl", "Wrong path."),
};

template <class Record>
void setError(Record &record, int error, const QString &argument = QString())
{
    record.error = error;
    QList<TranslatableText> args;
    if (!argument.isNull())
        args.append(TranslatableText::noTr(argument));
    record.errorText = TranslatableText(UrlContext, ErrorTexts[error - 1], args);
    record.detail = TranslatableText::noTr(record.text);
}

// Errors 1 and 2, shared by both records: the text is no URL at all, or names no scheme.
template <class Record> bool failsAsUrl(Record &record, const QString &text)
{
    record.text = text;
    record.url = QUrl(text, QUrl::TolerantMode);
    if (!record.url.isValid()) {
        setError(record, 1);
        return true;
    }
    if (record.url.scheme().isEmpty()) {
        setError(record, 2);
        return true;
    }
    return false;
}

// Codes 1, 2 and 3 say the text is not of the kind at all; -1 and the others still count.
bool isOfTheKind(const QString &text, int error)
{
    return !text.isEmpty() && static_cast<unsigned>(error - 1) >= 3;
}

} // namespace

class CommandLinePrivate
{
public:
    QString userAuth;
    QString userName;
    QString userPassword;
    QString workplaceName;
    QString protocol;
    CommandLine::UrlWorkplace urlWorkplace;
    CommandLine::UrlServer urlServer;
};

CommandLine::UrlServer CommandLine::UrlServer::parse(const QString &text)
{
    UrlServer record;
    if (failsAsUrl(record, text))
        return record;
    const QString scheme = record.url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        setError(record, 3, record.url.scheme());
    else if (record.url.host(QUrl::FullyDecoded).isEmpty())
        setError(record, 4);
    else
        record.error = 0;
    return record;
}

CommandLine::UrlWorkplace CommandLine::UrlWorkplace::parse(const QString &text)
{
    UrlWorkplace record;
    if (failsAsUrl(record, text))
        return record;
    LOG_INFO("Workplace URL [%s]\n", text.toUtf8().constData());

    const QString scheme = record.url.scheme().toLower();
    if (scheme != QLatin1String("daas") && scheme != QLatin1String("daass")) {
        setError(record, 3, record.url.scheme());
        return record;
    }
    const QString host = record.url.host(QUrl::FullyDecoded);
    if (host.isEmpty()) {
        setError(record, 4);
        return record;
    }
    QString path = record.url.path(QUrl::FullyDecoded);
    if (path.isEmpty()) {
        setError(record, 5);
        return record;
    }
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    QStringList pieces = path.split(QLatin1Char('/'));
    if (pieces.size() < 2 || pieces.last().isEmpty() || pieces.at(pieces.size() - 2).isEmpty()) {
        setError(record, 6);
        return record;
    }

    const QUrlQuery query(record.url);
    QStringList versions = query.queryItemValue(QStringLiteral("api_versions"), QUrl::FullyDecoded)
                               .split(QLatin1Char(','), Qt::SkipEmptyParts);
    std::stable_sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) {
        return VersionNumber::compare(VersionNumber::fromString(a).normalized(),
                                      VersionNumber::fromString(b).normalized())
               > 0;
    });

    record.error = 0;
    record.scrambler = pieces.takeLast();
    record.ticket = pieces.takeLast();
    record.scheme =
        scheme == QLatin1String("daas") ? QStringLiteral("http") : QStringLiteral("https");
    record.host = host;
    record.path = pieces.join(QLatin1Char('/'));
    record.apiVersions = versions;
    record.siteUri = query.queryItemValue(QStringLiteral("site_uri"), QUrl::FullyDecoded);
    if (!record.siteUri.isEmpty() && !record.siteUri.startsWith(QLatin1Char('/')))
        record.siteUri.prepend(QLatin1Char('/'));
    return record;
}

bool CommandLine::UrlWorkplace::canBeWorkplaceUrl() const
{
    return isOfTheKind(text, error);
}

CommandLine::CommandLine()
    : d(new CommandLinePrivate)
{
}

CommandLine::CommandLine(const QString &userAuth, const QString &userName,
                         const QString &userPassword, const QString &workplaceName,
                         const QString &protocol, const QString &url)
    : d(new CommandLinePrivate)
{
    d->userAuth = userAuth;
    d->userName = userName;
    d->userPassword = userPassword;
    d->workplaceName = workplaceName;
    d->protocol = protocol;
    if (!url.isNull()) {
        d->urlWorkplace = UrlWorkplace::parse(url);
        d->urlServer = UrlServer::parse(url);
    }
}

CommandLine::~CommandLine() = default;

QString CommandLine::getUserAuth() const
{
    return d->userAuth;
}

QString CommandLine::getUserName() const
{
    return d->userName;
}

QString CommandLine::getUserPassword() const
{
    return d->userPassword;
}

QString CommandLine::getWorkplaceName() const
{
    return d->workplaceName;
}

QString CommandLine::getProtocol() const
{
    return d->protocol;
}

CommandLine::UrlWorkplace CommandLine::getUrlWorkplace() const
{
    return d->urlWorkplace;
}

CommandLine::UrlServer CommandLine::getUrlServer() const
{
    return d->urlServer;
}
