#include "webviewuni_qwebengineview.h"

#include "logs_cli.h"
#include "maskurlforlog.h"
#include "networkrequest.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaMethod>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <memory>

namespace {

// Read in the application's isolated world, where the page's own scripts cannot replace the
// functions it uses.
const char bodyTextScript[] = "document.body ? document.body.textContent : ''";

// A scheme is a short word; a page's made-up one is cut for the log.
const int MaxLoggedScheme = 40;
// What a page's alert, confirm or prompt says is cut for the log, and a page that asks again
// and again is logged only so often in one load.
const int MaxLoggedDialogText = 200;
const int MaxLoggedDialogs = 20;

const char *yesNo(bool value)
{
    return value ? "YES" : "NO";
}

// One wait for a script result, shared with the engine's callback: the engine may call it
// after the wait has ended (with an invalid value), when the waiting frame is long gone.
struct ScriptWait
{
    bool done = false;
    bool failed = false;
    int errorCode = 0;
    QString errorText;
    QString text;
    QEventLoop *loop = nullptr;

    void finish(const QString &result)
    {
        if (done)
            return;
        done = true;
        text = result;
        if (loop)
            loop->quit();
    }

    void fail(int code, const QString &description)
    {
        if (done)
            return;
        done = true;
        failed = true;
        errorCode = code;
        errorText = description;
        if (loop)
            loop->quit();
    }
};

} // namespace

class WebViewUni_QWebEngineViewControllerPrivate
{
public:
    explicit WebViewUni_QWebEngineViewControllerPrivate(WebViewUni_QWebEngineViewController *q);
    ~WebViewUni_QWebEngineViewControllerPrivate();

    bool certificateError(const QWebEngineCertificateError &error);
    void askSslErrors(QWebEngineCertificateError error);
    void rememberRefused(const QWebEngineCertificateError &error);
    void loadFinished(bool ok);
    bool acceptNavigation(const QUrl &url, int type, bool isMainFrame) const;

    WebViewUni_QWebEngineViewController *q;
    QWebEngineProfile *profile = nullptr;
    QWebEnginePage *page = nullptr;
    QWebEngineView *view = nullptr;

    // The engine never answers a script on a page whose render process has ended, until a new
    // load starts one.
    bool renderProcessGone = false;

    // the certificate refused during the current load, named when the load fails
    bool refused = false;
    int refusedCode = 0;
    QString refusedText;
};

namespace {

class WebViewUni_QWebEnginePage : public QWebEnginePage
{
public:
    WebViewUni_QWebEnginePage(QWebEngineProfile *profile,
                              WebViewUni_QWebEngineViewControllerPrivate *d, QObject *parent)
        : QWebEnginePage(profile, parent)
        , d(d)
    {
        connect(this, &QWebEnginePage::loadStarted, this, [this] { dialogsLogged = 0; });
    }

protected:
    bool certificateError(const QWebEngineCertificateError &error) override
    {
        return d->certificateError(error);
    }

    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        return d->acceptNavigation(url, int(type), isMainFrame);
    }

    // A login runs in the one view of its dialog; a page's new window (window.open, a link
    // with a target) would be a browser outside the dialog.
    QWebEnginePage *createWindow(WebWindowType type) override
    {
        LOG_WARNING("New window of type %d REFUSED [%s]\n", int(type),
                    qUtf8Printable(maskUrlForLog(url())));
        return nullptr;
    }

    // A page's alert, confirm and prompt would each be a modal box over the login, one after
    // the other for as long as the page asks, holding the whole window: none is shown. A page
    // is told what a user who dismissed the box would answer.
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override
    {
        logDialog("alert", securityOrigin, msg);
    }

    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override
    {
        // The engine asks whether to leave a page that wants to stay through this call too:
        // the navigation goes on, as the login's own redirects and form posts must.
        // the engine's own text, in the engine's translation; the client's files do not hold it
        static const char engineContext[] = "QWebEnginePage";
        static const char leaveQuestion[] = "Are you sure you want to leave this page? Changes "
                                            "that you made may not be saved.";
        if (msg == QCoreApplication::translate(engineContext, leaveQuestion)) {
            logDialog("leave question", securityOrigin, QString());
            return true;
        }
        logDialog("confirm", securityOrigin, msg);
        return false;
    }

    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg,
                          const QString &defaultValue, QString *result) override
    {
        Q_UNUSED(defaultValue)
        Q_UNUSED(result)
        logDialog("prompt", securityOrigin, msg);
        return false;
    }

private:
    void logDialog(const char *kind, const QUrl &origin, const QString &text)
    {
        if (dialogsLogged > MaxLoggedDialogs)
            return;
        if (++dialogsLogged > MaxLoggedDialogs) {
            LOG_INFO("Further dialogs of the page not shown and not logged [%s]\n",
                     qUtf8Printable(maskUrlForLog(origin)));
            return;
        }
        const QString shown = text.left(MaxLoggedDialogText).simplified();
        LOG_INFO("Page's %s not shown [%s]: [%s]%s\n", kind, qUtf8Printable(maskUrlForLog(origin)),
                 qUtf8Printable(shown), text.size() > MaxLoggedDialogText ? "..." : "");
    }

    WebViewUni_QWebEngineViewControllerPrivate *d;
    int dialogsLogged = 0;
};

} // namespace

