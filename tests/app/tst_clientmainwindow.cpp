/*
 * Exercises the client's main window through its public calls and through child widgets looked up
 * by object name: form, style templates, theme and language switches, page changes, and saved
 * geometry. Tests that need a window build their own, but settings, current theme, language and
 * the X root window's work area are shared by the whole process. Tests that change one of these
 * put it back, either at their end or through cleanup(), because later tests compare against the
 * light theme, English texts and an unset geometry. The data functions feed rows to form(),
 * pages() and geometry(), which run once per row.
 */
#include "clientlanguages.h"
#include "clientmainwindow.h"

#include "application.h"
#include "appshellaccess.h"
#include "localization.h"
#include "screenshot.h"
#include "server.h"
#include "serverswidget.h"
#include "settings.h"
#include "settingsfile.h"
#include "shellaccess.h"
#include "style.h"
#include "styles.h"
#include "workplaceswidget.h"
#include "xvfbserver.h"

#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

#include <memory>

// The main window on a private X server without a window manager, so that the positions the
// window asks for are kept exactly. The application object is a plain QApplication here.

namespace {

// Collects what stands between "url(" and the next ")", so "image:
// url(:/theme/light/selvarine.svg);" yields ":/theme/light/selvarine.svg". Duplicates are kept,
// which matters to the picture count in everyPictureExistsInBothThemes().
QStringList urlsIn(const QString &sheet)
{
    QStringList urls;
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("url\\(([^)]*)\\)")).globalMatch(sheet);
    while (it.hasNext())
        urls << it.next().captured(1);
    return urls;
}

// Changes the root window property from which Qt derives a screen's available geometry. The value
// is "x, y, width, height"; an empty one removes the property, so that the whole screen counts
// again. The call blocks until xprop exits, and a missing or failing xprop gives false.
bool setWorkArea(const QString &value)
{
    const QStringList arguments =
        value.isEmpty()
            ? QStringList{"-root", "-remove", "_NET_WORKAREA"}
            : QStringList{"-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", value};
    return QProcess::execute(QStringLiteral("xprop"), arguments) == 0;
}

} // namespace

// QtTest runs the private slots as tests in the order they are declared. It calls initTestCase()
// once before them and cleanup() after each test or data row, and pairs a slot ending in _data
// with the test of the same name.
class TestClientMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void instanceFollowsTheWindow();
    void shellHandsOverTheMainWindow();
    void withAnotherApplicationObjectNothingBreaks();
    void form_data();
    void form();
    void templates();
    void everyPictureExistsInBothThemes();
    void themeSwitchRendersTheTemplates();
    void languageSwitchRewritesTheTexts();
    void pages_data();
    void pages();
    void serversPageOpensAServer();
    void geometry_data();
    void geometry();
    void savedOnEveryCloseRequest();
    void screenshots();

private:
    // Created in initTestCase() and kept until the test object goes. savedOnEveryCloseRequest()
    // reads the raw line of the file through it.
    std::unique_ptr<SettingsFile> settings;
};

void TestClientMainWindow::initTestCase()
{
    settings = std::make_unique<SettingsFile>();
    QVERIFY(settings->isValid());
    // Must be set before a window is built: languageSwitchRewritesTheTexts() expects this number
    // in both the title and the version label.
    QCoreApplication::setApplicationVersion(QStringLiteral("7.0.2.26257"));
    QVERIFY(useClientLanguagesAndLightTheme());
}

// QtTest calls this after failed tests too, so a geometry or work area left by one row cannot move
// the window of the next.
void TestClientMainWindow::cleanup()
{
    Settings::getInstance()->setGeometry(Settings::mainWindowGroup(), QByteArray());
    QVERIFY(setWorkArea(QString()));
}

void TestClientMainWindow::instanceFollowsTheWindow()
{
    // Holds only if no window has outlived an earlier test, so windows here are kept in local
    // scope.
    QVERIFY(!ClientMainWindow::getInstance());
    auto window = std::make_unique<ClientMainWindow>();
    QCOMPARE(ClientMainWindow::getInstance(), window.get());
    window.reset();
    QVERIFY(!ClientMainWindow::getInstance());
}

