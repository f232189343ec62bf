#include "maskfileforlog.h"

#include "jsonmasker.h"
#include "secretname.h"

#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace {

const QString Masked = QStringLiteral("*****");

// Characters that end a word in which a URL or "user:password@host" is looked for: those that
// a URL never holds as they are. User information may hold "!$&'()*+,;=" unescaped, so a word
// cut at any of them would show the password's pieces on either side of the cut.
bool endsWord(QChar c)
{
    return c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('<') || c == QLatin1Char('>')
           || c == QLatin1Char('{') || c == QLatin1Char('}') || c == QLatin1Char('`');
}

// Characters that end a URL's authority.
bool endsAuthority(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#');
}

// Characters of a key: "password", "sso-token", "os.environ['SSO_TOKEN']", "/correlation-id".
bool isKeyCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-')
           || c == QLatin1Char('.') || c == QLatin1Char('/') || c == QLatin1Char('[')
           || c == QLatin1Char(']') || c == QLatin1Char('\'') || c == QLatin1Char('"');
}

// The authority that begins at start: up to the first "/", "?" or "#".
QStringRef authorityOf(const QString &word, int start)
{
    int end = start;
    while (end < word.size() && !endsAuthority(word.at(end)))
        ++end;
    return word.midRef(start, end - start);
}

// The last "@" of an authority, or -1: a password may hold an unescaped "@".
int lastAt(const QStringRef &authority)
{
    const int at = authority.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? -1 : authority.position() + at;
}

// "host", "host:3128", "[::1]:3128": an authority without user information; "user:pa" is not.
bool isHostAndPort(const QStringRef &authority)
{
    const int bracket = authority.lastIndexOf(QLatin1Char(']'));
    const int colon = authority.lastIndexOf(QLatin1Char(':'));
    if (colon < 0 || colon < bracket)
        return true;
    for (const QChar c : authority.mid(colon + 1)) {
        if (!c.isDigit())
            return false;
    }
    return true;
}

bool hasColon(const QStringRef &authority)
{
    return authority.lastIndexOf(QLatin1Char(':')) > authority.lastIndexOf(QLatin1Char(']'));
}

// Whether the text between an authority that reads as a host and port and an "@" holds the
// start of a query or a fragment: every reader ends the authority there, and the "@" is the
// query's ("wss://gw:443/ws?user=bob@corp"), not the end of a password.
bool beginsQuery(const QStringRef &between)
{
    for (const QChar c : between) {
        if (c == QLatin1Char('?') || c == QLatin1Char('#'))
            return true;
    }
    return false;
}

// A URL's query and fragment, from its "?" or "#" on: the key of each query item stays, its value
// and a bare item (which may be the ticket itself) become "*****", and so does the fragment.
// Nothing in them ends them but the "#" of the fragment, another URL or "@" included.
QString maskQueryAndFragment(const QStringRef &rest)
{
    QString masked;
    masked.reserve(rest.size());
    int i = 0;
    if (i < rest.size() && rest.at(i) == QLatin1Char('?')) {
        masked += QLatin1Char('?');
        ++i;
        while (true) {
            int equals = -1;
            int end = i;
            while (end < rest.size() && rest.at(end) != QLatin1Char('&')
                   && rest.at(end) != QLatin1Char('#')) {
                if (equals < 0 && rest.at(end) == QLatin1Char('='))
                    equals = end;
                ++end;
            }
            if (equals >= 0) {
                masked += rest.mid(i, equals + 1 - i);
                if (equals + 1 < end)
                    masked += Masked;
            } else if (end > i) {
                masked += Masked;
            }
            i = end;
            if (i >= rest.size() || rest.at(i) != QLatin1Char('&'))
                break;
            masked += QLatin1Char('&');
            ++i;
        }
    }
    if (i < rest.size())
        masked += QLatin1Char('#') + (i + 1 < rest.size() ? Masked : QString());
    return masked;
}

