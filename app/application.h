#ifndef APPLICATION_H
#define APPLICATION_H

#include <QApplication>

#include <memory>

class ApplicationPrivate;
class QSystemTrayIcon;

// The client's application object: what belongs to the process as a whole rather than to one
// window, such as the tray icon.
class Application : public QApplication
{
    Q_OBJECT

public:
    Application(int &argc, char **argv);
    ~Application() override;

    // The application object the entry point created; null when it is not an Application.
    static Application *getInstance();

    // Null while no tray icon exists.
    QSystemTrayIcon *getSystemTrayIcon() const;
    // A visible tray icon with the application's icon, once, and only on a desktop with a tray.
    void createSystemTrayIcon();
    void removeSystemTrayIcon();

private:
    friend class ApplicationPrivate;
    const std::unique_ptr<ApplicationPrivate> d;
};

#endif // APPLICATION_H
