#include "secretname.h"

#include <QStringList>

bool isSecretName(const QString &name)
{
    static const QStringList parts = {
        QStringLiteral("PASS"),       QStringLiteral("SECRET"), QStringLiteral("TOKEN"),
        QStringLiteral("CREDENTIAL"), QStringLiteral("COOKIE"), QStringLiteral("PRIVATE"),
    };
    for (const QString &part : parts) {
        if (name.contains(part, Qt::CaseInsensitive))
            return true;
    }
    return name.endsWith(QStringLiteral("KEY"), Qt::CaseInsensitive);
}
