#ifndef WEBVIEWUNI_QWEBENGINEVIEW_H
#define WEBVIEWUNI_QWEBENGINEVIEW_H

#include "webviewunicontroller.h"
#include "webviewuniinterface.h"

#include <QWidget>

#include <memory>

class WebViewUni_QWebEngineViewControllerPrivate;

// The web view drawn by Qt WebEngine. It lives in a plugin of its own, so that only a program
// that opens a login page loads the engine. Every view has a private in-memory profile:
// cookies, caches and storage of a login page die with the view and never reach the disk or
// another view.
class WebViewUni_QWebEngineView : public QWidget, public WebViewUniInterface
{
    Q_OBJECT

public:
    explicit WebViewUni_QWebEngineView(QWidget *parent = nullptr);
    ~WebViewUni_QWebEngineView() override;
};

class WebViewUni_QWebEngineViewController : public WebViewUniController
{
    Q_OBJECT

public:
    WebViewUni_QWebEngineViewController(QObject *parent, QWidget *view);
    ~WebViewUni_QWebEngineViewController() override;

    WebViewUni_QWebEngineView *getQWebEngineView() const;

public slots:
    void setUrl(const QUrl &url) override;
    QUrl url() const override;
    QString toPlainText() const override;

private:
    Q_DISABLE_COPY(WebViewUni_QWebEngineViewController)
    friend class WebViewUni_QWebEngineViewControllerPrivate;
    const std::unique_ptr<WebViewUni_QWebEngineViewControllerPrivate> d;
};

// The plugin's entry point, resolved by WebViewUniInterface::createWebView.
extern "C" Q_DECL_EXPORT WebViewUniController *webViewUniCreateQWebEngineView(QWidget *parent);

#endif // WEBVIEWUNI_QWEBENGINEVIEW_H