// A path with its parameters masked: ";jsessionid=S" keeps its name, a bare ";S" keeps nothing,
// for a session's id or a ticket may stand there.
QString maskPathParameters(const QStringRef &path)
{
    int semicolon = path.indexOf(QLatin1Char(';'));
    if (semicolon < 0)
        return path.toString();
    QString masked;
    masked.reserve(path.size());
    int done = 0;
    while (semicolon >= 0) {
        int end = semicolon + 1;
        int shown = end;
        while (end < path.size() && path.at(end) != QLatin1Char('/')
               && path.at(end) != QLatin1Char(';')) {
            if (shown == semicolon + 1 && path.at(end) == QLatin1Char('='))
                shown = end + 1;
            ++end;
        }
        masked += path.mid(done, shown - done);
        if (end > shown)
            masked += Masked;
        done = end;
        semicolon = path.indexOf(QLatin1Char(';'), end);
    }
    masked += path.mid(done);
    return masked;
}

// "u:pa://ss@host": an authority that ends in ":" before "//" is a password that holds "://";
// no host has an empty port and a path beginning "//".
bool schemeInPassword(const QString &word, const QStringRef &authority)
{
    const int end = authority.position() + authority.size();
    return authority.endsWith(QLatin1Char(':')) && word.midRef(end, 2) == QLatin1String("//");
}

// Where the user information ends, when a "/", "?" or "#" cut the password of `authority` and
// the next "@" of the word is at `at`; -1 when the "@" belongs to a path.
// "user:pa/ss@host": no host has such a port. "user:2024/x@host" and "user:/x@host" read as a
// host and port with a path, but a path whose first piece is "x@host" or "x@host:3128" and ends
// there is not what a viewer's file holds, while a password of digits and a "/" may be: those are
// masked too, at the price of such a path.
int passwordCutAt(const QString &word, const QStringRef &authority, int at)
{
    const int end = authority.position() + authority.size();
    const int last = std::max(at, lastAt(authorityOf(word, at)));
    if (!isHostAndPort(authority) || schemeInPassword(word, authority))
        return last;
    if (beginsQuery(word.midRef(end, at - end)))
        return -1;
    const QStringRef host = authorityOf(word, last + 1);
    const bool hostEnds = last + 1 + host.size() == word.size()
                          || word.at(last + 1 + host.size()) == QLatin1Char('/');
    if (word.midRef(end + 1, at - end - 1).contains(QLatin1Char('/')) || host.isEmpty()
        || !isHostAndPort(host) || !hostEnds)
        return -1;
    return last;
}

// One word with its user information masked: that of each "scheme://" in it, up to the last
// "@" of the authority (a password may hold an unescaped "@") or, where a "/", "?" or "#" cut the
// password, of the authority after it; in a word without a scheme, a "user:password" before its
// last "@".
QString maskWord(const QString &word)
{
    static const QString schemeEnd = QStringLiteral("://");
    if (!word.contains(schemeEnd)) {
        if (!word.contains(QLatin1Char('@')))
            return word;
        const int at = word.lastIndexOf(QLatin1Char('@'));
        // "proxy=user:pass@host": the user information begins after a key's "=", but the "="
        // of a password belongs to it
        const int equals = word.indexOf(QLatin1Char('='));
        int start = equals >= 0 && equals < at && !word.leftRef(equals).contains(QLatin1Char(':'))
                        ? equals + 1
                        : 0;
        // "//u:P@host:3128", an address without its scheme, has its user information after "//"
        if (word.midRef(start, 2) == QLatin1String("//"))
            start += 2;
        // A password may hold an unescaped "/"; "host:8080/~bob@x", "bob@host:/srv/a@b" and
        // "C:/Users/bob@corp" are paths.
        const QStringRef user = word.midRef(start, at - start);
        const int slash = user.indexOf(QLatin1Char('/'));
        if (!user.contains(QLatin1Char(':')) || (slash >= 0 && isHostAndPort(user.left(slash))))
            return word;
        return word.left(start) + Masked + word.mid(at);
    }
    QString masked;
    int done = 0;
    // the first "@", and the first "?" or "#", after the last start looked at: a word of many
    // schemes is searched once
    int nextAt = -1;
    int nextQuery = -1;
    int scheme = word.indexOf(schemeEnd);
    while (scheme >= 0) {
        const int start = scheme + schemeEnd.size();
        const int nextScheme = word.indexOf(schemeEnd, start);
        const QStringRef authority = authorityOf(word, start);
        int at = lastAt(authority);
        if (at < 0 && hasColon(authority)) {
            if (nextAt < start) {
                nextAt = word.indexOf(QLatin1Char('@'), start);
                if (nextAt < 0)
                    nextAt = word.size();
            }
            // a "://" that a password holds is no URL's
            if (nextAt < word.size()
                && (nextScheme < 0 || nextAt < nextScheme || !isHostAndPort(authority)
                    || schemeInPassword(word, authority)))
                at = passwordCutAt(word, authority, nextAt);
        }
        masked += done > 0 ? maskPathParameters(word.midRef(done, start - done))
                           : word.midRef(done, start - done).toString();
        if (at >= 0) {
            masked += Masked;
            done = at;
        } else {
            done = start;
        }
        // the query and fragment run to the word's end, another URL in them included
        if (nextQuery < done) {
            nextQuery = done;
            while (nextQuery < word.size() && word.at(nextQuery) != QLatin1Char('?')
                   && word.at(nextQuery) != QLatin1Char('#'))
                ++nextQuery;
        }
        if (nextQuery < word.size() && (nextScheme < 0 || nextQuery < nextScheme)) {
            masked += maskPathParameters(word.midRef(done, nextQuery - done));
            masked += maskQueryAndFragment(word.midRef(nextQuery));
            return masked;
        }
        scheme = nextScheme < 0 || nextScheme >= done ? nextScheme : word.indexOf(schemeEnd, done);
    }
    masked += maskPathParameters(word.midRef(done));
    return masked;
}