void TestClientMainWindow::shellHandsOverTheMainWindow()
{
    AppShellAccess shell;
    ShellAccess::setInstance(&shell);
    QCOMPARE(ShellAccess::getInstance(), &shell);
    // The shell exists before the window and is asked again after it, which shows that it looks up
    // the current window on each call instead of remembering one.
    QVERIFY(!shell.mainWindow());

    auto window = std::make_unique<ClientMainWindow>();
    QCOMPARE(ShellAccess::getInstance()->mainWindow(), window.get());
    window.reset();
    QVERIFY(!ShellAccess::getInstance()->mainWindow());
    // The shell is a local object, so the global pointer to it is withdrawn before it goes out of
    // scope.
    ShellAccess::setInstance(nullptr);
}

// This process's application object is a plain QApplication, not the client's.
void TestClientMainWindow::withAnotherApplicationObjectNothingBreaks()
{
    QVERIFY(QCoreApplication::instance());
    QVERIFY(!Application::getInstance());
    AppShellAccess shell;
    // Each call has to fall back to a neutral answer (false, null or 0) when there is no client
    // application object to ask.
    QVERIFY(!shell.initPeer());
    QVERIFY(!shell.isRunning());
    QVERIFY(!shell.systemTrayIcon());
    QCOMPARE(shell.quitState(), 0);
}

// One row per named child of the form. A minimum equal to the maximum means a fixed size; "shown"
// is the visibility in a freshly shown window, where the servers page is in front.
void TestClientMainWindow::form_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("maximum");
    QTest::addColumn<bool>("shown");
    // Qt's default maximum, so in these rows it stands for "no upper limit".
    const int big = QWIDGETSIZE_MAX;
    QTest::newRow("mainFrame") << "mainFrame"
                               << "QWidget" << QSize(0, 0) << QSize(big, big) << true;
    // 90 px above its 1 px bottom border: style sheets size the content
    QTest::newRow("header") << "header"
                            << "QWidget" << QSize(0, 91) << QSize(big, 91) << true;
    QTest::newRow("infoSpacer") << "infoSpacer"
                                << "QWidget" << QSize(24, 24) << QSize(24, 24) << true;
    QTest::newRow("settingsSpacer") << "settingsSpacer"
                                    << "QWidget" << QSize(24, 24) << QSize(24, 24) << true;
    QTest::newRow("connectionCenterSpacer") << "connectionCenterSpacer"
                                            << "QWidget" << QSize(24, 24) << QSize(24, 24) << false;
    QTest::newRow("logo") << "logo"
                          << "QLabel" << QSize(300, 58) << QSize(300, 58) << true;
    QTest::newRow("connectionCenter") << "connectionCenter"
                                      << "QToolButton" << QSize(24, 24) << QSize(24, 24) << false;
    QTest::newRow("settings") << "settings"
                              << "QToolButton" << QSize(24, 24) << QSize(24, 24) << true;
    QTest::newRow("info") << "info"
                          << "QToolButton" << QSize(24, 24) << QSize(24, 24) << true;
    QTest::newRow("content") << "content"
                             << "QWidget" << QSize(0, 0) << QSize(big, big) << true;
    QTest::newRow("tabWidget") << "tabWidget"
                               << "QTabWidget" << QSize(0, 0) << QSize(big, big) << true;
    QTest::newRow("serversWidget") << "serversWidget"
                                   << "ServersWidget" << QSize(0, 0) << QSize(big, big) << true;
    // Not visible because it sits on the tab page with index 1, while a new window starts on index
    // 0.
    QTest::newRow("workplacesWidget")
        << "workplacesWidget"
        << "WorkplacesWidget" << QSize(0, 0) << QSize(big, big) << false;
    QTest::newRow("footer") << "footer"
                            << "QWidget" << QSize(0, 72) << QSize(big, 72) << true;
    QTest::newRow("version") << "version"
                             << "QLabel" << QSize(0, 0) << QSize(big, big) << true;
}

