#include "maskurlforlog.h"

#include "maskfileforlog.h"

#include <QUrl>

QString maskUrlForLog(const QUrl &url)
{
    if (url.isEmpty())
        return QString();
    // An invalid address prints as nothing, and its error text quotes the whole input; its parts
    // are not to be had without what it hides.
    if (!url.isValid())
        return QStringLiteral("*****");
    // Qt's text keeps "@", "/", "?", "#" and "&" encoded where they stand inside a part, so the
    // text rule ends each part where Qt does.
    return maskAddressForLog(url.toString());
}
