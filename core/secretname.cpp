#include "secretname.h"

#include <QList>

namespace {

// Words that hold a secret only as words of their own, for they stand inside others ("ping",
// "hotplug", "XAUTHORITY", "credit"); a number after them counts as theirs ("pin2").
const QLatin1String SecretWords[] = {
    QLatin1String("pin"),         QLatin1String("otp"),   QLatin1String("totp"),
    QLatin1String("pwd"),         QLatin1String("creds"), QLatin1String("authorization"),
    QLatin1String("correlation"),
};

// "auth" holds a secret where it is the name's last word after a separator or the whole name
// ("auth", "BASIC_AUTH", "x-auth"); before other words or joined to one it names an authenticator
// or its address ("authId", "authMeta", "webAuth"), which support reads.
const QLatin1String LastSecretWord("auth");

// Names, exactly as written, whose secret word means no secret: the shell's working folder and
// the way the user signs in. Support needs them.
const QLatin1String ReadableNames[] = {
    QLatin1String("PWD"),
    QLatin1String("SLVN_USER_AUTH"),
};

bool isSecretWord(const QStringRef &word, bool lastAfterSeparator)
{
    int end = word.size();
    while (end > 0 && word.at(end - 1).isDigit())
        --end;
    const QStringRef letters = word.left(end);
    if (lastAfterSeparator && letters.compare(LastSecretWord, Qt::CaseInsensitive) == 0)
        return true;
    for (const QLatin1String &secret : SecretWords) {
        if (letters.compare(secret, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Whether one of the words of `name` is a secret word; words are parted by any character that is
// no letter or digit and by a change of case ("smartcardPin", "OTPCode").
bool hasSecretWord(const QString &name)
{
    int lastLetter = name.size() - 1;
    while (lastLetter >= 0 && !name.at(lastLetter).isLetterOrNumber())
        --lastLetter;
    int start = 0;
    bool joined = false; // the word began at a change of case, not after a separator
    for (int i = 0; i <= name.size(); ++i) {
        bool ends = i == name.size() || !name.at(i).isLetterOrNumber();
        bool begins = false;
        if (!ends && i > start) {
            const QChar c = name.at(i);
            const QChar previous = name.at(i - 1);
            begins =
                c.isUpper()
                && (previous.isLower() || previous.isDigit()
                    || (previous.isUpper() && i + 1 < name.size() && name.at(i + 1).isLower()));
        }
        if (ends || begins) {
            if (isSecretWord(name.midRef(start, i - start), !joined && i > lastLetter))
                return true;
            start = ends ? i + 1 : i;
            joined = !ends;
        }
    }
    return false;
}

} // namespace

bool isSecretName(const QString &name)
{
    // folded once, so that each part is a plain search: connection files ask for every key
    static const QList<QLatin1String> parts = {
        QLatin1String("pass"),       QLatin1String("secret"),    QLatin1String("token"),
        QLatin1String("credential"), QLatin1String("cookie"),    QLatin1String("private"),
        QLatin1String("ticket"),     QLatin1String("sessionid"),
    };
    const QString folded = name.toCaseFolded();
    for (const QLatin1String &part : parts) {
        if (folded.contains(part))
            return true;
    }
    // one-time codes in any spelling: "otpcode", "one_time_code", "OneTimeCode"
    QString letters;
    for (const QChar c : folded) {
        if (c.isLetterOrNumber())
            letters += c;
    }
    if (letters.contains(QLatin1String("otpcode"))
        || letters.contains(QLatin1String("onetimecode")))
        return true;
    for (const QLatin1String &readable : ReadableNames) {
        if (name == readable)
            return false;
    }
    return folded.endsWith(QLatin1String("key")) || hasSecretWord(name);
}

bool isUrlName(const QString &name)
{
    return name.contains(QLatin1String("proxy"), Qt::CaseInsensitive);
}

bool isSecretMember(const QString &name)
{
    return name != QLatin1String("auth") && isSecretName(name);
}
