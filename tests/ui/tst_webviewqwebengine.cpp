/*
 * Opens real pages in the web view and checks what a caller can see of them: load signals,
 * address, text, log lines and the requests that reached the broker. main() prepares private
 * folders in the environment before it hands the test class to the X server runner. initTestCase()
 * then starts the log capture and the two brokers shared by the tests, and cleanup() resets the
 * certificate flag and the request lists between them. Tests make their own ViewWindow, attach a
 * spy before they set an address and wait for loadFinished before reading the result. Where the
 * log matters, a mark taken first separates a test's own lines from earlier ones.
 */
#include "logcapture.h"
#include "networkrequest.h"
#include "screenshot.h"
#include "testbroker.h"
#include "urlhandlerstub.h"
#include "webviewunicontroller.h"
#include "webviewuniinterface.h"
#include "xvfbserver.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QtTest>

#include <csignal>
#include <memory>
#include <unistd.h>

// The Qt WebEngine view with its real render processes, on a private X server (the engine
// needs OpenGL, which the offscreen platform lacks), against the loopback test broker's login
// pages on HTTP and HTTPS.

namespace {

// HOME and the XDG folders of this test, where nothing of a login page may land.
QString testHome;

// Only an upper bound: the waits that use it end as soon as their condition holds, so a large
// value costs time only when a test fails.
const int LoadTimeoutMs = 30000;
// A read of the page's text that takes this long hangs (it has no time-out of its own).
const int HangMs = 30000;

// Served by both brokers and compared with the page's text byte for byte, so the spacing inside
// the braces counts too.
const QByteArray FinalJson =
    R"({"username":"web-user","token":"tok-5e1f","expires_at":"2030-01-01T00:00:00Z"})";

// The engine's page behind a controller; the test does not link the engine, so it is found by
// its class name.
QObject *pageOf(WebViewUniController *controller)
{
    // Looks at direct children only. inherits() also accepts classes derived from the engine's
    // page, and a controller without such a child gives nullptr, which the caller has to check.
    for (QObject *child : controller->children()) {
        if (child->inherits("QWebEnginePage"))
            return child;
    }
    return nullptr;
}

// A top-level window holding one web view, as the web login's dialog holds it.
struct ViewWindow
{
    // The window is built even when no view could be created, so the controller may be null here;
    // tests check it with isEngineView() or use it directly.
    ViewWindow()
        : window(new QWidget)
    {
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        controller = WebViewUniInterface::createWebView(nullptr);
        if (controller)
            layout->addWidget(controller->getView());
        window->resize(640, 480);
        window->show();
    }
    // The pointer is null if the test has already deleted the window, as reparentingKeepsThePage()
    // does, and deleting null does nothing.
    ~ViewWindow() { delete window.data(); }

    // Both pointers clear themselves when their object is destroyed, so a test can ask whether the
    // window or the controller is still alive.
    QPointer<QWidget> window;
    QPointer<WebViewUniController> controller;
};

// The widget that takes the engine's input, where a user's click lands.
QWidget *inputWidgetOf(WebViewUniController *controller)
{
    // The search covers all levels below the controller's view but not that view itself. The
    // engine view's focus proxy is preferred, and the engine view stands in for it when no proxy
    // is set.
    for (QWidget *child : controller->getView()->findChildren<QWidget *>()) {
        if (child->inherits("QWebEngineView"))
            return child->focusProxy() ? child->focusProxy() : child;
    }
    return nullptr;
}

// Compares the exact class name, unlike inherits(), so another kind of web view fails here. A null
// controller or a null view gives false, which turns a missing plugin into a failed check rather
// than a crash.
bool isEngineView(WebViewUniController *controller)
{
    return controller && controller->getView()
           && QByteArray(controller->getView()->metaObject()->className())
                  == "WebViewUni_QWebEngineView";
}

} // namespace

// Qt Test runs the private slots as tests in the order of their declaration, and uses
// initTestCase(), cleanup() and the _data() functions around them. openedOnTheDesktop() is a
// public slot because a private one would be run as a test, and it must be a slot because
// QDesktopServices calls it by name.
class TestWebViewQWebEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // Has to stay the first test: once any other test has made a view, the engine is mapped into
    // the process and the opening check fails.
    void pluginLoadedAtFirstView();
    void redirectChainEndsOnTheFinalPage();
    void emptyBodyGivesEmptyText();
    void refusedConnectionFailsTheLoad();
    void certificates_data();
    void certificates();
    void cookiesStayInTheirView();
    void renderProcessKilledDuringTextRead();
    void viewDeletedDuringTextRead();
    void reparentingKeepsThePage();
    void pageIsDrawnOnTheScreen();
    void secretsOfTheAddressStayOutOfTheLog();
    void noAddressGoesToTheDesktop_data();
    void noAddressGoesToTheDesktop();
    void pageDialogsAreNotShown();

