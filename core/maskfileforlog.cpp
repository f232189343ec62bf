#include "maskfileforlog.h"

#include "secretname.h"

#include <QStringList>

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
    if (!isHostAndPort(authority))
        return last;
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
    if (!word.contains(QLatin1Char('@')))
        return word;
    if (!word.contains(schemeEnd)) {
        const int at = word.lastIndexOf(QLatin1Char('@'));
        // "proxy=user:pass@host": the user information begins after a key's "=", but the "="
        // of a password belongs to it
        const int equals = word.indexOf(QLatin1Char('='));
        const int start =
            equals >= 0 && equals < at && !word.leftRef(equals).contains(QLatin1Char(':'))
                ? equals + 1
                : 0;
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
    // the first "@" after the last start looked at: a word of many schemes is searched once
    int nextAt = -1;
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
            if (nextAt < word.size() && (nextScheme < 0 || nextAt < nextScheme))
                at = passwordCutAt(word, authority, nextAt);
        }
        masked += word.midRef(done, start - done);
        if (at >= 0) {
            masked += Masked;
            done = at;
        } else {
            done = start;
        }
        scheme = nextScheme < 0 || nextScheme >= done ? nextScheme : word.indexOf(schemeEnd, done);
    }
    masked += word.midRef(done);
    return masked;
}

QString maskUserInformation(const QStringRef &text)
{
    // user information has its "@"; most lines of a file have none
    if (!text.contains(QLatin1Char('@')))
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

// Where the value of the first secret name of a line begins, after its "=" and the spaces that
// follow it; -1 when no secret name in the line has a value.
int secretValueStart(const QStringRef &line)
{
    for (int equals = line.indexOf(QLatin1Char('=')); equals >= 0;
         equals = line.indexOf(QLatin1Char('='), equals + 1)) {
        int end = equals;
        while (end > 0 && line.at(end - 1).isSpace())
            --end;
        int start = end;
        while (start > 0 && isKeyCharacter(line.at(start - 1)))
            --start;
        if (start == end || !isSecretName(line.mid(start, end - start).toString()))
            continue;
        int value = equals + 1;
        while (value < line.size() && line.at(value).isSpace())
            ++value;
        // "password=" without a value hides nothing; a later name on the line may
        if (value < line.size())
            return value;
    }
    return -1;
}

QString maskLine(const QStringRef &line)
{
    const int secret = secretValueStart(line);
    if (secret < 0)
        return maskUserInformation(line);
    return maskUserInformation(line.left(secret)) + Masked;
}

} // namespace

QString maskFileForLog(const QString &text)
{
    QString masked;
    masked.reserve(text.size());
    int start = 0;
    while (start <= text.size()) {
        int end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        masked += maskLine(text.midRef(start, end - start));
        if (end < text.size())
            masked += QLatin1Char('\n');
        start = end + 1;
    }
    return masked;
}

QString maskFileValueForLog(const QString &key, const QString &value)
{
    if (!value.trimmed().isEmpty() && isSecretName(key.trimmed()))
        return Masked;
    return maskFileForLog(value);
}
