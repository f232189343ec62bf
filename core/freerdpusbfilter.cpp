/*
 * Translates a filter string into one FreeRDP argument, dropping rule by rule what the argument
 * cannot express. freeRdpUsbArgument settles the two whole-filter answers first, then splits the
 * rest and passes two id fields of each allowing rule to deviceId, which returns a null text for a
 * field it cannot use. One null id drops its rule, and a filter with no rule left gives a null
 * result, the same as "0".
 */
#include "freerdpusbfilter.h"

#include "logs_cli.h"

#include <QStringList>

namespace {

// Four lower-case hex digits, or a null text (and a warning) when the field names no device.
QString deviceId(const QString &field, const QString &rule)
{
    QString text = field.toLower();
    bool ok = false;
    // The prefix picks the base: "0x46d" and "1133" both give 1133.
    const qlonglong value = text.startsWith(QLatin1String("0x")) ? text.mid(2).toLongLong(&ok, 16)
                                                                 : text.toLongLong(&ok, 10);
    if (!ok) {
        LOG_WARNING("FreeRDP USB policy. Wrong value [%s] in [%s]\n", qUtf8Printable(field),
                    qUtf8Printable(rule));
        return QString();
    }
    if (value == -1) {
        LOG_WARNING("FreeRDP USB policy. Skipped [%s] in [%s]\n", qUtf8Printable(field),
                    qUtf8Printable(rule));
        return QString();
    }
    if (value < 0 || value > 0xffff) {
        LOG_WARNING("FreeRDP USB policy. Out of limit value [%s] in [%s]\n", qUtf8Printable(field),
                    qUtf8Printable(rule));
        return QString();
    }
    // Padded with zeros to four digits, so 1133 becomes "046d".
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

} // namespace

QString freeRdpUsbArgument(const QString &filter)
{
    if (filter == QLatin1String("1"))
        return QStringLiteral("/usb:auto");
    if (filter == QLatin1String("0"))
        return QString();

    QStringList devices;
    for (const QString &rule : filter.split(QLatin1Char('|'))) {
        const QStringList fields = rule.split(QLatin1Char(','));
        // An empty filter splits into one empty rule with a single field, and ends here.
        if (fields.size() != 5) {
            LOG_WARNING("FreeRDP USB policy. Wrong rule size [%s]\n", qUtf8Printable(rule));
            continue;
        }
        const QString allow = fields.at(4).trimmed();
        if (allow != QLatin1String("1") && allow != QLatin1String("-1")) {
            LOG_WARNING("FreeRDP USB policy. Rule is not allowed [%s]\n", qUtf8Printable(rule));
            continue;
        }
        const QString vendor = deviceId(fields.at(1), rule);
        const QString product = deviceId(fields.at(2), rule);
        if (!vendor.isNull() && !product.isNull())
            devices.append(vendor + QLatin1Char(':') + product);
    }
    return devices.isEmpty() ? QString()
                             : QStringLiteral("/usb:id:") + devices.join(QLatin1Char('#'));
}
