#ifndef WEBVIEWUNICONTROLLER_H
#define WEBVIEWUNICONTROLLER_H

#include "webviewunisslerror.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class QWidget;
class WebViewUniControllerPrivate;

// The caller's handle of one embedded web view, whatever engine draws it. It lives on the GUI
// thread as a child of its view widget (getView()), which the caller places in a layout.
//
// What every engine keeps: setUrl() returns at once; loadFinished(true) follows each completed
// navigation and loadFinished(false) each failed one; url() is the address shown, after
// redirects; toPlainText() returns the text of the page's body and only returns once it has
// it, running a nested event loop meanwhile, so callers must expect re-entrancy and check
// their guarded pointers afterwards; a certificate question comes as sslErrors(), whose
// receiver answers through the flag whether the errors are ignored.
class WebViewUniController : public QObject
{
    Q_OBJECT

public:
    WebViewUniController(QObject *parent, QWidget *view);
    ~WebViewUniController() override;

    QWidget *getView() const;

public slots:
    virtual void setUrl(const QUrl &url) = 0;
    virtual QUrl url() const = 0;
    virtual QString toPlainText() const = 0;

signals:
    void loadFinished(bool ok);
    void sslErrors(bool *ignore, QList<WebViewUniSslError> errors);

private:
    Q_DISABLE_COPY(WebViewUniController)
    const std::unique_ptr<WebViewUniControllerPrivate> d;
};

#endif // WEBVIEWUNICONTROLLER_H
