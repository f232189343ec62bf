/*
 * Builds the tray icon with its menu and carries out what the user picks there. Clicks on the icon
 * and the Show entry both end in showAndActivate(), which restores a window according to its
 * state; Hide hides the main window, and About and Quit go directly to the application. The main
 * window is looked up anew at each use, so it may be created or vanish while the icon exists.
 */
#include "systemtrayicon.h"

#include "application.h"
#include "clientmainwindow.h"
#include "logs_cli.h"
#include "propertytranslator.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

// The icon's picture lives in the application library's resources.
static void initResources()
{
    // Registers the resources by hand, as Qt requires when they are linked in from a static
    // library. The macro does not work inside a namespace, so the function around it stays at file
    // level.
    Q_INIT_RESOURCE(app);
}

class SystemTrayIconPrivate
{
public:
    explicit SystemTrayIconPrivate(SystemTrayIcon *q)
        : q(q)
    {
    }

    // The guarded pointer is null if the menu has already been deleted, and deleting null does
    // nothing. The actions are the menu's children and go with it.
    ~SystemTrayIconPrivate() { delete menu.data(); }

    QAction *addAction(const char *text);
    void updateShowHideActions();

    SystemTrayIcon *const q;
    // No parent: a QSystemTrayIcon is no widget, so the menu is this part's to delete.
    QPointer<QMenu> menu;
    QPointer<QAction> showAction;
    QPointer<QAction> hideAction;
    QPointer<QAction> aboutAction;
    QPointer<QAction> quitAction;
};

// The text must be marked with QT_TRANSLATE_NOOP at the call, under the same "SystemTrayIcon"
// context that is used here for the lookup.
QAction *SystemTrayIconPrivate::addAction(const char *text)
{
    auto *action = new QAction(menu);
    new PropertyTranslator(action, QStringLiteral("text"),
                           TranslatableText("SystemTrayIcon", text));
    menu->addAction(action);
    return action;
}

SystemTrayIcon::SystemTrayIcon(QObject *parent)
    : QSystemTrayIcon(parent)
    , d(new SystemTrayIconPrivate(this))
{
    // Has to come before the icon is loaded from the resource path below.
    initResources();
    setIcon(QIcon(QStringLiteral("://selvarine.svg")));
    setToolTip(QCoreApplication::applicationName());
    connect(this, &QSystemTrayIcon::activated, this, &SystemTrayIcon::onActivated);

    d->menu = new QMenu;
    QPointer<SystemTrayIcon> self(this);
    // The menu is the receiver, so the connection ends with it; the guarded pointer turns the call
    // into nothing if the icon has gone first.
    QObject::connect(d->menu.data(), &QMenu::aboutToShow, d->menu.data(), [self] {
        if (self)
            self->d->updateShowHideActions();
    });

    d->showAction = d->addAction(QT_TRANSLATE_NOOP("SystemTrayIcon", "Show"));
    connect(d->showAction.data(), &QAction::triggered, this, &SystemTrayIcon::showMainWindow);
    d->hideAction = d->addAction(QT_TRANSLATE_NOOP("SystemTrayIcon", "Hide"));
    connect(d->hideAction.data(), &QAction::triggered, this, &SystemTrayIcon::hideHideMainWindow);
    d->menu->addSeparator();
    d->aboutAction = d->addAction(QT_TRANSLATE_NOOP("SystemTrayIcon", "About"));
    d->quitAction = d->addAction(QT_TRANSLATE_NOOP("SystemTrayIcon", "Quit"));
    if (Application *application = Application::getInstance()) {
        connect(d->aboutAction.data(), &QAction::triggered, application,
                &Application::showDailogAbout);
        connect(d->quitAction.data(), &QAction::triggered, application,
                &Application::quitApplication);
    }

    // Gives both entries a correct state before the menu is first opened; aboutToShow refreshes
    // them from then on.
    d->updateShowHideActions();
    setContextMenu(d->menu);
}

SystemTrayIcon::~SystemTrayIcon() = default;

// At most one of the two entries is offered, and neither while there is no main window. Qt counts
// a minimised window as visible, so such a window gets Hide.
void SystemTrayIconPrivate::updateShowHideActions()
{
    ClientMainWindow *window = ClientMainWindow::getInstance();
    const bool canShow = window && !window->isVisible();
    const bool canHide = window && window->isVisible();
    showAction->setVisible(canShow);
    showAction->setEnabled(canShow);
    hideAction->setVisible(canHide);
    hideAction->setEnabled(canHide);
}

void SystemTrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Context:
        d->updateShowHideActions();
        break;
    // A plain click only ever shows the window and does not toggle it; double and middle clicks
    // fall to the default and do nothing.
    case QSystemTrayIcon::Trigger:
        showMainWindow();
        break;
    default:
        break;
    }
}

void SystemTrayIcon::showMainWindow()
{
    ClientMainWindow *window = ClientMainWindow::getInstance();
    if (!window)
        return;
    LOG_DEBUG("Show Main Window\n");
    showAndActivate(window);
}

void SystemTrayIcon::hideHideMainWindow()
{
    ClientMainWindow *window = ClientMainWindow::getInstance();
    if (!window || !window->isVisible())
        return;
    LOG_DEBUG("Hide Main Window\n");
    window->hide();
}

bool SystemTrayIcon::showAndActivate(QWidget *widget)
{
    if (!widget)
        return false;
    if (widget->isVisible()) {
        if (widget->isMinimized())
            widget->show();
    } else if (!widget->isMinimized()) {
        widget->show();
    } else if (widget->windowState() & Qt::WindowMaximized) {
        // showNormal() clears the minimised and the maximised state together, so the window is
        // maximised again afterwards.
        widget->showNormal();
        widget->raise();
        widget->showMaximized();
    } else {
        // Copied first because showNormal() clears the full-screen flag too. A hidden window that
        // is both minimised and full-screen loses both flags there, and the copy still tells that
        // showFullScreen() is due.
        const Qt::WindowStates state = widget->windowState();
        widget->showNormal();
        if (state & Qt::WindowFullScreen) {
            widget->raise();
            widget->showFullScreen();
        }
    }
    widget->ensurePolished();
    widget->setVisible(true);
    // Each branch above ends here, so a window that was already visible is also raised and given
    // the focus.
    widget->raise();
    widget->activateWindow();
    return true;
}