void TestClientMainWindow::form()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QSize, minimum);
    QFETCH(QSize, maximum);
    QFETCH(bool, shown);
    ClientMainWindow window;
    QCOMPARE(window.objectName(), QStringLiteral("ClientMainWindow"));
    QCOMPARE(window.size(), QSize(720, 584));
    QCOMPARE(window.focusPolicy(), Qt::NoFocus);
    window.show();
    // Sizes coming from style sheets and layouts are settled only once the window is shown, so the
    // checks on the child wait for that.
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto *widget = window.findChild<QWidget *>(name);
    QVERIFY(widget);
    // Compares the exact class, so a base or derived class in its place would fail, which a
    // qobject_cast would not notice for a derived one.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->minimumSize(), minimum);
    QCOMPARE(widget->maximumSize(), maximum);
    QCOMPARE(widget->isVisible(), shown);
    if (auto *button = qobject_cast<QToolButton *>(widget))
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    // exactly as high as the template says, once laid out
    if (maximum.height() < QWIDGETSIZE_MAX)
        QCOMPARE(widget->height(), maximum.height());

    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    // With the tab bar hidden the user cannot change pages there; the window switches them itself,
    // as pages() shows.
    QVERIFY(!tabs->tabBar()->isVisible());
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("version"))->alignment(), Qt::AlignCenter);
}

// Compares the raw templates, with placeholders such as {Id} and {F_Family} still unfilled. The
// comparison is by exact text, so even a changed line break in a template fails here.
void TestClientMainWindow::templates()
{
    ClientMainWindow window;
    // The unfilled text is kept in a dynamic property next to the real style sheet. The name must
    // belong to an existing child, since the result of findChild() is used without a check.
    const auto templateOf = [&window](const QString &name) {
        return window.findChild<QWidget *>(name)->property("StyleSheetTemplate").toString();
    };
    // The part that the info and settings buttons have in common. It leaves the first rule open,
    // so the text appended to it has to supply the image and the closing brace.
    const QString buttonHead = QStringLiteral(
        "QWidget\n{\nmin-width: 24px;\nmax-width: 24px;\nmin-height: 24px;\nmax-height: "
        "24px;\nbackground-color: #00000000;\nborder: none;\nbackground-repeat: "
        "no-repeat;\nbackground-position: center;\n");
    QCOMPARE(templateOf("info"),
             buttonHead
                 + "image: url(:/theme/{Id}/icons/main_window_info.svg);\n}\nQWidget:hover\n{\n"
                   "image: url(:/theme/{Id}/icons/main_window_info_hover.svg);\n}\n"
                   "QWidget:pressed\n{\nimage: "
                   "url(:/theme/{Id}/icons/main_window_info_pressed.svg);\n}\n");
    // settings clips its background and ends without a line break
    QCOMPARE(templateOf("settings"),
             buttonHead
                 + "background-clip: padding;\nimage: "
                   "url(:/theme/{Id}/icons/main_window_settings.svg);\n}\nQWidget:hover\n{\n"
                   "image: url(:/theme/{Id}/icons/main_window_settings_hover.svg);\n}\n"
                   "QWidget:pressed\n{\nimage: "
                   "url(:/theme/{Id}/icons/main_window_settings_pressed.svg);\n}");
    QCOMPARE(templateOf("logo"),
             QStringLiteral("QWidget#logo\n{\nimage: url(:/theme/{Id}/selvarine.svg);\n}"));
    QCOMPARE(templateOf("version"),
             QStringLiteral("QLabel#version\n{\nfont-family: \"{F_Family}\";\nfont-size: "
                            "14px;\ncolor: {DC_GradientForeground};\n}"));
    QVERIFY(templateOf("header").endsWith("border-bottom-color: {DC_GradientForeground};\n}"));
    QVERIFY(templateOf("mainFrame")
                .contains("stop: 0 {DC_GradientStart}, stop: 1 "
                          "{DC_GradientStop}"));
    // The window and the footer are checked through styleSheet() itself, as their sheets carry
    // fixed sizes and no placeholders.
    QCOMPARE(
        window.styleSheet(),
        QStringLiteral("QWidget#ClientMainWindow\n{\nmin-width: 640px;\nmin-height: 584px;\n}"));
    QVERIFY(window.findChild<QWidget *>(QStringLiteral("footer"))
                ->styleSheet()
                .contains("min-height: 72px;\nmax-height: 72px;"));
}

