#ifndef APPLICATION_H
#define APPLICATION_H

#include <QApplication>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class ApplicationPeer;
class ApplicationPrivate;
class SystemTrayIcon;

// The client's application object: what belongs to the process as a whole rather than to one
// window: the log-level mask and the log file, the tray icon, the single-instance peer, the
// URLs the desktop hands the process, the further processes it starts, the one About and the
// one Settings dialog, and the quit flow.
class Application : public QApplication
{
    Q_OBJECT

public:
    Application(int &argc, char **argv);
    ~Application() override;

    // The application object the entry point created; null when it is not an Application.
    static Application *getInstance();

    // The process log-level mask; the same as ProcessLog's, which the libraries below the
    // application ask.
    static void setLogLevel(int mask);
    static int getLogLevel();
    // True when every bit of `mask` lies in the process mask; always for 0.
    static bool testLogLevel(int mask);
    // "logs/<application name>.log" beside the settings file, with native separators.
    static QString getLogFilePath();

    // Null while no tray icon exists.
    SystemTrayIcon *getSystemTrayIcon() const;
    // A visible tray icon, once, and only on a desktop with a tray.
    void createSystemTrayIcon();
    void removeSystemTrayIcon();

    // Makes the single-instance peers, for tests; the default makes a QtLocalPeer.
    using PeerFactory = std::function<ApplicationPeer *(const QString &id, QObject *parent)>;
    static void setPeerFactory(const PeerFactory &factory);
    // Creates the peer once, with the application name as id; false when one exists.
    bool initPeer();
    // Drops the peer; false when there is none.
    bool deinitPeer();
    bool isPeerInited() const;
    // Another instance runs; false without a peer.
    bool isRunning() const;
    // The running instance that isRunning() found can be handed a message; true without a peer.
    bool canReachRunning() const;
    // True when the running instance acknowledged `message`; false without a peer.
    bool sendMessage(const QString &message, int timeoutMs);

    // Starts a further, detached process of this program with `arguments`.
    void startSelf(const QStringList &arguments);

    // 0: no quit flow; 1: the user is being asked; 2: quitting.
    int getQuitState() const;

public slots:
    // Starts the quit flow, or brings its question to the front when it runs already.
    void quitApplication();
    // One dialog each: a second call brings the open one back to the front.
    void showDailogAbout();
    void showDailogSettings();

signals:
    // A URL the desktop handed the process that can be a workplace URL. A receiver that takes
    // it sets `processed`; for one nobody took, a further process is started.
    void processUrlFileOpenEvent(QUrl url, bool &processed);

protected:
    bool event(QEvent *event) override;

private slots:
    void onTaskQuitApplicationFinished(int result);

private:
    friend class ApplicationPrivate;
    const std::unique_ptr<ApplicationPrivate> d;
};

#endif // APPLICATION_H
