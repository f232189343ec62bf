#include "secretname.h"

#include <QList>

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
    return folded.endsWith(QLatin1String("key"));
}
