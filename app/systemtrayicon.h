#ifndef SYSTEMTRAYICON_H
#define SYSTEMTRAYICON_H

#include <QSystemTrayIcon>

#include <memory>

class SystemTrayIconPrivate;

// The client's icon in the system tray: a click brings the main window to the front, the menu
// shows or hides it, opens the About dialog and quits.
class SystemTrayIcon : public QSystemTrayIcon
{
    Q_OBJECT

public:
    explicit SystemTrayIcon(QObject *parent = nullptr);
    ~SystemTrayIcon() override;

    // Brings `widget` back from hidden, minimised, maximised or full-screen state to the front;
    // false only for null.
    static bool showAndActivate(QWidget *widget);

public slots:
    void showMainWindow();
    void hideHideMainWindow();

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    friend class SystemTrayIconPrivate;
    const std::unique_ptr<SystemTrayIconPrivate> d;
};

#endif // SYSTEMTRAYICON_H
