/*
 * Runs the connect task for a workplace that has just left the server's list and checks the
 * message box it raises: text, title, parent window, a screenshot, and closing through Ok. Each
 * data row plays the whole scene again with its own theme and language. Language, style and shell
 * access are reached through static accessors, so the test sets them before it builds the window,
 * and puts the language and the shell back at the end.
 */
#include "appshellaccess.h"
#include "clientmainwindow.h"
#include "connectfixture.h"
#include "dialog.h"
#include "dialogdriver.h"
#include "localization.h"
#include "screenshot.h"
#include "server.h"
#include "shellaccess.h"
#include "style.h"
#include "styles.h"
#include "taskworkplacesconnect.h"
#include "workplace.h"
#include "workplacedata.h"
#include "xvfbserver.h"

#include <QDialogButtonBox>
#include <QtTest>

// The box of a workplace that has gone, as the user sees it: over the client's own main window,
// in both themes and in both languages, kept as screenshots for review.

class TestWorkplacesConnectBox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void boxOverTheMainWindow_data();
    void boxOverTheMainWindow();
};

void TestWorkplacesConnectBox::initTestCase()
{
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
}

void TestWorkplacesConnectBox::boxOverTheMainWindow_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    QTest::newRow("light") << "light"
                           << "en"
                           << "Unable to launch resource. It is not available.";
    QTest::newRow("dark") << "dark"
                          << "en"
                          << "Unable to launch resource. It is not available.";
    QTest::newRow("light, Russian") << "light"
                                    << "ru"
                                    << "Не удалось запустить ресурс. Он недоступен.";
}

void TestWorkplacesConnectBox::boxOverTheMainWindow()
{
    QFETCH(QString, theme);
    QFETCH(QString, language);
    QFETCH(QString, text);

    ConnectFixture fixture;
    QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
    AppShellAccess shell;
    ShellAccess::setInstance(&shell);
    QVERIFY(Localization::getInstance()->load(language));
    Styles::getInstance()->setCurrentStyle(theme, true);
    // Reading the id back makes sure the picture is taken in the theme the row names.
    QCOMPARE(Styles::getInstance()->getCurrentStyle()->getId(), theme);
    ClientMainWindow window;
    window.resize(900, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    WorkplaceData desk;
    desk.id = QStringLiteral("wp-2");
    desk.name = QStringLiteral("Desk 2");
    fixture.server->setWorkplaces({desk});
    TaskWorkplacesConnect::Params params;
    // The lookup by id works only while the server lists the workplace, so the parameters are
    // filled before the list is emptied.
    params.workplaces = {fixture.server->getWorkplaceById(desk.id)};
    // The test never deletes the task; the QPointer turns null once the task is gone, which is the
    // last thing waited for.
    QPointer<TaskWorkplacesConnect> task = new TaskWorkplacesConnect(params);
    // gone from the list before its turn
    fixture.server->setWorkplaces({});
    task->execute();

    DialogDriver box = DialogDriver::waitForMessageBox();
    QVERIFY(box.isValid());
    QCOMPARE(box.text(), text);
    QCOMPARE(box.title(), QStringLiteral("Desk 2"));
    QCOMPARE(box.dialog()->parentWidget(), &window);
    QString error;
    const QImage image =
        Screenshot::take(box.dialog(), "workplacesconnect-noresource-" + language, theme, &error);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QVERIFY(box.click(QDialogButtonBox::Ok));
    QVERIFY(box.waitForDeleted());
    QTRY_VERIFY(!task);

    QVERIFY(Localization::getInstance()->load("en"));
    // Locals die in reverse order, so the window goes while the fixture and its shell still exist.
    ShellAccess::setInstance(&fixture.shell);
}

SLVN_XVFB_TEST_MAIN(TestWorkplacesConnectBox)
#include "tst_workplacesconnectbox.moc"
