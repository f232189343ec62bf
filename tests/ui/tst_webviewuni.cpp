/*
 * Checks the web view that a program gets when the engine plugin cannot be used, in three ways.
 * Value and ownership tests run in this process on the error type, the view enum and the null view
 * with its controller. The plugin tests copy a small probe program into a fresh directory, put
 * nothing, a text file or a wrong library beside it, and judge the probe by its exit code and
 * merged output. The last test reads the built binaries with readelf and nm, so it needs those
 * tools but runs none of the binaries.
 */
#include "webviewuni_nullview.h"
#include "webviewunicontroller.h"
#include "webviewuniinterface.h"
#include "webviewunisslerror.h"

#include <QFile>
#include <QMetaEnum>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The engine-neutral web view: its interface, the null view, and how a program finds (or does
// not find) the web engine plugin. Nothing here needs an X server.
class TestWebViewUni : public QObject
{
    Q_OBJECT

private slots:
    void sslErrorValues();
    void viewTypes();
    void nullViewAcceptsEveryCallAndNeverSignals();
    void widgetDeletesItsController();
    void controllerDeletedBeforeItsWidget();
    // Qt Test pairs the two slots by name: it calls the _data slot first, then runs the test once
    // for each row, so both must be renamed together.
    void withoutUsablePluginTheViewIsTheNullView_data();
    void withoutUsablePluginTheViewIsTheNullView();
    void programsDoNotLinkTheEngine();
};

void TestWebViewUni::sslErrorValues()
{
    const WebViewUniSslError none;
    QCOMPARE(none.getErrorCode(), -1);
    QCOMPARE(none.getErrorString(), QString());

    const WebViewUniSslError error(-202, QStringLiteral("authority invalid"));
    const QList<WebViewUniSslError> list{error};
    // travels through queued connections and signal spies
    const QVariant carried = QVariant::fromValue(list);
    const auto back = carried.value<QList<WebViewUniSslError>>();
    // QVariant gives a default-constructed, here empty, list when the types do not match. QCOMPARE
    // leaves the function on failure, so first() below is not reached on an empty list.
    QCOMPARE(back.size(), 1);
    QCOMPARE(back.first().getErrorCode(), -202);
    QCOMPARE(back.first().getErrorString(), QStringLiteral("authority invalid"));
}

void TestWebViewUni::viewTypes()
{
    const QMetaEnum types = QMetaEnum::fromType<WebViewUniInterface::WebViewType>();
    // keyToValue answers -1 for an unknown key, so a renamed type fails below; the count makes an
    // added type fail here.
    QCOMPARE(types.keyCount(), 3);
    QCOMPARE(types.keyToValue("NullView"), 0);
    QCOMPARE(types.keyToValue("QWebEngine"), 1);
    QCOMPARE(types.keyToValue("QWebKit"), 2);
}

void TestWebViewUni::nullViewAcceptsEveryCallAndNeverSignals()
{
    QWidget window;
    auto *view = new WebViewUni_NullView(&window);
    WebViewUniController *controller = view->getController();
    QVERIFY(controller);
    QCOMPARE(controller->getView(), view);
    QCOMPARE(controller->parent(), view);

    // The spies are attached before the first setUrl, so that a signal emitted from within that
    // call is counted too.
    QSignalSpy loaded(controller, &WebViewUniController::loadFinished);
    QSignalSpy ssl(controller, &WebViewUniController::sslErrors);
    controller->setUrl(QUrl(QStringLiteral("https://127.0.0.1:1/login?code=1")));
    controller->setUrl(QUrl());
    QCOMPARE(controller->url(), QUrl());
    QCOMPARE(controller->toPlainText(), QString());
    window.show();
    // The wait runs the event loop, so queued signals can arrive. It ends early only on a signal,
    // which fails the test; a passing run takes the full second.
    QVERIFY(!QTest::qWaitFor([&] { return loaded.count() + ssl.count() > 0; }, 1000));
}

void TestWebViewUni::widgetDeletesItsController()
{
    auto *view = new WebViewUni_NullView;
    // QPointer becomes null when its object is destroyed, where a plain pointer would dangle and
    // could not be checked.
    QPointer<WebViewUniController> controller = view->getController();
    delete view;
    QVERIFY(controller.isNull());
}

