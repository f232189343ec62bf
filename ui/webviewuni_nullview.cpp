/*
 * Builds a widget that draws nothing and a controller that drops each address it is given and
 * answers with empty values.
 */
#include "webviewuni_nullview.h"

WebViewUni_NullView::WebViewUni_NullView(QWidget *parent)
    : QWidget(parent)
{
    // The widget is both the controller's parent and its view, so getView() leads back here.
    setController(new WebViewUni_NullViewController(this, this));
}

WebViewUni_NullView::~WebViewUni_NullView() = default;

WebViewUni_NullViewController::WebViewUni_NullViewController(QObject *parent, QWidget *view)
    : WebViewUniController(parent, view)
{
}

WebViewUni_NullViewController::~WebViewUni_NullViewController() = default;

void WebViewUni_NullViewController::setUrl(const QUrl &)
{
}

QUrl WebViewUni_NullViewController::url() const
{
    return QUrl();
}

QString WebViewUni_NullViewController::toPlainText() const
{
    return QString();
}