public slots:
    // QDesktopServices' handler of the schemes a page may try to hand to the desktop
    void openedOnTheDesktop(const QUrl &url) { desktopUrls << url; }

private:
    // A mark is the number of lines logged so far, which is also the index of the next one: with
    // 12 lines logged the mark is 12, and the result starts with the thirteenth line. It is empty
    // if nothing was logged since.
    QStringList logSince(int mark) const { return log->lines().mid(mark); }
    int logMark() const { return log->lines().size(); }

    // Null until initTestCase() creates it, so logMark() and logSince() cannot be used before
    // that.
    std::unique_ptr<LogCapture> log;
    // Both brokers live as long as the test object and keep their routes; only their request lists
    // are emptied after a test, which lets each test count from zero.
    TestBroker http{TestBroker::Http};
    TestBroker https{TestBroker::Https};
    // Filled by openedOnTheDesktop(). cleanup() leaves it alone, so the test that reads it clears
    // it first.
    QList<QUrl> desktopUrls;
};

// A failure here makes Qt Test skip all the test functions, so they can rely on the log and both
// brokers being ready.
void TestWebViewQWebEngine::initTestCase()
{
    log.reset(new LogCapture);
    QVERIFY(log->isValid());
    QVERIFY2(http.start(), qPrintable(http.errorString()));
    QVERIFY2(https.start(), qPrintable(https.errorString()));
    http.addHtmlRoutes(FinalJson);
    https.addHtmlRoutes(FinalJson);
}

// Runs after every data row as well as after plain tests, and also after a failed one, so a
// certificates() row that stopped early cannot leave errors ignored for the next.
void TestWebViewQWebEngine::cleanup()
{
    NetworkRequest::setGlobalIgnoreSslErrors(false);
    http.clearRequests();
    https.clearRequests();
}

void TestWebViewQWebEngine::pluginLoadedAtFirstView()
{
    // The kernel lists each mapped library with its path in this file, so the library's name
    // appears there only once the engine is loaded into this process.
    const auto engineMapped = [] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt5WebEngineCore");
    };
    QVERIFY2(!engineMapped(), "the engine is loaded before any web view was asked for");

    // loaded after the application object, the engine says so once
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("from a plugin")));
    // The first view must produce the announced warning: Qt Test fails a test whose
    // ignoreMessage() pattern was never matched.
    ViewWindow view;
    QVERIFY(isEngineView(view.controller));
    QVERIFY(engineMapped());
    QVERIFY(!log->linesContaining(QStringLiteral("Web engine loaded from [")).isEmpty());
}

void TestWebViewQWebEngine::redirectChainEndsOnTheFinalPage()
{
    ViewWindow view;
    QVERIFY(isEngineView(view.controller));
    // Attached before the address is set, so that no signal can be missed.
    QSignalSpy loaded(view.controller.data(), &WebViewUniController::loadFinished);

    view.controller->setUrl(http.url(QStringLiteral("/web/redirect?step=1&next=final")));
    // one completed navigation for the intermediate page, one for the final page; the 302 is
    // part of the first
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 2, LoadTimeoutMs);
    QCOMPARE(loaded.at(0).at(0).toBool(), true);
    QCOMPARE(loaded.at(1).at(0).toBool(), true);
    // The query must come through both hops unchanged: step=1&next=final is sent to the redirect
    // and has to arrive at the final page.
    QCOMPARE(view.controller->url(), http.url(QStringLiteral("/web/final?step=1&next=final")));
    QCOMPARE(view.controller->toPlainText().toUtf8(), FinalJson);

    QCOMPARE(http.requestsTo("/web/redirect").size(), 1);
    QCOMPARE(http.requestsTo("/web/intermediate").size(), 1);
    QCOMPARE(http.requestsTo("/web/final").size(), 1);
    QCOMPARE(http.requestsTo("/web/final").first().query, QByteArray("step=1&next=final"));
    // qWaitFor() returns false when the time runs out, so this passes if no third load finishes
    // within 300 ms.
    QVERIFY(!QTest::qWaitFor([&] { return loaded.count() > 2; }, 300));
}

void TestWebViewQWebEngine::emptyBodyGivesEmptyText()
{
    ViewWindow view;
    QSignalSpy loaded(view.controller.data(), &WebViewUniController::loadFinished);
    // a view that has loaded nothing yet has no text either, and answers at once
    QCOMPARE(view.controller->toPlainText(), QString());

    view.controller->setUrl(http.url(QStringLiteral("/web/empty")));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, LoadTimeoutMs);
    // Checked apart from the text, because an empty text alone would look the same after a failed
    // load.
    QCOMPARE(loaded.first().first().toBool(), true);
    QCOMPARE(view.controller->toPlainText(), QString());
}