void TestWebViewUni::controllerDeletedBeforeItsWidget()
{
    // a caller that let go of the controller first must not make the widget delete it twice
    auto *view = new WebViewUni_NullView;
    delete view->getController();
    QCOMPARE(view->getController(), nullptr);
    delete view;
}

void TestWebViewUni::withoutUsablePluginTheViewIsTheNullView_data()
{
    QTest::addColumn<QString>("pluginSource"); // copied beside the program; empty: nothing
    QTest::addColumn<QString>("reason");

    QTest::newRow("no plugin") << QString() << QStringLiteral("not found in [");
    // "garbage" is a marker that the test turns into a text file, whereas the next row holds the
    // path of a real file to copy.
    QTest::newRow("not a library") << QStringLiteral("garbage") << QStringLiteral("cannot load");
    QTest::newRow("no entry point")
        << QStringLiteral(WEBVIEW_PROBE_NOENTRY) << QStringLiteral("has no entry point");
}

void TestWebViewUni::withoutUsablePluginTheViewIsTheNullView()
{
    QFETCH(QString, pluginSource);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("webviewprobe"));
    QVERIFY(QFile::copy(QStringLiteral(WEBVIEW_PROBE), program));
    const QString plugin = dir.filePath(QStringLiteral("webviewuni_qwebengine.so"));
    if (pluginSource == QLatin1String("garbage")) {
        // The file is closed, and its bytes flushed, at the end of this block, before the probe
        // starts.
        QFile file(plugin);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("this is no shared object\n");
    } else if (!pluginSource.isEmpty()) {
        QVERIFY(QFile::copy(pluginSource, plugin));
    }

    QProcess probe;
    // Without merging, readAll would return standard output alone and miss what is written to
    // standard error.
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(program, QStringList());
    QVERIFY2(probe.waitForFinished(60000), qPrintable(probe.errorString()));
    const QString output = QString::fromUtf8(probe.readAll());
    // The exit status is tested first, because the exit code means nothing after a crash.
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0,
             qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("VIEW WebViewUni_NullView")), qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("Web engine not available, using the null view")),
             qPrintable(output));
    QVERIFY2(output.contains(reason), qPrintable(output));
    // The directory is expected with its symbolic links resolved, which matters where the
    // temporary path goes through a link.
    if (pluginSource.isEmpty())
        QVERIFY2(output.contains(QDir(dir.path()).canonicalPath()), qPrintable(output));
}

namespace {

// Returns the program's standard output, or a text starting with "FAILED:" when it does not start,
// takes over 60 s or exits with another code than 0. That text would satisfy a check that
// something is absent, so callers first check for something that must be present.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("FAILED: %1 %2").arg(program, process.errorString());
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

void TestWebViewUni::programsDoNotLinkTheEngine()
{
    // a program of the client starts without the engine...
    const QString probeNeeds =
        run(QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral(WEBVIEW_PROBE)});
    QVERIFY2(probeNeeds.contains(QLatin1String("(NEEDED)")), qPrintable(probeNeeds));
    QVERIFY2(probeNeeds.contains(QLatin1String("libQt5Widgets")), qPrintable(probeNeeds));
    QVERIFY2(!probeNeeds.contains(QLatin1String("WebEngine")), qPrintable(probeNeeds));

    // ...the library of the web view refers to nothing of it...
    const QString clientSymbols =
        run(QStringLiteral("nm"), {QStringLiteral("-C"), QStringLiteral(CLIENT_LIBRARY)});
    QVERIFY2(clientSymbols.contains(QLatin1String("WebViewUniInterface::createWebView")),
             qPrintable(clientSymbols.left(2000)));
    QVERIFY(!clientSymbols.contains(QLatin1String("QWebEngine")));

    // ...and only the plugin brings it in
    const QString pluginNeeds =
        run(QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral(WEBVIEW_PLUGIN)});
    QVERIFY2(pluginNeeds.contains(QLatin1String("libQt5WebEngineWidgets")),
             qPrintable(pluginNeeds));
}

// Creates a QApplication, which the widgets built in these tests need; the guiless variant would
// not do.
QTEST_MAIN(TestWebViewUni)
#include "tst_webviewuni.moc"