QString maskUserInformation(const QStringRef &text)
{
    // user information has its "@", a URL its "://"; most lines of a file have neither
    if (!text.contains(QLatin1Char('@')) && !text.contains(QLatin1String("://")))
        return text.toString();
    QString masked;
    masked.reserve(text.size());
    int i = 0;
    while (i < text.size()) {
        int end = i;
        while (end < text.size() && !endsWord(text.at(end)))
            ++end;
        if (end > i)
            masked += maskWord(text.mid(i, end - i).toString());
        if (end < text.size())
            masked += text.at(end);
        i = end + 1;
    }
    return masked;
}

QString maskFreeLine(const QStringRef &line, bool urls = true, bool *open = nullptr,
                     const QStringList &wholeKeys = {});

// The index of the "@" that ends the user information of `url`, the text after "scheme://",
// or -1: for a proxy's address as maskUrlValue() tells, for another as the user information of a
// URL in free text, a space no end of it.
int userInformationEnd(const QStringRef &url, bool proxy)
{
    const auto authorityEnd = [&url](int from) {
        int end = from;
        while (end < url.size() && !endsAuthority(url.at(end)))
            ++end;
        return end;
    };
    const int end = authorityEnd(0);
    int at = url.left(end).lastIndexOf(QLatin1Char('@'));
    if (at < 0) {
        at = url.indexOf(QLatin1Char('@'), end);
        if (at < 0 || (isHostAndPort(url.left(end)) && beginsQuery(url.mid(end, at - end))))
            return -1;
        if (!proxy) {
            if (!hasColon(url.left(end)))
                return -1;
            const QString text = url.toString();
            return passwordCutAt(text, text.leftRef(end), at);
        }
    }
    const int hostEnd = authorityEnd(at + 1);
    const int later = url.mid(at + 1, hostEnd - at - 1).lastIndexOf(QLatin1Char('@'));
    return later >= 0 ? at + 1 + later : at;
}

// The length of the text before a URL's authority when `value` is one: an opening quote or
// bracket and "scheme://"; -1 when it is none.
int urlSchemeEnd(const QStringRef &value)
{
    int i = 0;
    while (i < value.size()
           && (value.at(i).isSpace() || value.at(i) == QLatin1Char('"')
               || value.at(i) == QLatin1Char('\'') || value.at(i) == QLatin1Char('(')
               || value.at(i) == QLatin1Char('[') || value.at(i) == QLatin1Char('<')))
        ++i;
    if (i >= value.size() || !value.at(i).isLetter())
        return -1;
    ++i;
    while (i < value.size()
           && (value.at(i).isLetterOrNumber() || value.at(i) == QLatin1Char('+')
               || value.at(i) == QLatin1Char('-') || value.at(i) == QLatin1Char('.')))
        ++i;
    return value.mid(i, 3) == QLatin1String("://") ? i + 3 : -1;
}

