// One environment variable as the technical information lists it for support: the name before
// the first "=", the value after it. Whatever the value holds, a secret name keeps nothing of
// it, and no password of a URL's user information survives.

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
    // nothing but passwords is touched: the text is never longer than it would be with each
    // password replaced
    FUZZ_CHECK(masked.size() <= value.size() * 6 + 5);
    return 0;
}
