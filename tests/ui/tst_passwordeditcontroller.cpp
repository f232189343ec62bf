/*
 * Checks the controller that adds a show/hide button to a password field: how it attaches to the
 * line edit, how presses switch between masked and plain text, and how the icon follows the theme.
 * Icons are compared as rendered images against the theme's own resource files. The controller is
 * a child of its line edit, so the tests create it with new and let the edit delete it.
 */
#include "passwordeditcontroller.h"
#include "styles.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// QIcon has no comparison, so icons are rendered at 16 by 16 and compared by pixels. QImages of
// different formats never count as equal, hence the common format.
QImage imageOf(const QIcon &icon)
{
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Builds the expected picture from the resource path: ("light", false) gives
// :/theme/light/pass_hide_black.svg. The file names are the same in both themes; only the folder
// changes.
QImage themeIcon(const QString &theme, bool shown)
{
    return imageOf(QIcon(QStringLiteral(":/theme/%1/%2")
                             .arg(theme, shown ? QStringLiteral("pass_show_black.svg")
                                               : QStringLiteral("pass_hide_black.svg"))));
}

QToolButton *eyeButton(QLineEdit *edit)
{
    return edit->findChild<QToolButton *>(QStringLiteral("showPassword"));
}

} // namespace

class TestPasswordEditController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void eyeButton();
    void pressHoldReleasePress();
    void themeChangeSwapsOnlyIcon_data();
    void themeChangeSwapsOnlyIcon();
    void themeIconsDiffer();
    void diesWithTheEdit();
};

void TestPasswordEditController::init()
{
    // The style object is shared by all tests, and diesWithTheEdit() leaves the dark theme behind.
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
}

void TestPasswordEditController::eyeButton()
{
    QLineEdit edit;
    auto *controller = new PasswordEditController(&edit);
    QCOMPARE(controller->parent(), &edit);
    QCOMPARE(edit.echoMode(), QLineEdit::Password);

    // the line edit's own button for the trailing action, not one the controller made
    QCOMPARE(edit.actions().size(), 1);
    QAction *action = edit.actions().first();
    QVERIFY(action->isCheckable());
    // The leading :: is needed: inside the class the plain name means the test slot, which hides
    // the helper function.
    QToolButton *button = ::eyeButton(&edit);
    QVERIFY(button);
    // The action is tied to the line edit as well as to the button that QLineEdit made for it; the
    // button is expected last.
    QCOMPARE(action->associatedWidgets().last(), button);
    QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(button->isCheckable());
    // While the text is masked the button shows the "hide" picture: the icon tells the present
    // state, not what a press would do.
    QCOMPARE(imageOf(button->icon()), themeIcon("light", false));
    QCOMPARE(imageOf(controller->getIconPassword()), themeIcon("light", false));
    QCOMPARE(imageOf(controller->getIconNormal()), themeIcon("light", true));
}

void TestPasswordEditController::pressHoldReleasePress()
{
    QLineEdit edit;
    edit.setText(QStringLiteral("secret"));
    // Owned by the line edit, so it goes when edit leaves scope.
    new PasswordEditController(&edit);
    QToolButton *button = ::eyeButton(&edit);
    QVERIFY(button);

    struct Step
    {
        const char *what;
        bool press;
        QLineEdit::EchoMode echo;
        bool shownIcon;
    };
    // The state changes on the press and a release never changes it. The button is checkable and
    // Qt toggles such a button on release, so the table checks after both halves that echo mode
    // and icon stay in step.
    const Step steps[] = {
        {"press and hold reveals", true, QLineEdit::Normal, true},
        {"release keeps it revealed", false, QLineEdit::Normal, true},
        {"the next press hides", true, QLineEdit::Password, false},
        {"release keeps it hidden", false, QLineEdit::Password, false},
        {"a second round reveals again", true, QLineEdit::Normal, true},
    };
    for (const Step &step : steps) {
        if (step.press)
            QTest::mousePress(button, Qt::LeftButton);
        else
            QTest::mouseRelease(button, Qt::LeftButton);
        // The step's description is the failure message, as a line number would not tell which
        // turn of the loop failed.
        QVERIFY2(edit.echoMode() == step.echo, step.what);
        QVERIFY2(imageOf(button->icon()) == themeIcon("light", step.shownIcon), step.what);
    }
    // Revealing and hiding change only how the text is displayed.
    QCOMPARE(edit.text(), QStringLiteral("secret"));
}

void TestPasswordEditController::themeChangeSwapsOnlyIcon_data()
{
    QTest::addColumn<bool>("revealed");
    QTest::newRow("revealed") << true;
    QTest::newRow("hidden") << false;
}

void TestPasswordEditController::themeChangeSwapsOnlyIcon()
{
    QFETCH(bool, revealed);

    QLineEdit edit;
    new PasswordEditController(&edit);
    QToolButton *button = ::eyeButton(&edit);
    if (revealed)
        QTest::mouseClick(button, Qt::LeftButton);
    const QLineEdit::EchoMode echo = revealed ? QLineEdit::Normal : QLineEdit::Password;
    // Confirms the starting state, so that the checks after the theme switch really show that it
    // was kept.
    QCOMPARE(edit.echoMode(), echo);

    Styles::getInstance()->setCurrentStyle(QStringLiteral("dark"), true);
    QCOMPARE(edit.echoMode(), echo);
    // The checked state must survive too: with revealed = true the button stays checked while its
    // picture changes to the dark version.
    QCOMPARE(button->isChecked(), revealed);
    QCOMPARE(imageOf(button->icon()), themeIcon("dark", revealed));

    // Back again, so that both directions of the switch are covered.
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
    QCOMPARE(edit.echoMode(), echo);
    QCOMPARE(imageOf(button->icon()), themeIcon("light", revealed));
}

void TestPasswordEditController::themeIconsDiffer()
{
    // otherwise the theme test above would prove nothing
    QVERIFY(!themeIcon("light", true).isNull());
    QVERIFY(themeIcon("light", true) != themeIcon("dark", true));
    QVERIFY(themeIcon("light", false) != themeIcon("dark", false));
    QVERIFY(themeIcon("light", true) != themeIcon("light", false));
}

void TestPasswordEditController::diesWithTheEdit()
{
    // On the heap, unlike in the other tests, so that the edit can be destroyed while the test
    // still watches the controller.
    auto *edit = new QLineEdit;
    QPointer<PasswordEditController> controller = new PasswordEditController(edit);
    delete edit;
    QVERIFY(controller.isNull());
    // a theme change after the field is gone reaches nothing
    Styles::getInstance()->setCurrentStyle(QStringLiteral("dark"), true);
}

QTEST_MAIN(TestPasswordEditController)
#include "tst_passwordeditcontroller.moc"