// A key's value that is a proxy's address or begins with "scheme://", taken whole as one URL
// (a password may hold spaces): the user information (user
// and password) from after the scheme up to the "@" that ends it, the value of every query item
// and the fragment become "*****"; the host, port and path stay for support, through the rules
// of free text.
//
// Where the user information ends is what the programs that read the address make of it, and
// they differ: remote-viewer (spice-gtk) takes everything after "://" up to the FIRST "@" of the
// whole value, "/", "?", "#", spaces and quotes included; curl, Qt and the like end the
// authority at its first "/", "?" or "#" and take the user information up to the LAST "@"
// before that. The password lies before the later of the two, so the mask reaches that one,
// whatever characters stand before it. A host never holds an "@": one after that point, before
// the next "/", "?" or "#", still belongs to the user information. An "@" in a path after the
// host stays ("http://u:p@host/x@y"). The mask then hides more than any of them reads, never
// less. But an "@" after a "?" or "#" that ends an authority reading as a host and port belongs
// to the query or fragment ("wss://gw:443/ws?user=bob@corp"): that host is the one the readers
// of such an address connect to, and the query's values and the fragment are masked anyway,
// "@" and all.
QString maskUrlValue(const QStringRef &value, bool proxy = true)
{
    // an opening quote or bracket before the scheme stays
    int start = 0;
    while (start < value.size() && !value.at(start).isLetterOrNumber())
        ++start;
    int scheme = start;
    if (scheme < value.size() && value.at(scheme).isLetter()) {
        int end = scheme + 1;
        while (end < value.size()
               && (value.at(end).isLetterOrNumber() || value.at(end) == QLatin1Char('+')
                   || value.at(end) == QLatin1Char('-') || value.at(end) == QLatin1Char('.')))
            ++end;
        if (value.mid(end, 3) == QLatin1String("://"))
            scheme = end + 3;
    }
    const QStringRef url = value.mid(scheme);
    const int at = userInformationEnd(url, proxy);
    QString masked;
    masked.reserve(value.size());
    masked += value.left(scheme);
    if (at >= 0)
        masked += Masked + QLatin1Char('@');
    const int hostStart = at + 1;
    int queryStart = hostStart;
    while (queryStart < url.size() && url.at(queryStart) != QLatin1Char('?')
           && url.at(queryStart) != QLatin1Char('#'))
        ++queryStart;
    // once: a proxy's name in its own path would begin its scan again
    const QString path = maskPathParameters(url.mid(hostStart, queryStart - hostStart));
    masked += maskFreeLine(QStringRef(&path), false);
    masked += maskQueryAndFragment(url.mid(queryStart));
    return masked;
}

// "/img/0.png?X-Sig=S": one word that begins with a path (not "//", a server's address without
// its scheme) and holds a query, a fragment or a path parameter.
bool isPathAddress(const QString &value)
{
    if (!value.startsWith(QLatin1Char('/')) || value.startsWith(QLatin1String("//")))
        return false;
    bool parts = false;
    for (const QChar c : value) {
        if (c.isSpace())
            return false;
        if (c == QLatin1Char('?') || c == QLatin1Char('#') || c == QLatin1Char(';'))
            parts = true;
    }
    return parts;
}

// What a key's value is to the masking.
enum class Value { Secret, Proxy, Address };

