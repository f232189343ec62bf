/*
 * Answers the tooltip wake-up delay from a public member that may be changed at runtime; other
 * hints go on to QProxyStyle.
 */
#include "proxystyle.h"

ProxyStyle::ProxyStyle(QStyle *style)
    : QProxyStyle(style)
{
}

ProxyStyle::ProxyStyle(const QString &key)
    : QProxyStyle(key)
{
}

int ProxyStyle::styleHint(QStyle::StyleHint hint, const QStyleOption *option, const QWidget *widget,
                          QStyleHintReturn *returnData) const
{
    if (hint == QStyle::SH_ToolTip_WakeUpDelay)
        return toolTipWakeUpDelay;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}
