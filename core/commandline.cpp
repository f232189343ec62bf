#include "commandline.h"

#include "logs_cli.h"
#include "maskurlforlog.h"
#include "versionnumber.h"

#include <QCoreApplication>
#include <QUrlQuery>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The option whose value is a password, by the name GLib hands to its callback in every
// spelling it reads ("--user-password", "--server-user-password", ...).
const char *const PasswordOption = "--user-password";

void hide(char *from, char *to)
{
    for (char *c = from; c < to; ++c)
        *c = '*';
}

// What follows a workplace URL's host names the workplace's ticket and scrambler: all of it but
// the slashes is overwritten, and so is user information in front of the host.
void hideWorkplaceSecrets(char *argument)
{
    char *const end = argument + std::strlen(argument);
    char *scheme = argument;
    while (scheme < end && (*scheme == ' ' || *scheme == '\t'))
        ++scheme;
    char *const separator = std::strstr(scheme, "://");
    if (!separator)
        return;
    const QByteArray name = QByteArray(scheme, int(separator - scheme)).toLower();
    if (name != "daas" && name != "daass")
        return;
    char *const authority = separator + 3;
    char *path = authority;
    while (path < end && !std::strchr("/?#", *path))
        ++path;
    for (char *c = path; c > authority; --c) {
        if (c[-1] == '@') {
            hide(authority, c - 1);
            break;
        }
    }
    for (char *c = path; c < end; ++c) {
        if (*c != '/')
            *c = '*';
    }
}

GOptionEntry callbackEntry(const char *name, GOptionArgFunc callback, const char *description,
                           int flags)
{
    GOptionEntry entry{};
    entry.long_name = name;
    entry.flags = flags;
    entry.arg = G_OPTION_ARG_CALLBACK;
    entry.arg_data = reinterpret_cast<gpointer>(callback);
    entry.description = description;
    return entry;
}

// The client's options, in their groups, and which of them take a value: the one table by which
// both the parser and the hiding of the password read the arguments. Every option with a value
// goes to `text`, but "--timeout" to `timeout`; `valueFlags` are added to theirs.
void addOptions(GOptionContext *context, gpointer data, GOptionArgFunc timeout, GOptionArgFunc text,
                int valueFlags, gboolean *debug, gboolean *version)
{
    const GOptionEntry mainEntries[] = {
        {"debug", 'd', 0, G_OPTION_ARG_NONE, debug, "Debug mode", nullptr},
        {"version", 'v', 0, G_OPTION_ARG_NONE, version, "Display version information", nullptr},
        {}};
    g_option_context_add_main_entries(context, mainEntries, nullptr);

    const int fileName = G_OPTION_FLAG_FILENAME | valueFlags;
    const GOptionEntry settingsEntries[] = {
        callbackEntry("timeout", timeout, "Set connection timeout in seconds", valueFlags),
        callbackEntry("lang", text, "Set language of application", fileName),
        {}};
    GOptionGroup *settings = g_option_group_new(
        "settings", "Application Settings:", "Show applicaiton settings", data, nullptr);
    g_option_group_add_entries(settings, settingsEntries);
    g_option_context_add_group(context, settings);

    const GOptionEntry serverEntries[] = {
        callbackEntry("user-auth", text, "Set user authenticator", fileName),
        callbackEntry("user-name", text, "Set user name", fileName),
        callbackEntry("user-password", text, "Set user password", fileName),
        callbackEntry("workplace-name", text, "Set workplace name", fileName),
        callbackEntry("protocol", text, "Set protocol", fileName),
        {}};
    GOptionGroup *server =
        g_option_group_new("server", "Server Settings:", "Show server settings", data, nullptr);
    g_option_group_add_entries(server, serverEntries);
    g_option_context_add_group(context, server);
}

gboolean onValueRead(const gchar *optionName, const gchar *value, gpointer data, GError **)
{
    if (std::strcmp(optionName, PasswordOption) == 0)
        static_cast<QList<QByteArray> *>(data)->append(QByteArray(value));
    return TRUE;
}