void TestWebViewQWebEngine::refusedConnectionFailsTheLoad()
{
    // Listening without a port number makes the system pick a free one. Closing the socket again
    // leaves a port where nothing listens, so the connection is refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();

    const int mark = logMark();
    ViewWindow view;
    QSignalSpy loaded(view.controller.data(), &WebViewUniController::loadFinished);
    view.controller->setUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/login").arg(port)));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, LoadTimeoutMs);
    QCOMPARE(loaded.first().first().toBool(), false);
    // The address holds the port just picked, so the one expected line can only belong to this
    // load.
    QVERIFY(logSince(mark)
                .filter(QStringLiteral("Load FAILED [http://127.0.0.1:%1/login]").arg(port))
                .size()
            == 1);
}

// None connects no slot at all. Yes and No answer the question, and DestroysView deletes the
// window while the question is open and then still answers yes. The metatype declaration lets the
// values travel through the data table.
enum class Receiver { None, Yes, No, DestroysView };
Q_DECLARE_METATYPE(Receiver)

void TestWebViewQWebEngine::certificates_data()
{
    // The names must match those fetched in certificates(), and each row streams its values in
    // this order.
    QTest::addColumn<bool>("globalIgnore");
    QTest::addColumn<Receiver>("receiver");
    QTest::addColumn<int>("questions");
    QTest::addColumn<int>("loadResult"); // 1 loaded, 0 failed, -1 no signal (view gone)
    QTest::addColumn<bool>("reached");
    QTest::addColumn<QString>("decision");

    // A receiver is connected here as well, yet zero questions are expected: the global flag has
    // to decide before anybody is asked.
    QTest::newRow("global flag on")
        << true << Receiver::Yes << 0 << 1 << true << "isGlobalIgnoreSslErrors() = YES: IGNORED";
    QTest::newRow("flag off, the user accepts")
        << false << Receiver::Yes << 1 << 1 << true << "IGNORED by the user";
    QTest::newRow("flag off, the user refuses")
        << false << Receiver::No << 1 << 0 << false << "REJECTED by the user";
    QTest::newRow("flag off, nobody to ask")
        << false << Receiver::None << 0 << 0 << false << "nobody to ask, REJECTED";
    QTest::newRow("view destroyed during the question")
        << false << Receiver::DestroysView << 1 << -1 << false
        << "the view was closed during the question";
}

void TestWebViewQWebEngine::certificates()
{
    QFETCH(bool, globalIgnore);
    QFETCH(Receiver, receiver);
    QFETCH(int, questions);
    QFETCH(int, loadResult);
    QFETCH(bool, reached);
    QFETCH(QString, decision);

    NetworkRequest::setGlobalIgnoreSslErrors(globalIgnore);
    const int mark = logMark();
    // Held by pointer so that the slot below can destroy the whole window in the middle of the
    // question.
    auto view = std::make_unique<ViewWindow>();
    QVERIFY(isEngineView(view->controller));

    int asked = 0;
    QList<WebViewUniSslError> errors;
    if (receiver != Receiver::None) {
        // The answer goes back through the bool pointer, so the slot must have written it by the
        // time it returns to the emitting code.
        connect(view->controller.data(), &WebViewUniController::sslErrors, this,
                [&](bool *ignore, QList<WebViewUniSslError> list) {
                    ++asked;
                    errors = list;
                    // the web login asks in a modal box: a nested event loop
                    QEventLoop question;
                    // Fires inside the nested loop below, while the sslErrors signal is still
                    // being delivered. In the DestroysView row the controller thus disappears
                    // under its own emission.
                    QTimer::singleShot(50, &question, [&] {
                        if (receiver == Receiver::DestroysView)
                            view.reset();
                        question.quit();
                    });
                    // After the loop ends the answer is written even if the view is gone, so the
                    // pointer must still be valid then. In the DestroysView row that answer is
                    // yes, and the load must not go on because of it.
                    question.exec();
                    *ignore = receiver != Receiver::No;
                });
    }
    int loadedOk = 0;
    int loadedFailed = 0;
    connect(view->controller.data(), &WebViewUniController::loadFinished, this,
            [&](bool ok) { ++(ok ? loadedOk : loadedFailed); });

    view->controller->setUrl(https.url(QStringLiteral("/web/final")));
    // Exactly one signal must come, and loadedOk then tells which: with loadResult 0 the sum is 1
    // and loadedOk stays 0, so the signal reported a failure.
    if (loadResult >= 0) {
        QTRY_COMPARE_WITH_TIMEOUT(loadedOk + loadedFailed, 1, LoadTimeoutMs);
        QCOMPARE(loadedOk, loadResult);
    } else {
        // The timer in the slot empties the pointer. After that the code must stay silent for half
        // a second, since a destroyed view has nobody left to report to.
        QTRY_VERIFY_WITH_TIMEOUT(!view, LoadTimeoutMs);
        QVERIFY(!QTest::qWaitFor([&] { return loadedOk + loadedFailed > 0; }, 500));
    }
    QCOMPARE(asked, questions);
    if (questions > 0) {
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().getErrorCode() < 0);
        QVERIFY(!errors.first().getErrorString().isEmpty());
    }
    // An HTTP request is sent only after the TLS handshake, so a refused certificate must leave no
    // request at the broker. This relies on cleanup() having emptied the list after the previous
    // row.
    QCOMPARE(!https.requestsTo("/web/final").isEmpty(), reached);
    if (loadedOk)
        QCOMPARE(view->controller->toPlainText().toUtf8(), FinalJson);

    // The log must hold both the decision and the state of the global flag among its certificate
    // lines.
    const QStringList lines = logSince(mark).filter(QStringLiteral("Certificate error ["));
    QVERIFY2(!lines.filter(decision).isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    const QString flag = globalIgnore ? QStringLiteral("isGlobalIgnoreSslErrors() = YES")
                                      : QStringLiteral("isGlobalIgnoreSslErrors() = NO");
    QVERIFY(!lines.filter(flag).isEmpty());
    // Only for loads that ended in failure; the row with the destroyed view has -1 and is not held
    // to this message.
    if (loadResult == 0) {
        QVERIFY2(!logSince(mark).filter(QStringLiteral("certificate refused")).isEmpty(),
                 qPrintable(logSince(mark).join(QLatin1Char('\n'))));
    }
}