void TestClientMainWindow::everyPictureExistsInBothThemes()
{
    ClientMainWindow window;
    QStringList templates;
    // Searches all descendants, including those inside the two pages, so a template added to any
    // of them changes the expected count of 7.
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        const QString text = widget->property("StyleSheetTemplate").toString();
        if (!text.isEmpty())
            templates << text;
    }
    QCOMPARE(templates.size(), 7);
    int pictures = 0;
    for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Style *style = Styles::getInstance()->findStyle(theme);
        QVERIFY(style);
        for (const QString &text : qAsConst(templates)) {
            // Fills the template with the theme being checked, without making it the current one,
            // so the shared style state stays untouched.
            for (const QString &url : urlsIn(style->fill(text))) {
                QVERIFY2(QFile::exists(url), qPrintable(url));
                // A file may exist and still not decode. Loading an SVG this way also needs Qt's
                // SVG image plugin to be available.
                QVERIFY2(!QImage(url).isNull(), qPrintable(url + " is no picture"));
                ++pictures;
            }
        }
    }
    // Per theme there is one logo plus three buttons with three states each (normal, hover,
    // pressed), which is 10 pictures, or 20 for both. The count also catches a template that lost
    // its url, which the loop alone would pass over.
    QCOMPARE(pictures, 2 * (1 + 3 * 3));
}

void TestClientMainWindow::themeSwitchRendersTheTemplates()
{
    ClientMainWindow window;
    auto *logo = window.findChild<QLabel *>(QStringLiteral("logo"));
    QVERIFY(logo->styleSheet().contains(":/theme/light/selvarine.svg"));
    Styles::getInstance()->setCurrentStyle(QStringLiteral("dark"), true);
    // The dark sheets are copied and the light theme is restored before anything is checked,
    // because a failing check returns at once and would leave later tests in the dark theme.
    const QString dark = logo->styleSheet();
    const QString darkInfo = window.findChild<QWidget *>(QStringLiteral("info"))->styleSheet();
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
    QVERIFY2(dark.contains(":/theme/dark/selvarine.svg"), qPrintable(dark));
    QVERIFY(darkInfo.contains(":/theme/dark/icons/main_window_info_hover.svg"));
    QVERIFY(!darkInfo.contains("{Id}"));
    QVERIFY(logo->styleSheet().contains(":/theme/light/selvarine.svg"));
}