// The password values GLib's parser takes from the first `count` arguments, in its order. It
// reads copies: where it drops options it does not know from a group of short ones, it writes
// into the argument. Nothing stops this reading before the end but a value that is missing
// there, so that a password after a bad or unknown option is hidden too.
QList<QByteArray> passwordsRead(const std::vector<QByteArray> &arguments, int count)
{
    std::vector<QByteArray> scratch(arguments.begin(), arguments.begin() + count);
    std::vector<char *> pointers;
    for (QByteArray &argument : scratch)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    int argc = count;
    char **argv = pointers.data();

    QList<QByteArray> values;
    gboolean ignored = FALSE;
    GOptionContext *context = g_option_context_new(nullptr);
    g_option_context_set_help_enabled(context, FALSE);
    g_option_context_set_ignore_unknown_options(context, TRUE);
    addOptions(context, &values, &onValueRead, &onValueRead, G_OPTION_FLAG_FILENAME, &ignored,
               &ignored);
    g_option_context_parse(context, &argc, &argv, nullptr);
    g_option_context_free(context);
    return values;
}

// Where a password's value stands: bytes [from, to) of an argument.
struct PasswordValue
{
    int argument = 0;
    int from = 0;
    int to = 0;
};

// Where the values stand that GLib's parser takes for the password, found by the parser itself:
// the argument whose reading adds a value to those of the arguments before it holds that value,
// whole or, after "=", at its end. An argument list without the password is read once.
std::vector<PasswordValue> passwordValues(const std::vector<QByteArray> &arguments)
{
    const int count = int(arguments.size());
    std::vector<PasswordValue> found;
    const QList<QByteArray> values =
        count > 1 ? passwordsRead(arguments, count) : QList<QByteArray>();
    int known = 1;
    for (int m = 1; m <= values.size(); ++m) {
        // the shortest list of arguments from which the parser takes m values
        int low = known - 1;
        int high = count;
        while (high - low > 1) {
            const int middle = low + (high - low) / 2;
            if (passwordsRead(arguments, middle).size() >= m)
                high = middle;
            else
                low = middle;
        }
        known = high;
        const QByteArray &argument = arguments[size_t(high - 1)];
        const QByteArray &value = values.at(m - 1);
        PasswordValue where;
        where.argument = high - 1;
        where.to = argument.size();
        where.from = argument.endsWith(value) ? argument.size() - value.size() : 0;
        found.push_back(where);
    }
    return found;
}

} // namespace

CommandLine::KeptArguments::KeptArguments(int count, char **values)
    : argc(count)
{
    copies.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        copies.emplace_back(values[i]);
    for (QByteArray &copy : copies)
        pointers.push_back(copy.data());
    pointers.push_back(nullptr);

    for (const PasswordValue &password : passwordValues(copies))
        hide(values[password.argument] + password.from, values[password.argument] + password.to);
    for (int i = 1; i < count; ++i)
        hideWorkplaceSecrets(values[i]);
}

CommandLine::KeptArguments::~KeptArguments() = default;

int &CommandLine::KeptArguments::count()
{
    return argc;
}

char **CommandLine::KeptArguments::values()
{
    return pointers.data();
}

class CommandLinePrivate
{
public:
    bool parsed = false;
    QString errorString;
    // GLib writes its booleans here.
    gboolean debug = FALSE;
    gboolean version = FALSE;
    bool hasNetworkTimeout = false;
    int networkTimeout = 0;
    QString language;
    QString userAuth;
    QString userName;
    QString userPassword;
    QString workplaceName;
    QString protocol;
    CommandLine::UrlWorkplace urlWorkplace;
    CommandLine::UrlServer urlServer;
};