WebViewUni_QWebEngineViewControllerPrivate::WebViewUni_QWebEngineViewControllerPrivate(
    WebViewUni_QWebEngineViewController *q)
    : q(q)
{
}

WebViewUni_QWebEngineViewControllerPrivate::~WebViewUni_QWebEngineViewControllerPrivate()
{
    // The engine wants every page gone before its profile, and the widget before its page; a
    // page going down says nothing more to the controller.
    QObject::disconnect(page, nullptr, q, nullptr);
    delete view;
    delete page;
    delete profile;
}

bool WebViewUni_QWebEngineViewControllerPrivate::certificateError(
    const QWebEngineCertificateError &error)
{
    const bool globalIgnore = NetworkRequest::isGlobalIgnoreSslErrors();
    const QByteArray url = maskUrlForLog(error.url()).toUtf8();
    const QByteArray text = error.errorDescription().toUtf8();
    const int code = int(error.error());

    if (!error.isOverridable()) {
        LOG_WARNING("Certificate error [%s] %d - %s, isGlobalIgnoreSslErrors() = %s: cannot be "
                    "overridden, REJECTED\n",
                    url.constData(), code, text.constData(), yesNo(globalIgnore));
        rememberRefused(error);
        return false;
    }
    if (globalIgnore) {
        LOG_WARNING("Certificate error [%s] %d - %s, isGlobalIgnoreSslErrors() = %s: IGNORED\n",
                    url.constData(), code, text.constData(), yesNo(globalIgnore));
        return true;
    }
    if (!q->isSignalConnected(QMetaMethod::fromSignal(&WebViewUniController::sslErrors))) {
        LOG_WARNING("Certificate error [%s] %d - %s, isGlobalIgnoreSslErrors() = %s: nobody to "
                    "ask, REJECTED\n",
                    url.constData(), code, text.constData(), yesNo(globalIgnore));
        rememberRefused(error);
        return false;
    }

    // The receiver asks the user in a modal box, which must not run inside the engine's call:
    // the error waits, and the question is put from the event loop.
    QWebEngineCertificateError deferred(error);
    deferred.defer();
    LOG_WARNING("Certificate error [%s] %d - %s, isGlobalIgnoreSslErrors() = %s: asking\n",
                url.constData(), code, text.constData(), yesNo(globalIgnore));
    QTimer::singleShot(0, q, [this, deferred]() { askSslErrors(deferred); });
    return false;
}

void WebViewUni_QWebEngineViewControllerPrivate::askSslErrors(QWebEngineCertificateError error)
{
    const QByteArray url = maskUrlForLog(error.url()).toUtf8();
    const QByteArray text = error.errorDescription().toUtf8();
    const int code = int(error.error());

    QPointer<WebViewUni_QWebEngineViewController> alive(q);
    bool ignore = false;
    emit q->sslErrors(&ignore, {WebViewUniSslError(code, error.errorDescription())});
    if (!alive) {
        // the page went with the view while the question was open: there is nobody to answer
        LOG_WARNING("Certificate error [%s] %d - %s, isGlobalIgnoreSslErrors() = %s: the view was "
                    "closed during the question\n",
                    url.constData(), code, text.constData(),
                    yesNo(NetworkRequest::isGlobalIgnoreSslErrors()));
        return;
    }
    LOG_WARNING("Certificate error [%s] %d - %s, isGlobalIgnoreSslErrors() = %s: %s\n",
                url.constData(), code, text.constData(),
                yesNo(NetworkRequest::isGlobalIgnoreSslErrors()),
                ignore ? "IGNORED by the user" : "REJECTED by the user");
    if (ignore) {
        error.ignoreCertificateError();
    } else {
        rememberRefused(error);
        error.rejectCertificate();
    }
}

void WebViewUni_QWebEngineViewControllerPrivate::rememberRefused(
    const QWebEngineCertificateError &error)
{
    refused = true;
    refusedCode = int(error.error());
    refusedText = error.errorDescription();
}

void WebViewUni_QWebEngineViewControllerPrivate::loadFinished(bool ok)
{
    const QByteArray url = maskUrlForLog(page->url()).toUtf8();
    if (ok) {
        LOG_DEBUG("Load finished [%s]\n", url.constData());
    } else if (refused) {
        LOG_ERROR("Load FAILED [%s]: certificate refused, %d - %s\n", url.constData(), refusedCode,
                  qUtf8Printable(refusedText));
    } else {
        LOG_ERROR("Load FAILED [%s]\n", url.constData());
    }
    refused = false;
    emit q->loadFinished(ok);
}

