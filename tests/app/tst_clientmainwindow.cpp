#include "application.h"
#include "appshellaccess.h"
#include "clientmainwindow.h"
#include "shellaccess.h"

#include <QtTest>

#include <memory>

class TestClientMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void instanceFollowsTheWindow();
    void shellHandsOverTheMainWindow();
    void withAnotherApplicationObjectNothingBreaks();
};

void TestClientMainWindow::instanceFollowsTheWindow()
{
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
    QVERIFY(!shell.mainWindow());

    auto window = std::make_unique<ClientMainWindow>();
    QCOMPARE(ShellAccess::getInstance()->mainWindow(), window.get());
    window.reset();
    QVERIFY(!ShellAccess::getInstance()->mainWindow());
    ShellAccess::setInstance(nullptr);
}

// This process's application object is a plain QApplication, not the client's.
void TestClientMainWindow::withAnotherApplicationObjectNothingBreaks()
{
    QVERIFY(QCoreApplication::instance());
    QVERIFY(!Application::getInstance());
    AppShellAccess shell;
    QVERIFY(!shell.initPeer());
    QVERIFY(!shell.isRunning());
    QVERIFY(!shell.systemTrayIcon());
    QCOMPARE(shell.quitState(), 0);
}

QTEST_MAIN(TestClientMainWindow)
#include "tst_clientmainwindow.moc"