void TestWebViewQWebEngine::cookiesStayInTheirView()
{
    const QByteArray canary = "canary-cookie-51c9";
    {
        // The inner block ends the first view before the second one is made, so the cookie could
        // only pass on through something that outlives a view.
        ViewWindow first;
        QSignalSpy loaded(first.controller.data(), &WebViewUniController::loadFinished);
        first.controller->setUrl(http.url(QStringLiteral("/web/setcookie?value=") + canary));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, LoadTimeoutMs);
        // the view itself keeps the cookie for the rest of its login
        first.controller->setUrl(http.url(QStringLiteral("/web/showcookie")));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 2, LoadTimeoutMs);
        QCOMPARE(first.controller->toPlainText(), QStringLiteral("slvn_test=") + canary);
    }
    // Drops the first view's request for the same page, which did carry the cookie; otherwise the
    // count of one below would not hold.
    http.clearRequests();
    {
        ViewWindow second;
        QSignalSpy loaded(second.controller.data(), &WebViewUniController::loadFinished);
        second.controller->setUrl(http.url(QStringLiteral("/web/showcookie")));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, LoadTimeoutMs);
        QCOMPARE(second.controller->toPlainText(), QString());
        const QList<TestRequest> shown = http.requestsTo("/web/showcookie");
        QCOMPARE(shown.size(), 1);
        QVERIFY(!shown.first().hasHeader("Cookie"));
    }
    // Objects handed to deleteLater() are destroyed now, so that the search of the disk starts
    // after both views are really gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();

    // nothing of either view was written to the disk
    QVERIFY(!testHome.isEmpty());
    // Without the Hidden filter the walk would pass over dot files and dot folders, where profiles
    // and caches are often kept.
    QDirIterator files(testHome, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    QStringList holders;
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(canary))
            holders << file.fileName();
    }
    QVERIFY2(holders.isEmpty(), qPrintable(holders.join(QLatin1Char('\n'))));
}