bool isQuote(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

// The value of the first key of a line that is a secret name or (with `urls`) a proxy's name or
// holds an address ("gateway=http://u:Win 21@host"), after its "=" and the spaces that follow
// it, with what it is; -1 when no such key in the line has a value. A quoted key gives its value
// after a ":" as well, as JSON and a script's dictionary write it ("'password': 'pw1'"), and so
// does a key before ": " as a header or YAML writes it ("Authorization: Bearer t1"); when the
// line ends after a secret's ":", `open` says that its value follows on the next lines. An RDP
// file's line, "name:type:value" with no "=" before its first colon, gives its value after the
// type; "password=pw:s:x" is the password's line, its value all after the "=". A key of
// `wholeKeys` is a secret's, as in the record that names them.
int namedValueStart(const QStringRef &line, bool urls, Value *kind, bool *open,
                    const QStringList &wholeKeys)
{
    const auto isSecret = [&wholeKeys](const QString &key) {
        return isSecretName(key) || wholeKeys.contains(key);
    };
    const auto kindOf = [&](const QString &key, int value) {
        if (isSecret(key))
            *kind = Value::Secret;
        else if (urls && isUrlName(key))
            *kind = Value::Proxy;
        else if (urls && urlSchemeEnd(line.mid(value)) >= 0)
            *kind = Value::Address;
        else
            return false;
        return true;
    };
    // "password 51:b:01000000d08c9ddf", "full address:s:host"
    const int colon = line.indexOf(QLatin1Char(':'));
    if (colon > 0 && colon + 3 < line.size() && line.at(colon + 2) == QLatin1Char(':')
        && !line.left(colon).contains(QLatin1Char('='))) {
        const QChar type = line.at(colon + 1);
        if ((type == QLatin1Char('s') || type == QLatin1Char('i') || type == QLatin1Char('b'))
            && kindOf(line.left(colon).trimmed().toString(), colon + 3))
            return colon + 3;
    }
    for (int separator = 0; separator < line.size(); ++separator) {
        const QChar c = line.at(separator);
        if (c != QLatin1Char('=') && c != QLatin1Char(':'))
            continue;
        int end = separator;
        while (end > 0 && line.at(end - 1).isSpace())
            --end;
        // "'password': 'pw1'", or "password: pw1" as a header or YAML writes it; not "user:pw"
        const bool quoted = end > 0 && isQuote(line.at(end - 1));
        if (c == QLatin1Char(':') && !quoted
            && (separator + 1 >= line.size()
                || (line.at(separator + 1) != QLatin1Char(' ')
                    && line.at(separator + 1) != QLatin1Char('\t'))))
            continue;
        int start = end;
        while (start > 0 && isKeyCharacter(line.at(start - 1)))
            --start;
        // the name without the quotes and brackets of a subscript: "os.environ['API_KEY']" is
        // read as "os.environ['API_KEY", which ends in "KEY"
        int nameEnd = end;
        while (nameEnd > start
               && (isQuote(line.at(nameEnd - 1)) || line.at(nameEnd - 1) == QLatin1Char(']')))
            --nameEnd;
        if (start == nameEnd)
            continue;
        const QString key = line.mid(start, nameEnd - start).toString();
        int value = separator + 1;
        while (value < line.size() && line.at(value).isSpace())
            ++value;
        // "password=" without a value hides nothing; a later name on the line may
        if (value == line.size()) {
            if (c == QLatin1Char(':') && quoted && open && isSecret(key))
                *open = true;
            continue;
        }
        if (kindOf(key, value))
            return value;
    }
    return -1;
}

QString maskFreeLine(const QStringRef &line, bool urls, bool *open, const QStringList &wholeKeys)
{
    Value kind = Value::Secret;
    const int value = namedValueStart(line, urls, &kind, open, wholeKeys);
    if (value < 0)
        return maskUserInformation(line);
    return maskUserInformation(line.left(value))
           + (kind == Value::Secret ? Masked : maskUrlValue(line.mid(value), kind == Value::Proxy));
}

// A file's lines, or a run of a dump's free text, as the masking of files reads them; the values
// of `wholeKeys` are masked whole there too, as a record's own secrets in a body that is no JSON.
QString maskLines(const QString &text, const QStringList &wholeKeys = {})
{
    QString masked;
    masked.reserve(text.size());
    int start = 0;
    // a secret's value that begins after its line: the next line that holds anything is masked,
    // and when that opens an object or an array, which may hold its secrets on any line after
    // it, the rest of the text with it
    bool open = false;
    while (start <= text.size()) {
        int end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        const QStringRef line = text.midRef(start, end - start);
        const QStringRef value = line.trimmed();
        if (open && !value.isEmpty()) {
            masked += Masked;
            if (value.startsWith(QLatin1Char('{')) || value.startsWith(QLatin1Char('[')))
                break;
            open = false;
        } else {
            masked += maskFreeLine(line, true, &open, wholeKeys);
        }
        if (end < text.size())
            masked += QLatin1Char('\n');
        start = end + 1;
    }
    return masked;
}

// A name whose member holds a secret in a record: one that says so, or one of `wholeKeys`.
QString maskScanned(const QString &text, const QStringList &wholeKeys, bool strict);

} // namespace

