#include "maskurlforlog.h"

#include <QStringList>
#include <QUrl>

QString maskUrlForLog(const QUrl &url)
{
    static const QString mask = QStringLiteral("*****");
    if (url.isEmpty())
        return QString();

    QUrl masked(url);
    if (!url.userInfo().isEmpty())
        masked.setUserInfo(mask);
    if (!url.query().isEmpty()) {
        // Split the encoded form: a percent-encoded "&" or "=" inside a value must not end it.
        QStringList items = url.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
        for (QString &item : items) {
            const int equals = item.indexOf(QLatin1Char('='));
            if (equals >= 0 && equals + 1 < item.size())
                item = item.left(equals + 1) + mask;
        }
        masked.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    }
    if (!url.fragment().isEmpty())
        masked.setFragment(mask);

    // An invalid address prints as nothing, and its error text quotes the whole input.
    const QString text = masked.toString();
    return text.isEmpty() ? mask : text;
}