void TestWebViewQWebEngine::renderProcessKilledDuringTextRead()
{
    const int mark = logMark();
    auto view = std::make_unique<ViewWindow>();
    QSignalSpy loaded(view->controller.data(), &WebViewUniController::loadFinished);
    view->controller->setUrl(http.url(QStringLiteral("/web/spin")));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, LoadTimeoutMs);
    QObject *page = pageOf(view->controller);
    QVERIFY(page);
    // Read by property name because the test has no engine headers. The check for a positive value
    // matters: kill() with 0 would signal the test's own process group.
    const qint64 pid = page->property("renderProcessPid").toLongLong();
    QVERIFY(pid > 0);

    QElapsedTimer sinceKill;
    // Set up before the blocking read, so it can fire only if toPlainText() keeps an event loop
    // running while it waits.
    QTimer::singleShot(300, this, [&] {
        // Starting the clock also marks that the kill took place: isValid() stays false if the
        // read returned earlier.
        sinceKill.start();
        ::kill(pid_t(pid), SIGKILL);
    });
    const QString text = view->controller->toPlainText();
    QVERIFY2(sinceKill.isValid(), "the read returned before the render process was killed");
    // The read never ends on its own while the script spins: it returned because the render
    // process went. The bound only turns a hang into a failure, on however slow a machine.
    QVERIFY2(sinceKill.elapsed() < HangMs, qPrintable(QString::number(sinceKill.elapsed())));
    QCOMPARE(text, QString());
    QCOMPARE(logSince(mark).filter(QStringLiteral("evaluateJavaScript FAILED")).size(), 1);

    // a page left without a render process has no text, and says so at once
    QElapsedTimer again;
    again.start();
    QCOMPARE(view->controller->toPlainText(), QString());
    QVERIFY2(again.elapsed() < HangMs, qPrintable(QString::number(again.elapsed())));
    // Counted from the same mark as before, so one line from the killed read and one from this
    // second read make two.
    QCOMPARE(logSince(mark).filter(QStringLiteral("evaluateJavaScript FAILED")).size(), 2);
    // a new load brings a new render process
    view->controller->setUrl(http.url(QStringLiteral("/web/final")));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 2, LoadTimeoutMs);
    QCOMPARE(loaded.last().first().toBool(), true);
    QCOMPARE(view->controller->toPlainText().toUtf8(), FinalJson);

    // the engine may still answer the abandoned read, at the latest when the page goes
    view.reset();
    // Carries out pending deletions, then keeps events running for a moment, so that a late answer
    // to the abandoned read arrives while the test can still crash on it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(200);
}

void TestWebViewQWebEngine::viewDeletedDuringTextRead()
{
    const int mark = logMark();
    // A plain pointer that the timer deletes and sets to null; finding it null after the read
    // shows that the deletion happened during the read.
    auto *view = new ViewWindow;
    QSignalSpy loaded(view->controller.data(), &WebViewUniController::loadFinished);
    view->controller->setUrl(http.url(QStringLiteral("/web/spin")));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, LoadTimeoutMs);

    // A separate copy, because the one inside the ViewWindow is destroyed together with it.
    QPointer<WebViewUniController> controller = view->controller;
    QTimer::singleShot(300, this, [&] {
        delete view;
        view = nullptr;
    });
    QElapsedTimer timer;
    timer.start();
    // The controller is deleted while this very call is running. The call has to notice that and
    // return an empty text without touching its own members again.
    const QString text = controller->toPlainText();
    QVERIFY(!view);
    QVERIFY(controller.isNull());
    QCOMPARE(text, QString());
    QVERIFY2(timer.elapsed() < HangMs, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(logSince(mark).filter(QStringLiteral("evaluateJavaScript FAILED")).size(), 1);
    QTest::qWait(200);
}

void TestWebViewQWebEngine::reparentingKeepsThePage()
{
    ViewWindow first;
    QSignalSpy loaded(first.controller.data(), &WebViewUniController::loadFinished);
    const QUrl address = http.url(QStringLiteral("/web/final?moved=1"));
    first.controller->setUrl(address);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, LoadTimeoutMs);
    QVERIFY(QTest::qWaitForWindowExposed(first.window));
    // Taken before the move, so that a reload caused by it would show as a higher number at the
    // end.
    const int requests = http.requestsTo("/web/final").size();

    QWidget second;
    auto *layout = new QVBoxLayout(&second);
    // Adding the view to this layout makes the second window its parent, so deleting the first
    // window no longer takes the view along.
    layout->addWidget(first.controller->getView());
    second.resize(500, 400);
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    // The controller must survive the window it was first shown in. The destructor of first later
    // finds a null window pointer.
    delete first.window.data();
    QVERIFY(first.controller);
    QCOMPARE(first.controller->getView()->window(), &second);

    QCOMPARE(first.controller->url(), address);
    QCOMPARE(first.controller->toPlainText().toUtf8(), FinalJson);
    // A page that was loaded again would give a second loadFinished, or at least another request
    // to the broker.
    QVERIFY(!QTest::qWaitFor([&] { return loaded.count() > 1; }, 500));
    QCOMPARE(http.requestsTo("/web/final").size(), requests);
}

