#include "secretname.h"

#include <QList>

namespace {

// Whether `word` is one of the words of `name`, which are parted by any character that is no
// letter or digit and by a change of case ("smartcardPin", "OTPCode").
bool hasWord(const QString &name, QLatin1String word)
{
    int start = 0;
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
            if (name.midRef(start, i - start).compare(word, Qt::CaseInsensitive) == 0)
                return true;
            start = ends ? i + 1 : i;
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
    // short words that would match inside others ("ping", "hotplug")
    return folded.endsWith(QLatin1String("key")) || hasWord(name, QLatin1String("pin"))
           || hasWord(name, QLatin1String("otp"));
}

bool isUrlName(const QString &name)
{
    return name.contains(QLatin1String("proxy"), Qt::CaseInsensitive);
}
