#ifndef WEBVIEWUNI_NULLVIEW_H
#define WEBVIEWUNI_NULLVIEW_H

#include "webviewunicontroller.h"
#include "webviewuniinterface.h"

#include <QWidget>

// The view of a program without a web engine: an empty widget whose controller accepts every
// call and never signals.
class WebViewUni_NullView : public QWidget, public WebViewUniInterface
{
    Q_OBJECT

public:
    explicit WebViewUni_NullView(QWidget *parent = nullptr);
    ~WebViewUni_NullView() override;
};

class WebViewUni_NullViewController : public WebViewUniController
{
    Q_OBJECT

public:
    WebViewUni_NullViewController(QObject *parent, QWidget *view);
    ~WebViewUni_NullViewController() override;

public slots:
    void setUrl(const QUrl &url) override;
    QUrl url() const override;
    QString toPlainText() const override;
};

#endif // WEBVIEWUNI_NULLVIEW_H