void TestWebViewQWebEngine::pageIsDrawnOnTheScreen()
{
    const QColor colour(0x1e, 0x90, 0xc8);
    ViewWindow view;
    // Puts the window at the screen's corner, so that the 640 by 480 area to be grabbed lies on
    // the screen.
    view.window->move(0, 0);
    QSignalSpy loaded(view.controller.data(), &WebViewUniController::loadFinished);
    view.controller->setUrl(http.url(QStringLiteral("/web/colour?rgb=1e90c8")));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, LoadTimeoutMs);
    QVERIFY(QTest::qWaitForWindowExposed(view.window));

    // the web content is drawn by the engine's own surface: only the screen shows it
    QImage grab;
    // Polled, since the page may reach the screen some time after loadFinished. Each channel may
    // differ by 2: red is 0x1e, or 30, so 28 to 32 pass. The last grab stays in the outer variable
    // for the saved picture and the failure message.
    const auto centreIsColour = [&] {
        QScreen *screen = view.window->windowHandle()->screen();
        grab = screen->grabWindow(view.window->winId()).toImage();
        if (grab.isNull())
            return false;
        const QColor centre = grab.pixelColor(grab.width() / 2, grab.height() / 2);
        return qAbs(centre.red() - colour.red()) <= 2 && qAbs(centre.green() - colour.green()) <= 2
               && qAbs(centre.blue() - colour.blue()) <= 2;
    };
    const bool drawn = QTest::qWaitFor(centreIsColour, 10000);
    QVERIFY(QDir().mkpath(Screenshot::folder()));
    // Saved before the check, so that a failed run leaves its picture behind as well.
    grab.save(Screenshot::folder() + QStringLiteral("/webview-colour.png"));
    QVERIFY2(
        drawn,
        qPrintable(QStringLiteral("centre pixel is %1")
                       .arg(grab.isNull()
                                ? QStringLiteral("no image")
                                : grab.pixelColor(grab.width() / 2, grab.height() / 2).name())));
}

void TestWebViewQWebEngine::secretsOfTheAddressStayOutOfTheLog()
{
    const QByteArray code = "canary-code-8d2e";
    const QByteArray state = "canary-state-41b7";
    const QByteArray token = "canary-token-c03a";
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    // The pieces join to {"username":"web-user","token":"canary-token-c03a"}, a final page whose
    // text holds a secret that can be searched for.
    broker.addHtmlRoutes(R"({"username":"web-user","token":")" + token + R"("})");

    const int mark = logMark();
    ViewWindow view;
    QSignalSpy loaded(view.controller.data(), &WebViewUniController::loadFinished);
    view.controller->setUrl(
        broker.url(QStringLiteral("/web/redirect?code=%1&state=%2")
                       .arg(QString::fromLatin1(code), QString::fromLatin1(state))));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 2, LoadTimeoutMs);
    // Shows first that the token and the code really passed through the view; without that, their
    // absence from the log would prove nothing.
    QVERIFY(view.controller->toPlainText().toUtf8().contains(token));
    QCOMPARE(
        broker.requestsTo("/web/final").first().urlQuery().queryItemValue(QStringLiteral("code")),
        QString::fromLatin1(code));

    // the addresses were logged, with the secrets masked
    const QString logged = logSince(mark).join(QLatin1Char('\n'));
    QVERIFY2(logged.contains(QLatin1String("/web/final?code=*****&state=*****")),
             qPrintable(logged));
    // The whole log is searched here, not only the lines after the mark.
    const QByteArray whole = log->contents();
    QVERIFY(!whole.contains(code));
    QVERIFY(!whole.contains(state));
    QVERIFY(!whole.contains(token));
}

// The ways in which the test page tries to leave: a script that sets the location, a script that
// opens a window, a clicked link, a clicked link with a new window as its target, and a frame.
enum class Leave { Location, WindowOpen, Click, ClickNewWindow, Frame };
Q_DECLARE_METATYPE(Leave)

void TestWebViewQWebEngine::noAddressGoesToTheDesktop_data()
{
    QTest::addColumn<Leave>("how");
    QTest::addColumn<QString>("target");
    // the view refuses and logs it; a local file the engine itself refuses to a web page
    QTest::addColumn<bool>("logged");

    // Every target in this table contains "canary-", which the last check of the test looks for in
    // the log.
    const QString link = QStringLiteral("daass://broker.example:443/canary-ticket-6b1d/scr");
    QTest::newRow("workplace link, location") << Leave::Location << link << true;
    QTest::newRow("workplace link, window.open") << Leave::WindowOpen << link << true;
    QTest::newRow("workplace link, clicked") << Leave::Click << link << true;
    QTest::newRow("workplace link, clicked into a new window")
        << Leave::ClickNewWindow << link << true;
    QTest::newRow("workplace link, in a frame") << Leave::Frame << link << true;
    QTest::newRow("plain workplace link, clicked")
        << Leave::Click << QStringLiteral("daas://broker.example:80/canary-ticket-6b1d/scr")
        << true;
    const QString mail = QStringLiteral("mailto:canary-mail-93fa@example.org");
    QTest::newRow("mail, location") << Leave::Location << mail << true;
    QTest::newRow("mail, window.open") << Leave::WindowOpen << mail << true;
    QTest::newRow("mail, clicked") << Leave::Click << mail << true;
    const QString file = QStringLiteral("file:///etc/canary-file-0c27");
    // With logged false the test does not wait for a refusal line; it still requires that nothing
    // is opened and that the page stays.
    QTest::newRow("file, location") << Leave::Location << file << false;
    QTest::newRow("file, clicked") << Leave::Click << file << false;
}

