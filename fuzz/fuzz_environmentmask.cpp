// One environment variable as the technical information lists it for support: the name before
// the first "=", the value after it. Whatever the value holds, a secret name keeps nothing of
// it, no password of a URL's user information or of a proxy survives, and no workplace link
// keeps its scrambler.

#include "fuzzsupport.h"
#include "secretname.h"
#include "techinfoarchive.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    const int equals = input.indexOf('=');
    const QString name = QString::fromUtf8(equals < 0 ? input : input.left(equals));
    const QString value = equals < 0 ? QString() : QString::fromUtf8(input.mid(equals + 1));

    const QString masked = maskEnvironmentValue(name, value);
    if (value.isEmpty()) {
        FUZZ_CHECK(masked.isEmpty());
        return 0;
    }
    if (isSecretName(name)) {
        FUZZ_CHECK(masked == QLatin1String("*****"));
        return 0;
    }
    // every "scheme://user:password@" left in the output carries the mask as its password
    static const QRegularExpression userInfo(
        QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://[^:/?#@\\s]*:([^/?#\\s]*)@"));
    QRegularExpressionMatchIterator it = userInfo.globalMatch(masked);
    while (it.hasNext()) {
        const QString password = it.next().captured(1);
        FUZZ_CHECK(password.startsWith(QLatin1String("*****")));
    }
    // a proxy written without a scheme keeps no password either
    if (name.endsWith(QLatin1String("proxy"), Qt::CaseInsensitive)) {
        static const QRegularExpression bare(QStringLiteral("^\\s*[^:/?#@\\s]*:([^/?#\\s]*)@"));
        const QRegularExpressionMatch match = bare.match(masked);
        if (match.hasMatch())
            FUZZ_CHECK(match.captured(1).startsWith(QLatin1String("*****")));
    }
    // a workplace link ends in the mask where its scrambler was
    static const QRegularExpression link(QStringLiteral("daass?://[^/?#\\s]*((?:/[^/?#\\s]*)*)"),
                                         QRegularExpression::CaseInsensitiveOption);
    QRegularExpressionMatchIterator links = link.globalMatch(masked);
    while (links.hasNext()) {
        QStringList pieces = links.next().captured(1).split(QLatin1Char('/'));
        if (pieces.size() > 2 && pieces.last().isEmpty())
            pieces.removeLast();
        if (pieces.size() > 1)
            FUZZ_CHECK(pieces.last().isEmpty() || pieces.last() == QLatin1String("*****"));
    }
    // nothing but passwords, tickets and scramblers is touched: the text is never longer than it
    // would be with each password replaced
    FUZZ_CHECK(masked.size() <= value.size() * 6 + 5);
    return 0;
}
