/*
 * Builds the main window in code and then steers it by switching between two pages of a tab widget
 * whose tab bar is hidden. The page in front is also the state: getServer() reports a server only
 * while the workplaces page shows. Themed widgets carry an unfilled style template, are first
 * drawn in the light style and are then brought to the current one, again after each style change.
 * Closing is decided together with the application's quit state, and the geometry is saved on each
 * close and restored by setupGeometry().
 */
#include "clientmainwindow.h"

#include "application.h"
#include "localization.h"
#include "logs_cli.h"
#include "messageparams.h"
#include "plainnotification.h"
#include "server.h"
#include "serverswidget.h"
#include "settings.h"
#include "style.h"
#include "styles.h"
#include "systemtrayicon.h"
#include "workplaceswidget.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QWindow>

namespace {

const int SessionExpiredMessageMs = 5000;
// The page numbers follow the order of the addTab() calls in setupUi(); a change there must be
// made here too.
const int ServersPage = 0;
const int WorkplacesPage = 1;

// Sheets without names in braces are set directly and stay the same in every theme. The templates
// hold places such as {Id}, which a Style has to fill before the sheet is usable.
const char *const WindowSheet = "QWidget#ClientMainWindow\n{\nmin-width: 640px;\nmin-height: "
                                "584px;\n}";
const char *const MainFrameTemplate =
    "QWidget#mainFrame\n{\nbackground-color: QLinearGradient( x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 "
    "{DC_GradientStart}, stop: 1 {DC_GradientStop} );\n}\n";
const char *const HeaderTemplate =
    "QWidget#header\n{\nmin-height: 90px;\nmax-height: 90px;\nbackground-repeat: "
    "no-repeat;\nbackground-position: center;\nborder-bottom-style: solid;\nborder-bottom-width: "
    "1px;\nborder-bottom-color: {DC_GradientForeground};\n}";
const char *const LogoTemplate = "QWidget#logo\n{\nimage: url(:/theme/{Id}/selvarine.svg);\n}";
const char *const TabWidgetSheet = "#tabWidget, QTabWidget::pane, #tab_1, "
                                   "#tab_2\n{\nbackground-color: transparent;\nborder-color: "
                                   "transparent;\nborder: none;\n}\n";
const char *const FooterSheet = "QWidget#footer\n{\nmin-height: 72px;\nmax-height: 72px;\n}";
const char *const VersionTemplate = "QLabel#version\n{\nfont-family: \"{F_Family}\";\nfont-size: "
                                    "14px;\ncolor: {DC_GradientForeground};\n}";

// The header's buttons: one picture for each of the states, and "settings" with its own clip.
QString buttonTemplate(const QString &image, bool clipToPadding)
{
    // The arg() call belongs to the last literal only and replaces all three "%1" at once:
    // "main_window_info" gives main_window_info.svg, main_window_info_hover.svg and
    // main_window_info_pressed.svg. {Id} is left alone for the style to fill.
    return QStringLiteral("QWidget\n{\nmin-width: 24px;\nmax-width: 24px;\nmin-height: "
                          "24px;\nmax-height: 24px;\nbackground-color: #00000000;\nborder: "
                          "none;\nbackground-repeat: no-repeat;\nbackground-position: center;\n")
           + (clipToPadding ? QStringLiteral("background-clip: padding;\n") : QString())
           + QStringLiteral("image: url(:/theme/{Id}/icons/%1.svg);\n}\nQWidget:hover\n{\nimage: "
                            "url(:/theme/{Id}/icons/%1_hover.svg);\n}\nQWidget:pressed\n{\nimage: "
                            "url(:/theme/{Id}/icons/%1_pressed.svg);\n}")
                 .arg(image)
           + (clipToPadding ? QString() : QStringLiteral("\n"));
}

// A styled widget starts with the light rendering and keeps its template for theme changes.
void setStyleTemplate(QWidget *widget, const QString &styleTemplate)
{
    // The raw template has to be kept apart, because the filled sheet no longer has the places
    // that another theme would fill. If no style named "light" is found, the widget gets the
    // template unfilled.
    widget->setProperty("StyleSheetTemplate", styleTemplate);
    Style *light = Styles::getInstance()->findStyle(QStringLiteral("light"));
    widget->setStyleSheet(light ? light->fill(styleTemplate) : styleTemplate);
}

QWidget *fixedBlank(QWidget *parent, const QString &name)
{
    auto *blank = new QWidget(parent);
    blank->setObjectName(name);
    // The same size as a header button, so that a blank can balance one on the other side of the
    // logo.
    blank->setFixedSize(24, 24);
    return blank;
}

QToolButton *headerButton(QWidget *parent, const QString &name, const QString &image,
                          bool clipToPadding)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setFixedSize(24, 24);
    // Clicking or tabbing does not move the keyboard focus to a header button.
    button->setFocusPolicy(Qt::NoFocus);
    setStyleTemplate(button, buttonTemplate(image, clipToPadding));
    return button;
}

