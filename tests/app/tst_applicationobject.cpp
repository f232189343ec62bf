/*
 * Calls the application object and compares what it does with the process log, the settings file,
 * a counting peer and the list of top-level widgets. The set-up for the whole run fixes the
 * application's names and installs the peer factory, which the later tests rely on. After each
 * test the peer is dropped and leftover dialogs are closed, so that counts of dialogs start from
 * none. Both dialog tests run through one template that takes the slot to call and the way to put
 * the dialog away.
 */
#include "application.h"

#include "applicationpeer.h"
#include "clientaboutdialog.h"
#include "clientmainwindow.h"
#include "clientsettingsdialog.h"
#include "logcapture.h"
#include "processlog.h"
#include "settings.h"
#include "settingsfile.h"
#include "xvfbserver.h"

#include <QPointer>
#include <QtTest>

#include <memory>

// The application object's own parts on a private X server: the log-level mask and the log
// file path it shares with the libraries below it, the single-instance operations and the
// messages of other instances, and the one About and one Settings dialog.

namespace {

// Counts the peers made and the questions put to them.
class CountingPeer : public ApplicationPeer
{
public:
    CountingPeer(const QString &id, QObject *parent)
        : ApplicationPeer(id, parent)
    {
        ++made;
        last = this;
    }
    // Answers that no other instance is running, and counts the question so that a test can tell
    // whether initPeer() asked it by itself.
    bool isClient() override
    {
        ++asked;
        return false;
    }
    static int made;
    static int asked;
    // The tests do not own the peer; the pointer turns null when the application deletes it.
    static QPointer<CountingPeer> last;
};

int CountingPeer::made = 0;
int CountingPeer::asked = 0;
QPointer<CountingPeer> CountingPeer::last;

// Finds hidden and minimised dialogs too, so the size of the list tells how many exist, not how
// many can be seen.
template <class DialogClass> QList<DialogClass *> openDialogs()
{
    QList<DialogClass *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<DialogClass *>(widget))
            found << dialog;
    }
    return found;
}

} // namespace

class TestApplicationObject : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void logLevelIsTheProcessMask();
    void logFileLiesBesideTheSettingsFile();
    void peerOperations();
    void messagesFromAnotherInstance_data();
    void messagesFromAnotherInstance();
    void oneAboutDialog();
    void oneSettingsDialog();

private:
    // `slot` opens the dialog or brings it back, `hide` is how the test puts it away in between.
    template <class DialogClass>
    void oneDialog(void (Application::*slot)(), void (QWidget::*hide)());
};

void TestApplicationObject::initTestCase()
{
    QVERIFY(Application::getInstance());
    // The log file's name is expected to follow the application name, so the names are set before
    // any test asks for a path.
    QCoreApplication::setApplicationName(QStringLiteral("Selvarine Client"));
    QCoreApplication::setOrganizationName(QStringLiteral("VELQA"));
    Application::setPeerFactory(
        [](const QString &id, QObject *parent) { return new CountingPeer(id, parent); });
}

void TestApplicationObject::cleanup()
{
    // The result is ignored, since many tests leave no peer behind.
    Application::getInstance()->deinitPeer();
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<Dialog *>(widget))
            widget->close();
    }
    // Deferred deletions would otherwise wait for an event loop; running them now keeps an old
    // dialog or peer out of the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestApplicationObject::logLevelIsTheProcessMask()
{
    QCOMPARE(Application::getLogLevel(), 2071);
    // The second mask adds the bit 1024, which 2071 lacks; 16 is contained in both.
    for (int mask : {2071, 2071 | 1024}) {
        Application::setLogLevel(mask);
        QCOMPARE(ProcessLog::getLogLevel(), mask);
        for (int tested : {1024, 0, 16, 16 | 1024}) {
            QCOMPARE(Application::testLogLevel(tested), ProcessLog::testLogLevel(tested));
            // All the tested bits must be set, not just one: 16 | 1024 is 1040, and 2071 & 1040 is
            // 16, so the test fails under 2071 but holds under 2071 | 1024.
            QCOMPARE(Application::testLogLevel(tested), (mask & tested) == tested);
        }
    }
    QVERIFY(Application::testLogLevel(0));
    // Set through the other class this time, to show that both share one value; it also restores
    // the level the test began with.
    ProcessLog::setLogLevel(2071);
    QCOMPARE(Application::getLogLevel(), 2071);
    QVERIFY(!Application::testLogLevel(1024));
}

void TestApplicationObject::logFileLiesBesideTheSettingsFile()
{
    // the settings file under a temporary XDG_CONFIG_HOME, with the client's names
    SettingsFile settings;
    QVERIFY(settings.isValid());
    const QString path = Application::getLogFilePath();
    QCOMPARE(path, ProcessLog::getLogFilePath());
    const QFileInfo settingsFile(Settings::getInstance()->getFileName());
    QCOMPARE(settingsFile.absoluteFilePath(), settings.path());
    // For a settings file "/x/c.conf" the expected path is "/x/logs/Selvarine Client.log".
    QCOMPARE(path, QDir::toNativeSeparators(settingsFile.absolutePath()
                                            + QStringLiteral("/logs/Selvarine Client.log")));
}

