#ifndef WEBVIEWUNIINTERFACE_H
#define WEBVIEWUNIINTERFACE_H

#include <QObject>
#include <QPointer>

class QWidget;
class WebViewUniController;

// Mix-in of every web view widget: the widget owns its controller through it.
class WebViewUniInterface
{
    Q_GADGET

public:
    enum WebViewType { NullView = 0, QWebEngine = 1, QWebKit = 2 };
    Q_ENUM(WebViewType)

    WebViewUniInterface();
    virtual ~WebViewUniInterface();

    WebViewUniController *getController() const;
    virtual void setController(WebViewUniController *controller);

    // A new web view with the given parent; the caller reaches the widget through the
    // controller's getView(). The web engine lives in a plugin beside the program, loaded on
    // the first call so that a start without a web login never pays for it; without the
    // plugin the view is the null view, which shows nothing and never signals.
    static WebViewUniController *createWebView(QWidget *parent);

private:
    Q_DISABLE_COPY(WebViewUniInterface)
    // guarded: a caller may have deleted the controller before the widget goes
    QPointer<WebViewUniController> controller;
};

#endif // WEBVIEWUNIINTERFACE_H