QGridLayout *gridIn(QWidget *widget, const QString &name)
{
    // Passing the widget to the constructor installs the layout on it and makes the widget its
    // owner.
    auto *layout = new QGridLayout(widget);
    layout->setObjectName(name);
    // No gaps by default, so nested frames fill their parent to the edge; the content area sets
    // its own margins afterwards.
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

} // namespace

class ClientMainWindowPrivate
{
public:
    explicit ClientMainWindowPrivate(ClientMainWindow *q)
        : q(q)
    {
    }

    void setupUi();
    void retranslateUi();

    ClientMainWindow *const q;
    // Guarded, so that the instance reads null again as soon as the window is destroyed.
    static QPointer<ClientMainWindow> self;

    // The widgets are owned by their Qt parents, up to the window itself, and must not be deleted
    // through these pointers. They are null until setupUi() has run, which the window's
    // constructor does before it uses them.
    QWidget *mainFrame = nullptr;
    QWidget *header = nullptr;
    QWidget *connectionCenterSpacer = nullptr;
    QLabel *logo = nullptr;
    QToolButton *connectionCenter = nullptr;
    QToolButton *settings = nullptr;
    QToolButton *info = nullptr;
    QTabWidget *tabWidget = nullptr;
    ServersWidget *serversWidget = nullptr;
    WorkplacesWidget *workplacesWidget = nullptr;
    QWidget *footer = nullptr;
    QLabel *version = nullptr;
};

QPointer<ClientMainWindow> ClientMainWindowPrivate::self;