namespace {

gboolean onTimeout(const gchar *optionName, const gchar *value, gpointer data, GError **error)
{
    errno = 0;
    char *end = nullptr;
    const long number = std::strtol(value, &end, 0);
    if (!*value || *end) {
        g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
                    "Cannot parse integer value '%s' for %s", value, optionName);
        return FALSE;
    }
    // A value whose milliseconds do not fit would wrap into a short or a disabled time-out.
    if (errno == ERANGE || number > CommandLine::MaxNetworkTimeoutSec || number < INT_MIN) {
        g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
                    "Integer value '%s' for %s out of range", value, optionName);
        return FALSE;
    }
    if (number < 0) {
        g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
                    "Value '%d' for %s out of range. Value must be positive or equal to 0.",
                    static_cast<int>(number), optionName);
        return FALSE;
    }
    auto *record = static_cast<CommandLinePrivate *>(data);
    record->networkTimeout = static_cast<int>(number);
    record->hasNetworkTimeout = true;
    return TRUE;
}

// The text options take the argument's bytes as they are (file-name flag) and read them in the
// locale's encoding, as everything else the user's shell hands over; a repeated option replaces
// the earlier value.
QString *textField(CommandLinePrivate *record, const gchar *optionName)
{
    const QByteArray name(optionName);
    if (name == "--lang")
        return &record->language;
    if (name == "--user-auth")
        return &record->userAuth;
    if (name == "--user-name")
        return &record->userName;
    if (name == "--user-password")
        return &record->userPassword;
    if (name == "--workplace-name")
        return &record->workplaceName;
    return &record->protocol;
}

gboolean onText(const gchar *optionName, const gchar *value, gpointer data, GError **)
{
    *textField(static_cast<CommandLinePrivate *>(data), optionName) = QString::fromLocal8Bit(value);
    return TRUE;
}

} // namespace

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
    // the ticket and the scrambler stand in the path, which the address rule keeps
    LOG_INFO("Workplace URL [%s]\n", maskUrlForLog(record.url).toUtf8().constData());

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

QUrl CommandLine::UrlWorkplace::brokerUrl() const
{
    QUrl broker;
    broker.setScheme(scheme);
    broker.setHost(host, QUrl::DecodedMode);
    if (url.port() >= 0)
        broker.setPort(url.port());
    broker.setPath(siteUri, QUrl::DecodedMode);
    return broker;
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

bool CommandLine::parseAndProcess(int *argc, char ***argv)
{
    d.reset(new CommandLinePrivate);

    const QByteArray summary = QCoreApplication::applicationName().toLocal8Bit();
    GOptionContext *context = g_option_context_new("[URL]");
    g_option_context_set_summary(context, summary.constData());

    addOptions(context, d.get(), &onTimeout, &onText, 0, &d->debug, &d->version);

    GError *error = nullptr;
    d->parsed = g_option_context_parse(context, argc, argv, &error);
    if (!d->parsed && error)
        d->errorString = QString::fromUtf8(error->message);
    g_clear_error(&error);
    g_option_context_free(context);

    if (!d->parsed)
        return false;
    if (d->version) {
        std::fprintf(stdout, "%s\n", QCoreApplication::applicationVersion().toUtf8().constData());
        std::fflush(stdout);
        std::exit(0);
    }
    // GLib keeps a "--" when option-like text follows it; that text is the argument.
    const int first = *argc > 2 && qstrcmp((*argv)[1], "--") == 0 ? 2 : 1;
    if (*argc > first) {
        const QString text = QString::fromLocal8Bit((*argv)[first]);
        d->urlWorkplace = UrlWorkplace::parse(text);
        d->urlServer = UrlServer::parse(text);
    }
    return true;
}

bool CommandLine::isParsed() const
{
    return d->parsed;
}

QString CommandLine::getErrorString() const
{
    return d->errorString;
}

bool CommandLine::isDebug() const
{
    return d->debug != FALSE;
}

bool CommandLine::isVersion() const
{
    return d->version != FALSE;
}

bool CommandLine::hasNetworkTimeoutSec() const
{
    return d->hasNetworkTimeout;
}

int CommandLine::getNetworkTimeoutSec() const
{
    return d->networkTimeout;
}

QString CommandLine::getLanguage() const
{
    return d->language;
}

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