// A login page offers an address of another scheme in every way a page can: the view opens
// nothing outside itself, stays on the page, and logs the refusal without the address.
void TestWebViewQWebEngine::noAddressGoesToTheDesktop()
{
    QFETCH(Leave, how);
    QFETCH(QString, target);
    QFETCH(bool, logged);

    UrlHandlerStub xdgOpen;
    QVERIFY2(xdgOpen.isValid(), qPrintable(xdgOpen.errorString()));
    const QStringList schemes = {QStringLiteral("daass"), QStringLiteral("daas"),
                                 QStringLiteral("mailto"), QStringLiteral("file")};
    // From here on QDesktopServices::openUrl() calls the test's slot for these schemes, so an
    // address that gets out is recorded in desktopUrls.
    for (const QString &scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, this, "openedOnTheDesktop");
    desktopUrls.clear();
    // A failed QVERIFY returns from the function at once, and the guard removes the handlers on
    // that path too.
    const auto unsetHandlers = qScopeGuard([&] {
        for (const QString &scheme : schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    });

    // The same quoted text serves as an HTML attribute and as a JavaScript string, which works
    // because no target contains a quote or a backslash.
    const QByteArray quoted = '"' + target.toUtf8() + '"';
    QByteArray body;
    switch (how) {
    case Leave::Location:
        // The timeout started from the load event puts the attempt after the page's own load, so
        // that the first loadFinished reports the page and not the refused address.
        body = "<script>window.addEventListener('load', function () { setTimeout(function () { "
               "location.href = "
               + quoted + "; }, 0); });</script>";
        break;
    case Leave::WindowOpen:
        body = "<script>window.addEventListener('load', function () { setTimeout(function () { "
               "window.open("
               + quoted + "); }, 0); });</script>";
        break;
    case Leave::Click:
    case Leave::ClickNewWindow:
        // a link over the whole page, where the test clicks as a user would
        body = "<a href=" + quoted + (how == Leave::ClickNewWindow ? " target=\"_blank\"" : "")
               + " style=\"position:fixed;left:0;top:0;width:100%;height:100%\">sign in</a>";
        break;
    case Leave::Frame:
        body = "<iframe src=" + quoted + "></iframe>";
        break;
    }
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    broker.addRoute(
        "GET", QStringLiteral("/web/leave"),
        TestReply::ok("<!DOCTYPE html><html><body style=\"margin:0\">" + body + "</body></html>",
                      "text/html; charset=utf-8"));

    const int mark = logMark();
    ViewWindow view;
    QVERIFY(isEngineView(view.controller));
    QSignalSpy loaded(view.controller.data(), &WebViewUniController::loadFinished);
    const QUrl page = broker.url(QStringLiteral("/web/leave"));
    view.controller->setUrl(page);
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), LoadTimeoutMs);
    QCOMPARE(loaded.first().first().toBool(), true);
    // The script and frame pages act on their own; a link needs a real click, and that needs a
    // window which is already on the screen.
    if (how == Leave::Click || how == Leave::ClickNewWindow) {
        QVERIFY(QTest::qWaitForWindowExposed(view.window));
        QWidget *input = inputWidgetOf(view.controller);
        QVERIFY(input);
        QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, input->rect().center());
    }

    // the page's attempt is seen refused: a navigation or a new window
    const auto refusals = [&] {
        return logSince(mark).filter(QRegularExpression(
            QStringLiteral("Navigation REFUSED|New window of type \\d+ REFUSED")));
    };
    // Ends early also when an address does reach the desktop, so that such a failure is reported
    // at once instead of after the full time-out.
    const bool refused =
        !logged
        || QTest::qWaitFor([&] { return !desktopUrls.isEmpty() || !refusals().isEmpty(); },
                           LoadTimeoutMs);
    // nothing reaches the desktop a while after the refusal either
    QVERIFY(!QTest::qWaitFor([&] { return !desktopUrls.isEmpty(); }, 1000));
    QVERIFY2(desktopUrls.isEmpty(), qPrintable(desktopUrls.value(0).toString()));
    QVERIFY2(xdgOpen.urls().isEmpty(), qPrintable(xdgOpen.urls().join(QLatin1Char('\n'))));
    // Checked after the two lists of opened addresses, so that an address which got out is named
    // in the failure before a missing log line is.
    QVERIFY2(refused, qPrintable(logSince(mark).join(QLatin1Char('\n'))));

    // The refused attempt must neither change the view's address nor make it load the page a
    // second time.
    QCOMPARE(view.controller->url(), page);
    QVERIFY(broker.requestsTo("/web/leave").size() == 1);
    // the refused address stays out of the log: a ticket, a mail address, a file's path
    const QString lines = logSince(mark).join(QLatin1Char('\n'));
    QVERIFY2(!lines.contains(QLatin1String("canary-")), qPrintable(lines));
}