void TestClientMainWindow::languageSwitchRewritesTheTexts()
{
    ClientMainWindow window;
    auto *version = window.findChild<QLabel *>(QStringLiteral("version"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Selvarine Client - 7.0.2.26257"));
    QCOMPARE(version->text(), QStringLiteral("Selvarine Client\nv7.0.2.26257"));

    // The title reads the same in English and Russian, so only a wrong text put there first can
    // prove that the language switch writes it again.
    window.setWindowTitle(QStringLiteral("stale"));
    QVERIFY(Localization::getInstance()->load("ru"));
    // As with the theme, the Russian texts are kept and English is loaded again before the
    // comparisons, so a mismatch does not leave the process in Russian.
    const QString russianTitle = window.windowTitle();
    const QString russianVersion = version->text();
    QVERIFY(Localization::getInstance()->load("en"));
    QCOMPARE(russianTitle, QStringLiteral("Selvarine Client - 7.0.2.26257"));
    QCOMPARE(russianVersion, QStringLiteral("Selvarine Client\nверсия 7.0.2.26257"));
    QCOMPARE(version->text(), QStringLiteral("Selvarine Client\nv7.0.2.26257"));
    // the form's own texts stay empty
    QVERIFY(window.findChild<QToolButton *>(QStringLiteral("info"))->text().isEmpty());
    QVERIFY(window.findChild<QToolButton *>(QStringLiteral("settings"))->text().isEmpty());
}

// "calls" is the sequence pages() plays on a new window. Page 0 is the server list and page 1 the
// workplaces. The last two columns differ in "then the list": going back to the list keeps the
// server in the workplaces page, while the window reports none.
void TestClientMainWindow::pages_data()
{
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("pageHoldsServer");
    QTest::addColumn<bool>("windowShowsServer");
    QTest::newRow("a server") << QStringList{"server"} << 1 << true << true;
    QTest::newRow("then null") << QStringList{"server", "null"} << 0 << false << false;
    QTest::newRow("then the list") << QStringList{"server", "servers"} << 0 << true << false;
    QTest::newRow("the list, then back")
        << QStringList{"server", "servers", "server"} << 1 << true << true;
    QTest::newRow("nothing") << QStringList{} << 0 << false << false;
}

void TestClientMainWindow::pages()
{
    QFETCH(QStringList, calls);
    QFETCH(int, page);
    QFETCH(bool, pageHoldsServer);
    QFETCH(bool, windowShowsServer);
    // Declared before the window so that it outlives it; the window and its workplaces page only
    // point to it.
    Server server(QStringLiteral("s1"), QStringLiteral("https://broker.test"), false);
    ClientMainWindow window;
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    auto *workplaces = window.findChild<WorkplacesWidget *>(QStringLiteral("workplacesWidget"));
    // the page is told first, then shown; cleared only after the list is shown
    QList<QPair<int, Server *>> seen;
    // Records, at the very moment of each page change, which server the workplaces page holds. The
    // end state alone could not reveal the order of the two steps. The signal comes only when the
    // index really changes.
    connect(tabs, &QTabWidget::currentChanged, this, [&](int index) {
        seen.append({index, workplaces->getServer()});
    });
    for (const QString &call : calls) {
        if (call == "server")
            window.switchToServer(&server);
        else if (call == "null")
            window.switchToServer(nullptr);
        else
            window.switchToServers();
    }
    QCOMPARE(tabs->currentIndex(), page);
    QCOMPARE(workplaces->getServer(), pageHoldsServer ? &server : nullptr);
    QCOMPARE(window.getServer(), windowShowsServer ? &server : nullptr);
    // Whenever page 1 comes to the front it must already hold the server, otherwise it would
    // appear empty or with an old one for a moment.
    for (const auto &change : qAsConst(seen)) {
        if (change.first == 1)
            QCOMPARE(change.second, &server);
    }
    // For "server", "null" the record is (1, server), then (0, server): the list is in front while
    // the page still holds the server, which is cleared afterwards.
    if (calls == QStringList{"server", "null"})
        QCOMPARE(seen.last(), qMakePair(0, &server));
}

void TestClientMainWindow::serversPageOpensAServer()
{
    ClientMainWindow window;
    auto server =
        std::make_unique<Server>(QStringLiteral("s1"), QStringLiteral("https://b.test"), false);
    auto *servers = window.findChild<ServersWidget *>(QStringLiteral("serversWidget"));
    // Emits the page's signal from outside, standing in for the user's choice, so the connection
    // from the servers page to the window is what is tested.
    emit servers->connectToServer(server.get());
    QCOMPARE(window.getServer(), server.get());
    // a server that goes away leaves nothing behind
    server.reset();
    QVERIFY(!window.getServer());
}

// "saved" is a keyword that makes geometry() store a real window's geometry first; any other
// non-empty text is written to the settings file as it is. On the bare 1280 x 1024 screen a 720 x
// 584 window is centred at (1280 - 720) / 2 = 280 and (1024 - 584) / 2 = 220.
void TestClientMainWindow::geometry_data()
{
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("workArea");
    QTest::addColumn<QPoint>("position");
    QTest::newRow("nothing saved, whole screen") << QString() << QString() << QPoint(280, 220);
    // a panel at the top and one at the left
    QTest::newRow("nothing saved, work area")
        << QString() << "100, 50, 1000, 900"
        << QPoint(100 + (1000 - 720) / 2, 50 + (900 - 584) / 2);
    // An unreadable value must act like no value: the window is centred in the work area, at 100 +
    // 140 = 240 and 50 + 158 = 208.
    QTest::newRow("not hex") << "zz-not-hex-zz"
                             << "100, 50, 1000, 900" << QPoint(240, 208);
    QTest::newRow("saved") << "saved" << QString() << QPoint(33, 44);
}

void TestClientMainWindow::geometry()
{
    QFETCH(QString, saved);
    QFETCH(QString, workArea);
    QFETCH(QPoint, position);
    QScreen *screen = QGuiApplication::primaryScreen();
    // The expected positions are worked out for this screen size, so another one is reported here
    // and not as a wrong position.
    QCOMPARE(screen->geometry(), QRect(0, 0, 1280, 1024));
    if (!workArea.isEmpty()) {
        QVERIFY2(setWorkArea(workArea), "this test needs \"xprop\" (x11-utils)");
        // Qt learns of the property change through an X event, hence the wait. The rectangle is
        // fixed here, so a row with another work area needs this line changed too.
        QTRY_COMPARE_WITH_TIMEOUT(screen->availableGeometry(), QRect(100, 50, 1000, 900), 5000);
    } else {
        // Waits here as well, since the removal done by cleanup() after the previous row also
        // arrives late.
        QTRY_COMPARE_WITH_TIMEOUT(screen->availableGeometry(), screen->geometry(), 5000);
    }
    QByteArray savedGeometry;
    if (saved == "saved") {
        ClientMainWindow earlier;
        earlier.move(33, 44);
        // Differs from the default 720 x 584, so a restored size can be told from an untouched
        // one, and stays above the window's minimum of 640 x 584.
        earlier.resize(700, 600);
        earlier.show();
        QVERIFY(QTest::qWaitForWindowExposed(&earlier));
        earlier.saveGeometrySettings();
        savedGeometry = earlier.saveGeometry();
    } else if (!saved.isEmpty()) {
        // Bypasses Settings::setGeometry(), which takes bytes and stores them as hex, to get text
        // into the file that is not hex. The local object writes its change out when the block
        // ends.
        QSettings file(Settings::getInstance()->getFileName(), QSettings::IniFormat);
        file.setValue(Settings::mainWindowGroup() + "/Geometry", saved);
    }

    ClientMainWindow window;
    window.setupGeometry();
    // Checked before showing, to test what setupGeometry() asks for, and again afterwards, to test
    // what the X server made of it.
    QCOMPARE(window.pos(), position);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // kept by the X server as asked: there is no window manager
    QCOMPARE(window.geometry().topLeft(), position);
    if (!savedGeometry.isEmpty()) {
        QCOMPARE(window.size(), QSize(700, 600));
        QCOMPARE(window.saveGeometry(), savedGeometry);
    } else {
        QCOMPARE(window.size(), QSize(720, 584));
    }
}

void TestClientMainWindow::savedOnEveryCloseRequest()
{
    // without the client's application object the close is only ignored, never lost
    ClientMainWindow window;
    window.move(120, 130);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // close() returns false when the close event is ignored. The window therefore stays visible,
    // yet its geometry must have been stored by then.
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    QCOMPARE(Settings::getInstance()->getGeometry(Settings::mainWindowGroup()),
             window.saveGeometry());
    // Checks the stored form as well as the value: a single line with the bytes of saveGeometry()
    // in hex, the format that the "not hex" row of geometry_data() breaks.
    QCOMPARE(settings->line(Settings::mainWindowGroup(), QStringLiteral("Geometry")),
             QStringLiteral("Geometry=") + QString::fromLatin1(window.saveGeometry().toHex()));
}

void TestClientMainWindow::screenshots()
{
    Server server(QStringLiteral("s1"), QStringLiteral("https://broker.test"), false);
    for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        Styles::getInstance()->setCurrentStyle(theme, true);
        // Built anew for each theme, after the switch, so the first picture shows the servers page
        // that a new window starts with.
        ClientMainWindow window;
        QString error;
        QVERIFY2(!Screenshot::take(&window, QStringLiteral("main-window-servers"), theme, &error)
                      .isNull(),
                 qPrintable(error));
        window.switchToServer(&server);
        QVERIFY2(!Screenshot::take(&window, QStringLiteral("main-window-workplaces"), theme, &error)
                      .isNull(),
                 qPrintable(error));
    }
    // Light is the theme that initTestCase() sets up for the whole run.
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
}

// The class with Q_OBJECT is defined in this source file and not in a header, so moc's output has
// to be included here, after the definition.
SLVN_XVFB_TEST_MAIN(TestClientMainWindow)
#include "tst_clientmainwindow.moc"
