/*
 * Compares the message body that reaches a fake notification server over D-Bus with the body each
 * test row expects. main starts the session bus first, then each test starts a FakeDesktop, whose
 * thread owns the bus connection, the two exported objects and the event loop that answers calls.
 * A Notify call is handled on that thread and stored in a mutex-guarded list, which the GUI thread
 * polls. The fake desktop has to hold its bus names before the tray icon is shown.
 */
#include "keyringsession.h"
#include "plainnotification.h"
#include "plainnotification_p.h"
#include "xvfbserver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMutex>
#include <QPixmap>
#include <QSemaphore>
#include <QSystemTrayIcon>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <memory>

// Tray messages with a broker's words against a notification server and a StatusNotifier watcher
// of the test's own, on a private session bus: Qt sends the message to the server, which gets
// the text escaped when it reads markup in bodies and as it is otherwise.

namespace {

// What a desktop's notification server and tray watcher answer, on a connection and a thread of
// their own: the GUI thread asks them with blocking calls.
class FakeDesktop : public QThread
{
public:
    FakeDesktop(const QStringList &capabilities, bool hostRegistered)
        : capabilities(capabilities)
        , hostRegistered(hostRegistered)
    {
    }

    ~FakeDesktop() override
    {
        // Ends exec() in run(), then waits for the thread, because run() still uses this object's
        // members while it unregisters.
        quit();
        wait();
    }

    bool startAndWait()
    {
        start();
        // Blocks until run() has tried to register everything. The semaphore also orders the write
        // of registered before the read below, so that flag needs no mutex.
        ready.acquire();
        return registered;
    }

    QStringList bodies() const
    {
        QMutexLocker lock(&mutex);
        return received;
    }

    void record(const QString &body)
    {
        QMutexLocker lock(&mutex);
        received.append(body);
    }

    const QStringList capabilities;
    const bool hostRegistered;

protected:
    void run() override;

private:
    QSemaphore ready;
    bool registered = false;
    mutable QMutex mutex;
    QStringList received;
};

// Created inside run(), so its slots execute on the FakeDesktop thread. QtDBus matches incoming
// calls by slot name and parameter types, so changing a signature here makes the calls fail.
class Notifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit Notifications(FakeDesktop *desktop)
        : desktop(desktop)
    {
    }

public slots:
    QStringList GetCapabilities() { return desktop->capabilities; }

    uint Notify(const QString &, uint, const QString &, const QString &, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        desktop->record(body);
        return 1;
    }

    void CloseNotification(uint) {}

    // QtDBus sends the return value as the first output argument and the non-const references
    // after it, in order.
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake notifications");
    }

private:
    FakeDesktop *const desktop;
};

// Its host property selects the road a message takes: true for the D-Bus tray, false for Qt's own
// balloon.
class Watcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    explicit Watcher(bool hostRegistered)
        : hostRegistered(hostRegistered)
    {
    }

    bool isHostRegistered() const { return hostRegistered; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return registeredItems; }

public slots:
    void RegisterStatusNotifierItem(const QString &item) { registeredItems.append(item); }
    void RegisterStatusNotifierHost(const QString &) {}

private:
    const bool hostRegistered;
    QStringList registeredItems;
};

void FakeDesktop::run()
{
    // The object's address keeps the connection name distinct among live FakeDesktop instances.
    const QString name = QStringLiteral("fake-desktop-%1").arg(quintptr(this));
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        Notifications notifications(this);
        Watcher watcher(hostRegistered);
        const auto exported =
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties;
        // The chain stops at the first failure. Objects are registered before the service names,
        // so a client that sees a name finds its object already in place.
        registered =
            bus.isConnected()
            && bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                  exported)
            && bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher, exported)
            && bus.registerService(QStringLiteral("org.freedesktop.Notifications"))
            && bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        // Released on failure too, otherwise startAndWait() would block forever.
        ready.release();
        if (registered)
            exec();
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    }
    // The block above has closed, so the local connection handle is gone; a live handle would keep
    // the connection open.
    QDBusConnection::disconnectFromBus(name);
}

const QString BrokerText = QStringLiteral("<b>Bold</b> <a href=\"http://evil.example/\">click</a> "
                                          "<img src=\"http://evil.example/p.png\">");

} // namespace

class TestTrayNotification : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void bodyAsTheServerReadsIt_data();
    void bodyAsTheServerReadsIt();
    void balloonRoadTakesTheTextAsItIs();
};

void TestTrayNotification::init()
{
    // Qt Test calls init() before every data row, so each row's own capabilities apply.
    forgetNotificationServer();
}

void TestTrayNotification::bodyAsTheServerReadsIt_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("body");

    const QStringList markup{"actions", "body", "body-markup", "body-hyperlinks"};
    const QStringList plain{"actions", "body"};
    const QString longText = QString(100000, QLatin1Char('<'));
    QTest::newRow("markup read: escaped") << markup << BrokerText << BrokerText.toHtmlEscaped();
    QTest::newRow("markup not read: as it is") << plain << BrokerText << BrokerText;
    QTest::newRow("no capabilities: as it is") << QStringList() << BrokerText << BrokerText;
    // The cut comes before the escaping: 4096 '<' characters become 16384 as "&lt;", plus one
    // unescaped ellipsis, 16385 in all. Escaping first could split an entity.
    QTest::newRow("long text, markup read: cut and escaped")
        << markup << longText << (longText.left(4096) + QChar(0x2026)).toHtmlEscaped();
}

void TestTrayNotification::bodyAsTheServerReadsIt()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QString, text);
    QFETCH(QString, body);

    // Declared before the tray icon so that it is destroyed after it and can still answer calls
    // while the icon goes away.
    FakeDesktop desktop(capabilities, true);
    QVERIFY2(desktop.startAndWait(), "the fake desktop could not take its names on the bus");
    QSystemTrayIcon tray;
    QPixmap icon(16, 16);
    icon.fill(Qt::red);
    tray.setIcon(QIcon(icon));
    tray.show();
    QVERIFY(QSystemTrayIcon::supportsMessages());

    showPlainNotification(&tray, QStringLiteral("Selvarine Client"), text,
                          QSystemTrayIcon::Critical, 5000);
    // Notify arrives on the other thread, so this polls for up to ten seconds. It also guarantees
    // that first() below has an element.
    QTRY_COMPARE_WITH_TIMEOUT(desktop.bodies().size(), 1, 10000);
    QCOMPARE(desktop.bodies().first(), body);
}

// Without a StatusNotifier host Qt draws its own balloon, whose label shows plain text: the text
// goes to it as it is, whatever the notification server reads.
void TestTrayNotification::balloonRoadTakesTheTextAsItIs()
{
    // Markup is advertised although no host is registered, so unescaped text here shows that the
    // missing host decides.
    FakeDesktop desktop({"body", "body-markup"}, false);
    QVERIFY2(desktop.startAndWait(), "the fake desktop could not take its names on the bus");
    QCOMPARE(plainNotificationText(BrokerText), BrokerText);
}

int main(int argc, char **argv)
{
    // Lives until main returns, so the bus outlasts the whole test run.
    KeyringSession bus;
    if (!bus.start(false)) {
        std::fprintf(stderr, "FAIL!  : this test needs a private D-Bus session: %s\n",
                     qPrintable(bus.errorString()));
        return 1;
    }
    return slvnRunXvfbTest<TestTrayNotification>(argc, argv);
}

#include "tst_traynotification.moc"
