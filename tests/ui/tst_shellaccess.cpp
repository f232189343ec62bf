/*
 * Checks how a shell is registered, withdrawn and forgotten. ShellAccess::getInstance() must give
 * an object in each of these states: the TestShell set last, or a default one whose mainWindow()
 * is null.
 */
#include "shellaccess.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

namespace {

// A shell whose main window the test decides.
class TestShell : public ShellAccess
{
public:
    QWidget *mainWindow() const override { return window; }

    QPointer<QWidget> window;
};

} // namespace

class TestShellAccess : public QObject
{
    Q_OBJECT

private slots:
    void withoutShell();
    void registeredShell();
    void destroyedShellIsForgotten();
};

void TestShellAccess::withoutShell()
{
    ShellAccess *shell = ShellAccess::getInstance();
    QVERIFY(shell);
    QVERIFY(!shell->mainWindow());
    QCOMPARE(ShellAccess::getInstance(), shell);
}

void TestShellAccess::registeredShell()
{
    // The default object, kept to see that setInstance(nullptr) brings back this same one.
    ShellAccess *none = ShellAccess::getInstance();
    TestShell shell;
    QMainWindow window;
    shell.window = &window;
    ShellAccess::setInstance(&shell);
    QCOMPARE(ShellAccess::getInstance(), &shell);
    QCOMPARE(ShellAccess::getInstance()->mainWindow(), &window);

    ShellAccess::setInstance(nullptr);
    QCOMPARE(ShellAccess::getInstance(), none);
    QVERIFY(!ShellAccess::getInstance()->mainWindow());
}

void TestShellAccess::destroyedShellIsForgotten()
{
    auto shell = std::make_unique<TestShell>();
    QMainWindow window;
    shell->window = &window;
    ShellAccess::setInstance(shell.get());
    // Destroyed while still registered, with no setInstance(nullptr) before it.
    shell.reset();
    // never a dangling shell: the answers are those of no shell again
    QVERIFY(ShellAccess::getInstance());
    QVERIFY(!ShellAccess::getInstance()->mainWindow());
}

QTEST_MAIN(TestShellAccess)
#include "tst_shellaccess.moc"