QString maskFileForLog(const QString &text)
{
    // most files hold no JSON, and their lines are read as lines
    if (!text.contains(QLatin1Char('{')) && !text.contains(QLatin1Char('['))
        && !text.contains(QLatin1Char('"')))
        return maskLines(text);
    return maskScanned(text, {}, true);
}

QString maskFileValueForLog(const QString &key, const QString &value)
{
    if (value.trimmed().isEmpty())
        return value;
    if (isSecretName(key.trimmed()))
        return Masked;
    if (isUrlName(key.trimmed()))
        return maskUrlValue(QStringRef(&value));
    // an address is read as one whatever its key: a password may hold a space
    if (urlSchemeEnd(QStringRef(&value)) >= 0)
        return maskUrlValue(QStringRef(&value), false);
    // so is an address on the same server named by its path, as a record names a picture
    // ("/img/0.png?X-Sig=..."), when it has a query, a fragment or a path parameter
    if (isPathAddress(value)) {
        int query = 0;
        while (query < value.size() && value.at(query) != QLatin1Char('?')
               && value.at(query) != QLatin1Char('#'))
            ++query;
        return maskPathParameters(value.leftRef(query)) + maskQueryAndFragment(value.midRef(query));
    }
    // A value that is a JSON object, as a string inside JSON may be, is read as JSON, its names
    // decoded ("\u0074oken"); what the JSON reading leaves as free text around the object is
    // masked as a file's text after it. Each such value lies inside the one read before it and
    // is shorter, by its escapes, than that.
    const QStringRef trimmed = QStringRef(&value).trimmed();
    if (trimmed.startsWith(QLatin1Char('{')) && trimmed.contains(QLatin1Char('"')))
        return maskJsonForLog(value);
    return maskFileForLog(value);
}

QString maskProxyForLog(const QString &address)
{
    return maskFileValueForLog(QStringLiteral("proxy"), address);
}

QString maskProxyForLog(const QUrl &address)
{
    if (address.isEmpty())
        return QString();
    return address.isValid() ? maskProxyForLog(address.toString()) : Masked;
}

namespace {

QString maskScanned(const QString &text, const QStringList &wholeKeys, bool strict)
{
    JsonMasker masker(
        [&wholeKeys](const QString &key) {
            return wholeKeys.contains(key) || isSecretMember(key.trimmed());
        },
        Masked);
    masker.setStrictStarts(strict);
    // The key of a string that reaches the rule holds no secret: what matters of it is whether it
    // names a proxy. An array hands one key to each of its elements, and a long key read again
    // for each element would cost its length times theirs: the key is read once.
    QString lastKey;
    QString name;
    masker.setValueRule([&lastKey, &name](const QString &key, const QString &value) {
        if (!key.isSharedWith(lastKey) || lastKey.isNull()) {
            lastKey = key;
            name = isUrlName(key) ? QStringLiteral("proxy") : QString();
        }
        return maskFileValueForLog(name, value);
    });
    // the text around the JSON, a dump's URL, headers and a body that is no JSON, or a file's
    // lines, is read as a file's lines
    masker.setFreeTextRule(
        [&wholeKeys](const QStringRef &run) { return maskLines(run.toString(), wholeKeys); });
    return masker.mask(text);
}

} // namespace

QString maskJsonForLog(const QString &text, const QStringList &wholeKeys)
{
    return maskScanned(text, wholeKeys, false);
}

QStringList maskJsonLinesForLog(const QStringList &lines, const QStringList &wholeKeys)
{
    QStringList masked;
    masked.reserve(lines.size());
    for (const QString &line : lines)
        masked << maskJsonForLog(line, wholeKeys);
    return masked;
}

QString maskAddressForLog(const QString &address)
{
    if (address.isEmpty())
        return address;
    return maskUrlValue(QStringRef(&address), false);
}

bool beginsWithUrl(const QString &value)
{
    return urlSchemeEnd(QStringRef(&value)) >= 0;
}