void ClientMainWindowPrivate::setupUi()
{
    q->setObjectName(QStringLiteral("ClientMainWindow"));
    // Only a starting size: restored geometry replaces it. The height is already the minimum that
    // the window's sheet allows.
    q->resize(720, 584);
    q->setFocusPolicy(Qt::NoFocus);
    q->setStyleSheet(QLatin1String(WindowSheet));
    QGridLayout *gridLayout = gridIn(q, QStringLiteral("gridLayout"));

    mainFrame = new QWidget(q);
    mainFrame->setObjectName(QStringLiteral("mainFrame"));
    setStyleTemplate(mainFrame, QLatin1String(MainFrameTemplate));
    gridLayout->addWidget(mainFrame, 0, 0);
    QGridLayout *gridLayout2 = gridIn(mainFrame, QStringLiteral("gridLayout_2"));

    header = new QWidget(mainFrame);
    header->setObjectName(QStringLiteral("header"));
    // The fixed height repeats the 90px of the header's sheet; the two have to be changed
    // together.
    header->setFixedHeight(90);
    setStyleTemplate(header, QLatin1String(HeaderTemplate));
    auto *gridLayout4 = new QGridLayout(header);
    gridLayout4->setObjectName(QStringLiteral("gridLayout_4"));
    gridLayout4->setHorizontalSpacing(18);
    gridLayout4->setVerticalSpacing(0);
    gridLayout4->setContentsMargins(32, 0, 32, 0);
    // Three blanks on the left stand against the three buttons on the right, which keeps the logo
    // in the middle. With a spacing of 18, each side takes 3 * 24 + 2 * 18 = 108 pixels.
    gridLayout4->addWidget(fixedBlank(header, QStringLiteral("infoSpacer")), 0, 0);
    gridLayout4->addWidget(fixedBlank(header, QStringLiteral("settingsSpacer")), 0, 1);
    connectionCenterSpacer = fixedBlank(header, QStringLiteral("connectionCenterSpacer"));
    gridLayout4->addWidget(connectionCenterSpacer, 0, 2);
    gridLayout4->addItem(new QSpacerItem(8, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0,
                         3);
    logo = new QLabel(header);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setFixedSize(300, 58);
    setStyleTemplate(logo, QLatin1String(LogoTemplate));
    gridLayout4->addWidget(logo, 0, 4);
    // Expands like the spacer in column 3, so the two share the spare width equally around the
    // logo.
    gridLayout4->addItem(new QSpacerItem(8, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0,
                         5);
    connectionCenter = headerButton(header, QStringLiteral("connectionCenter"),
                                    QStringLiteral("main_window_connection_center"), false);
    gridLayout4->addWidget(connectionCenter, 0, 6);
    settings = headerButton(header, QStringLiteral("settings"),
                            QStringLiteral("main_window_settings"), true);
    gridLayout4->addWidget(settings, 0, 7);
    info = headerButton(header, QStringLiteral("info"), QStringLiteral("main_window_info"), false);
    gridLayout4->addWidget(info, 0, 8);
    gridLayout2->addWidget(header, 0, 0);

    auto *content = new QWidget(mainFrame);
    content->setObjectName(QStringLiteral("content"));
    QGridLayout *gridLayout5 = gridIn(content, QStringLiteral("gridLayout_5"));
    // Replaces the zero margins from gridIn(). The bottom stays 0 because the footer follows
    // directly below.
    gridLayout5->setContentsMargins(32, 32, 32, 0);
    tabWidget = new QTabWidget(content);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    tabWidget->setStyleSheet(QLatin1String(TabWidgetSheet));
    // The pages join the tab widget before they are filled: a styled tree that joins a styled
    // parent is polished again as a whole, and the pages are most of the window.
    auto *tab1 = new QWidget;
    tab1->setObjectName(QStringLiteral("tab_1"));
    tabWidget->addTab(tab1, QString());
    auto *tab2 = new QWidget;
    tab2->setObjectName(QStringLiteral("tab_2"));
    tabWidget->addTab(tab2, QString());
    serversWidget = new ServersWidget(tab1);
    serversWidget->setObjectName(QStringLiteral("serversWidget"));
    gridIn(tab1, QStringLiteral("gridLayout_7"))->addWidget(serversWidget, 0, 0);
    workplacesWidget = new WorkplacesWidget(tab2);
    workplacesWidget->setObjectName(QStringLiteral("workplacesWidget"));
    gridIn(tab2, QStringLiteral("gridLayout_6"))->addWidget(workplacesWidget, 0, 0);
    gridLayout5->addWidget(tabWidget, 0, 0);
    gridLayout2->addWidget(content, 1, 0);

    footer = new QWidget(mainFrame);
    footer->setObjectName(QStringLiteral("footer"));
    // Again the same height as in the sheet, here 72px.
    footer->setFixedHeight(72);
    footer->setStyleSheet(QLatin1String(FooterSheet));
    auto *gridLayout3 = new QGridLayout(footer);
    gridLayout3->setObjectName(QStringLiteral("gridLayout_3"));
    gridLayout3->setContentsMargins(0, 0, 0, 0);
    version = new QLabel(footer);
    version->setObjectName(QStringLiteral("version"));
    version->setAlignment(Qt::AlignCenter);
    setStyleTemplate(version, QLatin1String(VersionTemplate));
    gridLayout3->addWidget(version, 0, 0);
    gridLayout2->addWidget(footer, 2, 0);

    // Needs both buttons and both tabs to exist, so it comes after the whole tree has been built.
    retranslateUi();
    tabWidget->setCurrentIndex(ServersPage);
    QMetaObject::connectSlotsByName(q);
}

void ClientMainWindowPrivate::retranslateUi()
{
    // Only clears the title; updateTexts() has to run afterwards to put the real one in.
    q->setWindowTitle(QString());
    settings->setText(QString());
    info->setText(QString());
    // Not seen by the user, since the constructor hides the tab bar.
    tabWidget->setTabText(ServersPage, QStringLiteral("1"));
    tabWidget->setTabText(WorkplacesPage, QStringLiteral("2"));
}

ClientMainWindow::ClientMainWindow(QWidget *parent)
    : QWidget(parent)
    , d(new ClientMainWindowPrivate(this))
{
    // Set before setupUi(), so that code running while the child widgets are built already gets
    // this window from getInstance(). A window made later takes the place over.
    ClientMainWindowPrivate::self = this;
    d->setupUi();
    // Without the bar the user cannot change pages directly; switchToServer() and
    // switchToServers() do it.
    d->tabWidget->tabBar()->hide();
    // setupUi() left the themed widgets in the light style; this moves them to the current one,
    // and the connection below repeats it when the style changes.
    updateStyle();
    updateTexts();
    connect(Localization::getInstance(), &Localization::translatorsLoaded, this,
            &ClientMainWindow::retranslate);
    connect(Styles::getInstance(), &Styles::styleChanged, this, &ClientMainWindow::updateStyle);
    // The button and its blank are hidden as a pair. Each side then takes 2 * 24 + 18 = 66 pixels
    // and the logo stays centred; hiding just one would shift it.
    d->connectionCenter->hide();
    d->connectionCenterSpacer->hide();
    // Under a plain QApplication the window still works, but the two buttons open nothing.
    if (Application *application = Application::getInstance()) {
        connect(d->info, &QToolButton::clicked, application, &Application::showDailogAbout);
        connect(d->settings, &QToolButton::clicked, application, &Application::showDailogSettings);
    }
    connect(d->serversWidget, &ServersWidget::connectToServer, this,
            &ClientMainWindow::switchToServer);
}

ClientMainWindow::~ClientMainWindow() = default;

ClientMainWindow *ClientMainWindow::getInstance()
{
    return ClientMainWindowPrivate::self.data();
}

void ClientMainWindow::switchToServer(Server *server)
{
    // The order differs on purpose between the branches. A server is set before its page comes to
    // the front, and the page is left before its server is taken away, so the user sees neither
    // the previous server's page nor an emptied one on the way.
    if (server) {
        d->workplacesWidget->setServer(server);
        d->tabWidget->setCurrentIndex(WorkplacesPage);
    } else {
        d->tabWidget->setCurrentIndex(ServersPage);
        d->workplacesWidget->setServer(nullptr);
    }
}

void ClientMainWindow::switchToServers()
{
    // From here on getServer() returns null, although the workplaces page has not let go of its
    // server.
    d->tabWidget->setCurrentIndex(ServersPage);
}

Server *ClientMainWindow::getServer() const
{
    // The page is asked first, because the workplaces widget can still hold a server after
    // switchToServers().
    return d->tabWidget->currentIndex() == WorkplacesPage ? d->workplacesWidget->getServer()
                                                          : nullptr;
}

void ClientMainWindow::updateTexts()
{
    const QString name = QCoreApplication::applicationName();
    const QString version = QCoreApplication::applicationVersion();
    // For the name "Client" and the version "1.2" the title reads "Client - 1.2" and the footer
    // shows "Client" above "v1.2". Both values go in with one arg() call, so a "%2" inside the
    // name would not be replaced.
    setWindowTitle(QCoreApplication::translate("ClientMainWindow", "%1 - %2").arg(name, version));
    d->version->setText(
        QCoreApplication::translate("ClientMainWindow", "%1\nv%2").arg(name, version));
}

void ClientMainWindow::retranslate()
{
    // This order matters: retranslateUi() empties the window title and updateTexts() sets it again
    // in the new language. The other way round the window would be left without a title.
    d->retranslateUi();
    updateTexts();
}

void ClientMainWindow::updateStyle()
{
    // Without a current style the sheets set earlier stay in place.
    if (Style *style = Styles::getInstance()->getCurrentStyle())
        style->updateTemplateRecursive(this, QList<QWidget *>());
}

void ClientMainWindow::showSessionExpiredMessage()
{
    // Holds the source text and its context; the translation is looked up by tr() further down, so
    // it follows the language in use at the time of the message.
    const MessageParams message = MessageParams::getOk(
        TranslatableText("ClientMainWindow",
                         QT_TRANSLATE_NOOP("ClientMainWindow", "Your session has ended.")),
        TranslatableText(), MessageParams::Critical);
    Application *application = Application::getInstance();
    QSystemTrayIcon *tray = application ? application->getSystemTrayIcon() : nullptr;
    // Ends silently, before the log line, so the log lists only messages that are handed on to the
    // tray.
    if (!tray || !QSystemTrayIcon::supportsMessages())
        return;
    const QString title = QCoreApplication::applicationName();
    const QString text = message.text.tr();
    LOG_INFO("Show tray icon message: [%s][%s]\n", title.toUtf8().constData(),
             text.toUtf8().constData());
    // through the same road as the messages that carry a broker's words, so that a translation
    // holding "&" or "<" reads the same on a notification server that takes markup
    showPlainNotification(tray, title, text, QSystemTrayIcon::Critical, SessionExpiredMessageMs);
}

void ClientMainWindow::setupGeometry()
{
    // A saved position wins. The centring below is for a first start or for saved data that could
    // not be restored.
    if (restoreGeometrySettings())
        return;
    QScreen *screen = nullptr;
    // A window that has not been created on the platform yet has no handle, and then the primary
    // screen is used.
    if (windowHandle() && windowHandle()->screen())
        screen = windowHandle()->screen();
    else
        screen = QGuiApplication::primaryScreen();
    // With no screen to measure, the position is left to the window system.
    if (!screen)
        return;
    // Centred inside the available area, corner included: a panel at the top or the left would
    // otherwise cover the window, and on a second screen to the right it would open on the
    // first one.
    const QRect available = screen->availableGeometry();
    // For a 720 by 584 window and an available area of 1920 by 1040 whose corner is at (0, 40),
    // this gives x = 0 + 1200 / 2 = 600 and y = 40 + 456 / 2 = 268. If the area began at x = 1920,
    // the window would open at x = 2520.
    move(available.left() + (available.width() - width()) / 2,
         available.top() + (available.height() - height()) / 2);
}

bool ClientMainWindow::restoreGeometrySettings()
{
    const QByteArray saved = Settings::getInstance()->getGeometry(Settings::mainWindowGroup());
    // Empty data means that nothing was saved and is not passed to restoreGeometry(), which itself
    // returns false for data it cannot use.
    return !saved.isEmpty() && restoreGeometry(saved);
}

void ClientMainWindow::saveGeometrySettings()
{
    // Must use the same group as restoreGeometrySettings(), or the saved geometry would not be
    // found again.
    Settings::getInstance()->setGeometry(Settings::mainWindowGroup(), saveGeometry());
}

void ClientMainWindow::closeEvent(QCloseEvent *event)
{
    // Saved before the decision, so the place is kept even when the close is refused and the
    // window is only hidden.
    saveGeometrySettings();
    Application *application = Application::getInstance();
    // State 1, where the question is still open, does not pass: the close is refused below, and
    // quitApplication() then brings the open question to the front.
    if (application && application->getQuitState() == 2) {
        event->accept();
        return;
    }
    // Ignoring the event keeps the window alive. The tray is checked as well as the setting,
    // because a window hidden on a desktop without a tray would leave the user no icon to bring it
    // back with.
    event->ignore();
    if (Settings::getInstance()->isCloseToTray() && QSystemTrayIcon::isSystemTrayAvailable())
        hide();
    else if (application)
        application->quitApplication();
}