// A login page is the broker's or its identity provider's, both on the web. The engine hands
// an address of any other scheme to the desktop, whose handlers would open files, mail or this
// client's own workplace links for the page: the view follows web addresses only. A frame may
// still hold what its page builds itself (a blank or data frame), which stays in the view.
bool WebViewUni_QWebEngineViewControllerPrivate::acceptNavigation(const QUrl &url, int type,
                                                                  bool isMainFrame) const
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return true;
    if (!isMainFrame
        && (scheme == QLatin1String("about") || scheme == QLatin1String("data")
            || scheme == QLatin1String("blob")))
        return true;
    // Only the scheme is named: the rest of such an address (a workplace link's ticket, a mail
    // address, a file's path) is nothing the log keeps.
    LOG_WARNING("Navigation REFUSED: an address of scheme [%s], type %d, in the %s frame of [%s]\n",
                qUtf8Printable(scheme.left(MaxLoggedScheme)), type, isMainFrame ? "main" : "sub",
                qUtf8Printable(maskUrlForLog(page->url())));
    return false;
}

WebViewUni_QWebEngineView::WebViewUni_QWebEngineView(QWidget *parent)
    : QWidget(parent)
{
    setController(new WebViewUni_QWebEngineViewController(this, this));
}

WebViewUni_QWebEngineView::~WebViewUni_QWebEngineView() = default;

WebViewUni_QWebEngineViewController::WebViewUni_QWebEngineViewController(QObject *parent,
                                                                         QWidget *view)
    : WebViewUniController(parent, view)
    , d(new WebViewUni_QWebEngineViewControllerPrivate(this))
{
    // A profile without a storage name is off the record: nothing of it is written to disk.
    d->profile = new QWebEngineProfile();
    // The engine hands an address of a scheme it does not know to the desktop once the page
    // accepts the navigation, by default only after a click. Every such address is put to the
    // page, which refuses it and says so in the log; under the policy that disallows them the
    // engine would drop them without a word.
    d->profile->settings()->setUnknownUrlSchemePolicy(
        QWebEngineSettings::AllowAllUnknownUrlSchemes);
    // The page is a child of the controller, found with it; the private part still deletes it
    // before its profile.
    d->page = new WebViewUni_QWebEnginePage(d->profile, d.get(), this);
    d->view = new QWebEngineView(view);
    d->view->setPage(d->page);

    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(d->view);

    QWebEnginePage *page = d->page;
    connect(page, &QWebEnginePage::loadStarted, this, [this, page] {
        d->renderProcessGone = false;
        LOG_DEBUG("Load started [%s]\n", qUtf8Printable(maskUrlForLog(page->url())));
    });
    connect(page, &QWebEnginePage::urlChanged, this, [](const QUrl &url) {
        LOG_DEBUG("URL changed [%s]\n", qUtf8Printable(maskUrlForLog(url)));
    });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) { d->loadFinished(ok); });
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this, page](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                d->renderProcessGone = true;
                LOG_ERROR("Render process terminated [%s]: status %d, exit code %d\n",
                          qUtf8Printable(maskUrlForLog(page->url())), int(status), exitCode);
            });
}

WebViewUni_QWebEngineViewController::~WebViewUni_QWebEngineViewController() = default;

WebViewUni_QWebEngineView *WebViewUni_QWebEngineViewController::getQWebEngineView() const
{
    return qobject_cast<WebViewUni_QWebEngineView *>(getView());
}

void WebViewUni_QWebEngineViewController::setUrl(const QUrl &url)
{
    d->page->setUrl(url);
}

QUrl WebViewUni_QWebEngineViewController::url() const
{
    return d->page->url();
}

QString WebViewUni_QWebEngineViewController::toPlainText() const
{
    // Everything after the wait reads only the shared state and locals: the view, this
    // controller and the page may all have been deleted by an event handled during it.
    if (d->renderProcessGone) {
        LOG_ERROR("evaluateJavaScript FAILED -1 [no render process]\n");
        return QString();
    }
    auto wait = std::make_shared<ScriptWait>();
    QEventLoop loop;
    wait->loop = &loop;

    QWebEnginePage *page = d->page;
    connect(page, &QWebEnginePage::renderProcessTerminated, &loop,
            [wait](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                wait->fail(exitCode,
                           QStringLiteral("render process terminated, status %1").arg(int(status)));
            });
    connect(page, &QObject::destroyed, &loop,
            [wait] { wait->fail(-1, QStringLiteral("page destroyed")); });
    page->runJavaScript(QString::fromLatin1(bodyTextScript), QWebEngineScript::ApplicationWorld,
                        [wait](const QVariant &result) {
                            if (result.isValid())
                                wait->finish(result.toString());
                            else
                                wait->fail(-1, QStringLiteral("no result"));
                        });
    if (!wait->done)
        loop.exec(QEventLoop::AllEvents);
    wait->loop = nullptr;

    if (wait->failed) {
        LOG_ERROR("evaluateJavaScript FAILED %d [%s]\n", wait->errorCode,
                  qUtf8Printable(wait->errorText));
        return QString();
    }
    return wait->text;
}

WebViewUniController *webViewUniCreateQWebEngineView(QWidget *parent)
{
    return (new WebViewUni_QWebEngineView(parent))->getController();
}