void TestWebViewQWebEngine::pageDialogsAreNotShown()
{
    // what the page was answered, on the page; then an alert as often as a page may ask
    const QByteArray page = R"(<!DOCTYPE html><html><head><script>
        var confirmed = confirm('confirm canary-dialog ' + 'x'.repeat(5000));
        var prompted = prompt('prompt me', 'the default');
        for (var i = 0; i < 300; i++)
            alert('alert ' + i);
        document.addEventListener('DOMContentLoaded', function () {
            document.body.textContent = 'confirm=' + confirmed + ' prompt=' + prompted;
        });
        </script></head><body></body></html>)";
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    broker.addRoute("GET", QStringLiteral("/web/dialogs"),
                    TestReply::ok(page, "text/html; charset=utf-8"));

    // a box the engine would open is modal: seen, and closed so that the test goes on
    int modals = 0;
    // Its timer events are also delivered in the nested loop of a modal box, so an unexpected box
    // is counted and closed within about 20 ms instead of blocking the test.
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            ++modals;
            modal->close();
        }
    });
    watch.start(20);

    const int mark = logMark();
    ViewWindow view;
    QVERIFY(isEngineView(view.controller));
    QSignalSpy loaded(view.controller.data(), &WebViewUniController::loadFinished);
    view.controller->setUrl(broker.url(QStringLiteral("/web/dialogs")));
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), LoadTimeoutMs);
    QCOMPARE(loaded.first().first().toBool(), true);
    // These are the values a browser gives for dismissed dialogs: false for confirm() and null for
    // prompt(), not the offered default. The script asks while the head is parsed, before the body
    // exists, and so writes its answers only at DOMContentLoaded.
    QCOMPARE(view.controller->toPlainText(), QStringLiteral("confirm=false prompt=null"));
    QCOMPARE(modals, 0);

    // each text cut, and the page's flood logged only up to a bound
    const QStringList lines = logSince(mark);
    const QStringList confirms = lines.filter(QStringLiteral("Page's confirm not shown"));
    QCOMPARE(confirms.size(), 1);
    // The start of the message must be kept, while its 5000 x characters must not: the line stays
    // below 400 characters and ends in dots.
    QVERIFY2(confirms.first().contains(QLatin1String("canary-dialog xxx")),
             qPrintable(confirms.first()));
    QVERIFY2(confirms.first().size() < 400, qPrintable(confirms.first()));
    QVERIFY(confirms.first().endsWith(QLatin1String("...")));
    QCOMPARE(lines.filter(QStringLiteral("Page's prompt not shown")).size(), 1);
    // The page raises 300 alerts. Some must be logged but not all, and a single closing line
    // stands for the rest.
    const int alerts = lines.filter(QStringLiteral("Page's alert not shown")).size();
    QVERIFY2(alerts > 0 && alerts < 300, qPrintable(QString::number(alerts)));
    QCOMPARE(lines.filter(QStringLiteral("Further dialogs of the page not shown")).size(), 1);
}

// All environment variables are set before the runner is called, so that the application and the
// engine's processes started later inherit them.
int main(int argc, char **argv)
{
    // The engine's sandbox refuses to start as root, as on a development container.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Lives until main() returns, which is after the whole test run; its destructor then removes
    // the folder with everything in it.
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "FAIL!  : cannot create a temporary home folder\n");
        return 1;
    }
    testHome = home.path();
    qputenv("HOME", QFile::encodeName(home.path()));
    // Each folder bears the name of its variable, so XDG_CACHE_HOME points to a subfolder called
    // XDG_CACHE_HOME in the temporary home.
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, QFile::encodeName(home.filePath(QString::fromLatin1(name))));
    // Unlike the folders above, this one is created here and open to its owner only (mode 0700),
    // as the XDG rules demand of a runtime folder.
    const QString runtime = home.filePath(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!QDir().mkpath(runtime)
        || !QFile::setPermissions(runtime,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        std::fprintf(stderr, "FAIL!  : cannot create a runtime folder\n");
        return 1;
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    return slvnRunXvfbTest<TestWebViewQWebEngine>(argc, argv);
}

#include "tst_webviewqwebengine.moc"
