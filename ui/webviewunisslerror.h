#ifndef WEBVIEWUNISSLERROR_H
#define WEBVIEWUNISSLERROR_H

#include <QList>
#include <QMetaType>
#include <QString>

// One certificate error of a page, as a web view reports it to its caller.
class WebViewUniSslError
{
public:
    WebViewUniSslError() = default;
    WebViewUniSslError(int errorCode, const QString &errorString);
    WebViewUniSslError(const WebViewUniSslError &) = default;
    WebViewUniSslError &operator=(const WebViewUniSslError &) = default;
    virtual ~WebViewUniSslError();

    int getErrorCode() const;
    QString getErrorString() const;

private:
    int errorCode = -1;
    QString errorString;
};

Q_DECLARE_METATYPE(WebViewUniSslError)
Q_DECLARE_METATYPE(QList<WebViewUniSslError>)

#endif // WEBVIEWUNISSLERROR_H