void TestApplicationObject::peerOperations()
{
    Application *application = Application::getInstance();
    // The counters are static and outlive a test, so they are reset before anything is counted.
    CountingPeer::made = CountingPeer::asked = 0;
    QVERIFY(!application->isPeerInited());
    QVERIFY(!application->isRunning());
    // Without a peer each operation answers false and must not create one on the way, which the
    // count of 0 below confirms.
    QVERIFY(!application->sendMessage(QStringLiteral("activate"), 5000));
    QVERIFY(!application->deinitPeer());
    QCOMPARE(CountingPeer::made, 0);

    QVERIFY(application->initPeer());
    // asked once at once: the real peer takes the instance lock then
    QCOMPARE(CountingPeer::asked, 1);
    QVERIFY(application->isPeerInited());
    // A second call is refused and keeps the first peer, so the number made stays at 1.
    QVERIFY(!application->initPeer());
    QCOMPARE(CountingPeer::made, 1);
    QCOMPARE(CountingPeer::last->parent(), application);

    QPointer<CountingPeer> peer = CountingPeer::last;
    QVERIFY(application->deinitPeer());
    QVERIFY(!application->isPeerInited());
    QVERIFY(!application->deinitPeer());
    // no longer heard, and gone once the loop runs
    QVERIFY(!application->isRunning());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(peer.isNull());
}

// Each row holds the message, whether a main window exists, the exact log lines expected without
// their prefix, and whether the window ends up visible.
void TestApplicationObject::messagesFromAnotherInstance_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("withWindow");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("shown");

    const QString received = QStringLiteral("[INFO] Message from another instance received: %1");
    QTest::newRow("activate") << "activate" << true
                              << QStringList{received.arg("activate"), "[DEBUG] Show Main Window"}
                              << true;
    QTest::newRow("activate without a window")
        << "activate" << false << QStringList{received.arg("activate"), "[DEBUG] No Main Window"}
        << false;
    QTest::newRow("capitals are another message")
        << "ACTIVATE" << true << QStringList{received.arg("ACTIVATE"), "[INFO] Unknown message"}
        << false;
    QTest::newRow("text in UTF-8")
        << "Ёлка" << false << QStringList{received.arg("Ёлка"), "[INFO] Unknown message"} << false;
}

void TestApplicationObject::messagesFromAnotherInstance()
{
    QFETCH(QString, message);
    QFETCH(bool, withWindow);
    QFETCH(QStringList, lines);
    QFETCH(bool, shown);

    // Begins before the window and the peer are made, so an unexpected line from either would fail
    // the comparison as well.
    LogCapture log;
    QVERIFY(log.isValid());
    std::unique_ptr<ClientMainWindow> window;
    if (withWindow)
        window = std::make_unique<ClientMainWindow>();
    QVERIFY(Application::getInstance()->initPeer());
    // Stands in for a message that has arrived. The log is read right afterwards, so the handling
    // has to be finished when this returns.
    emit CountingPeer::last->messageReceived(message);

    QStringList written;
    // Strips the first bracket and the process number but keeps the level: "[x] [PID:42] [INFO]
    // Unknown message" becomes "[INFO] Unknown message".
    static const QRegularExpression prefix(QStringLiteral("^\\[[^\\]]*\\] \\[PID:\\d+\\] "));
    for (const QByteArray &line : log.contents().split('\n')) {
        // The split leaves an empty piece after the last line break, which is no log line.
        if (!line.isEmpty())
            written << QString::fromUtf8(line).remove(prefix);
    }
    QCOMPARE(written, lines);
    if (window) {
        QCOMPARE(window->isVisible(), shown);
        if (shown)
            QTRY_COMPARE(QApplication::activeWindow(), window.get());
    }
}

template <class DialogClass>
void TestApplicationObject::oneDialog(void (Application::*slot)(), void (QWidget::*hide)())
{
    Application *application = Application::getInstance();
    (application->*slot)();
    QCOMPARE(openDialogs<DialogClass>().size(), 1);
    // Guarded, so that the deletion after close() can be seen further down.
    QPointer<DialogClass> dialog = openDialogs<DialogClass>().value(0);
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->parentWidget());
    QVERIFY(QTest::qWaitForWindowExposed(dialog.data()));

    // put away, then asked for again: the same one, back in front
    (dialog->*hide)();
    // Another window takes the activation first; only then does an active dialog prove that the
    // second call brought it to the front.
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &other);
    (application->*slot)();
    QCOMPARE(openDialogs<DialogClass>().size(), 1);
    QCOMPARE(openDialogs<DialogClass>().value(0), dialog.data());
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->isMinimized());
    // The window system reports activation later, so this waits for it instead of comparing at
    // once.
    QTRY_COMPARE(QApplication::activeWindow(), dialog.data());

    // closed, it goes; the next call makes a new one
    dialog->close();
    // Closing only schedules the deletion; it is carried out here so that the next call cannot
    // find the old dialog.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(dialog.isNull());
    (application->*slot)();
    QCOMPARE(openDialogs<DialogClass>().size(), 1);
    QVERIFY(openDialogs<DialogClass>().value(0)->isVisible());
}

void TestApplicationObject::oneAboutDialog()
{
    oneDialog<ClientAboutDialog>(&Application::showDailogAbout, &QWidget::hide);
    // Reads the title of the dialog that oneDialog() left open at its end; cleanup() closes it.
    QCOMPARE(openDialogs<ClientAboutDialog>().value(0)->windowTitle(),
             QStringLiteral("About Selvarine Client"));
}

void TestApplicationObject::oneSettingsDialog()
{
    // the settings dialog comes back from the task bar too
    oneDialog<ClientSettingsDialog>(&Application::showDailogSettings, &QWidget::showMinimized);
    QCOMPARE(openDialogs<ClientSettingsDialog>().value(0)->windowTitle(),
             QStringLiteral("Settings"));
}

int main(int argc, char **argv)
{
    // The second type is the application class to create, as the tests need
    // Application::getInstance() to return one.
    return slvnRunXvfbTest<TestApplicationObject, Application>(argc, argv);
}

#include "tst_applicationobject.moc"
