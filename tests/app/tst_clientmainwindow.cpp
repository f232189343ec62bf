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

QTEST_MAIN(TestClientMainWindow)
#include "tst_clientmainwindow.moc"
