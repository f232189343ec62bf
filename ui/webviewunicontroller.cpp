/*
 * Keeps the link from a controller to its widget behind a private class, for the engines'
 * controllers to build on.
 */
#include "webviewunicontroller.h"

#include <QPointer>
#include <QWidget>

class WebViewUniControllerPrivate
{
public:
    explicit WebViewUniControllerPrivate(WebViewUniController *q, QWidget *view)
        : q(q)
        , view(view)
    {
    }

    WebViewUniController *q;
    // Turns null once the widget is destroyed, and getView() then returns null.
    QPointer<QWidget> view;
};

WebViewUniController::WebViewUniController(QObject *parent, QWidget *view)
    : QObject(parent)
    , d(new WebViewUniControllerPrivate(this, view))
{
    // A queued connection can carry the arguments of sslErrors() only if their types are
    // registered.
    qRegisterMetaType<WebViewUniSslError>();
    qRegisterMetaType<QList<WebViewUniSslError>>();
}

WebViewUniController::~WebViewUniController() = default;

QWidget *WebViewUniController::getView() const
{
    return d->view;
}
