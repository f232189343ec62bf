#ifndef PROXYSTYLE_H
#define PROXYSTYLE_H

#include <QProxyStyle>

// A style for one widget whose tooltips should appear sooner (or later) than elsewhere.
class ProxyStyle : public QProxyStyle
{
    Q_OBJECT

public:
    explicit ProxyStyle(QStyle *style = nullptr);
    explicit ProxyStyle(const QString &key);

    int styleHint(QStyle::StyleHint hint, const QStyleOption *option = nullptr,
                  const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;

    int toolTipWakeUpDelay = 700;
};

#endif // PROXYSTYLE_H
