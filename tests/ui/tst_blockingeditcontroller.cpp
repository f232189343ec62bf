/*
 * Tests a controller that turns a read-only line edit into a field edited on its own, while an
 * overlay covers the rest of the window and the other widgets lose their focus policy. A test
 * opens an EditDialog, which logs the controller's signals and the keys that reach the dialog,
 * drives it by a script of clicks and keys or by direct calls, and then compares the logs and the
 * state of the widgets. Style and language belong to the whole process, so init() sets both again
 * before a test runs. Keys are sent to the window and land on the focus widget, so the dialog must
 * be active before a script starts.
 */
#include "blockingeditcontroller.h"
#include "dialog.h"
#include "localization.h"
#include "screenshot.h"
#include "style.h"
#include "styles.h"
#include "xvfbserver.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// The address field's start text, and what a cancel has to bring back. It has no blank, so it
// passes the validation; the expected logs are built from it.
const QString original = QStringLiteral("broker.example");

// A small dialog with a default OK button, two plain fields and an address field under the
// controller. The validation refuses any text with a blank in it.
class EditDialog : public Dialog
{
public:
    EditDialog()
    {
        // cleanup() finds the dialog by this name. As closing does not delete it, a dialog with
        // another name would live on into the next test.
        setObjectName(QStringLiteral("EditDialog"));
        // kept after closing, so that a test reads what happened; the cleanup deletes it
        setAttribute(Qt::WA_DeleteOnClose, false);
        setWindowTitleTr(TranslatableText::noTr(QStringLiteral("Server")));
        auto *grid = new QGridLayout(this);
        grid->setSpacing(12);
        grid->setContentsMargins(12, 12, 12, 12);
        first = new QLineEdit(QStringLiteral("first"), this);
        first->setObjectName(QStringLiteral("first"));
        address = new QLineEdit(original, this);
        address->setObjectName(QStringLiteral("address"));
        second = new QLineEdit(QStringLiteral("second"), this);
        second->setObjectName(QStringLiteral("second"));
        buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        // Return outside an edit relies on this default button: it accepts the dialog with result
        // 1.
        buttons->button(QDialogButtonBox::Ok)->setDefault(true);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        grid->addWidget(new QLabel(QStringLiteral("Name"), this), 0, 0);
        grid->addWidget(first, 0, 1);
        grid->addWidget(new QLabel(QStringLiteral("Address"), this), 1, 0);
        grid->addWidget(address, 1, 1);
        grid->addWidget(new QLabel(QStringLiteral("Comment"), this), 2, 0);
        grid->addWidget(second, 2, 1);
        grid->addWidget(buttons, 3, 0, 1, 2);
        updateStyle();
        setupFixedSize();

        // The controller becomes a child of the field, not of the dialog, so it dies with the
        // field. The plain pointer kept here dangles after that.
        controller = new BlockingEditController(address);
        // The slot answers through its reference arguments, so it has to run before the emit
        // returns, hence the direct connection. It writes to them only to refuse: "a b" sets ok to
        // false and the tool tip to "No blanks", while "ab" leaves both as they came in.
        connect(
            controller, &BlockingEditController::validate, this,
            [this](const QString &text, bool &ok, TranslatableText &toolTip) {
                // Logged before the check, so refused texts show up in the log too.
                log << QStringLiteral("validate:") + text;
                if (text.contains(QLatin1Char(' '))) {
                    ok = false;
                    toolTip = TranslatableText::noTr(QStringLiteral("No blanks"));
                }
            },
            Qt::DirectConnection);
        connect(controller, &BlockingEditController::editStarting, this,
                [this] { log << QStringLiteral("starting"); });
        connect(controller, &BlockingEditController::editFinished, this,
                [this](const QString &newText, const QString &originalText) {
                    // The two-argument arg() fills both places in one pass, so a "%1" inside the
                    // typed text is not replaced again. Typing x gives
                    // "finished:broker.examplex|broker.example".
                    log << QStringLiteral("finished:%1|%2").arg(newText, originalText);
                    // the state has changed before the signal
                    stateAtSignal = controller->isEditMode();
                });
        // The field's text is read inside the slot to show that the old text is back before the
        // signal goes out, not just after it.
        connect(controller, &BlockingEditController::editCancelled, this, [this] {
            log << QStringLiteral("cancelled");
            stateAtSignal = controller->isEditMode();
            textAtSignal = address->text();
        });
    }

    // Looks among the field's children, so it must not be called once the field is deleted.
    // Returns null if there is no such button.
    QToolButton *button(const char *name) const
    {
        return address->findChild<QToolButton *>(QLatin1String(name));
    }
    // Null means that no edit is running. If there were two overlays this would return just one of
    // them, which is why the theme test counts them as well.
    QWidget *overlay() const { return findChild<QWidget *>(QStringLiteral("overlay")); }

    QLineEdit *first = nullptr;
    QLineEdit *address = nullptr;
    QLineEdit *second = nullptr;
    QDialogButtonBox *buttons = nullptr;
    BlockingEditController *controller = nullptr;
    // Signals in the order they came; tests clear it to look at a single step.
    QStringList log;
    // Keys that neither the field nor the controller kept for itself. An empty list after Return
    // or Escape proves that the dialog never saw the key.
    QStringList keys;
    // Starts as true, so a test that expects false also fails when no finishing or cancelling
    // signal came at all.
    bool stateAtSignal = true;
    QString textAtSignal;

protected:
    // Records the key before the base class handles it, since that may close the dialog. A key
    // press gets here from the focus widget when nothing on the way accepts it.
    void keyPressEvent(QKeyEvent *event) override
    {
        const int key = event->key();
        // Pressing Shift is a key event of its own, so without this filter Shift+Return would
        // leave two entries. The keypad flag is masked out to keep "Num+" from the recorded name.
        if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt
            && key != Qt::Key_Meta)
            keys << QKeySequence(int(event->modifiers() & ~Qt::KeypadModifier) | event->key())
                        .toString();
        Dialog::keyPressEvent(event);
    }
};

// Keys through the window system, as typed; the press may close the dialog, and then the
// release has no window to go to.
void pressKey(QPointer<EditDialog> dialog, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    // Fetched before the press, because the dialog may be gone after it. The window exists once
    // the dialog has been shown, so openDialog() has to come first.
    QWindow *window = dialog->windowHandle();
    QTest::keyPress(window, key, modifiers);
    QCoreApplication::processEvents();
    // The QPointer turns null if the press deleted the dialog; in that case the window pointer is
    // stale as well and must not be used.
    if (dialog && dialog->isVisible())
        QTest::keyRelease(window, key, modifiers);
}

// Runs a script of user actions: "edit", "ok" and "cancel" click the field's buttons, "type:"
// types the rest, and key names press that key.
bool run(QPointer<EditDialog> dialog, const QStringList &actions, QString *error)
{
    for (const QString &action : actions) {
        // Checked before each action, so an action that closes the dialog has to be the last one.
        // The script "edit", "Escape", "Escape" passes, but a fourth action would fail here.
        if (!dialog || !dialog->isVisible()) {
            *error = QStringLiteral("the dialog is gone before \"%1\"").arg(action);
            return false;
        }
        if (action == QLatin1String("edit") || action == QLatin1String("ok")
            || action == QLatin1String("cancel")) {
            const char *name = action == QLatin1String("edit") ? "bEdit"
                               : action == QLatin1String("ok") ? "bOk"
                                                               : "bCancel";
            QToolButton *button = dialog->button(name);
            // Visibility counts, not mere existence: the three buttons exist all the time, and
            // "ok" without an "edit" before it has to fail as a script error.
            if (!button || !button->isVisible()) {
                *error = QStringLiteral("no visible %1 button").arg(QLatin1String(name));
                return false;
            }
            QTest::mouseClick(button, Qt::LeftButton);
        } else if (action.startsWith(QLatin1String("type:"))) {
            // mid(5) drops "type:" and keeps blanks, so "type: " types one blank. Characters
            // outside Latin-1 become 0 in toLatin1(), so a script can't type them. Each key
            // changes the text and so adds its own "validate:" entry.
            for (QChar c : action.mid(5))
                QTest::keyClick(dialog->windowHandle(), c.toLatin1());
        } else if (action == QLatin1String("Escape")) {
            pressKey(dialog, Qt::Key_Escape, Qt::NoModifier);
        } else if (action == QLatin1String("Return")) {
            pressKey(dialog, Qt::Key_Return, Qt::NoModifier);
        } else if (action == QLatin1String("Shift+Return")) {
            pressKey(dialog, Qt::Key_Return, Qt::ShiftModifier);
        } else if (action == QLatin1String("Ctrl+Return")) {
            pressKey(dialog, Qt::Key_Return, Qt::ControlModifier);
        } else if (action == QLatin1String("KeypadEnter")) {
            // The keypad key has its own key code, Enter instead of Return, so it needs a test
            // apart from Return.
            pressKey(dialog, Qt::Key_Enter, Qt::KeypadModifier);
        } else if (action == QLatin1String("Tab")) {
            pressKey(dialog, Qt::Key_Tab, Qt::NoModifier);
        } else if (action == QLatin1String("Backspace")) {
            pressKey(dialog, Qt::Key_Backspace, Qt::NoModifier);
        } else {
            *error = QStringLiteral("unknown action ") + action;
            return false;
        }
        // Lets events posted by this action take effect before the next one checks whether the
        // dialog is still there.
        QCoreApplication::processEvents();
    }
    return true;
}

// Screen coordinates, as QApplication::widgetAt() expects them.
QPoint globalCentre(QWidget *widget)
{
    return widget->mapToGlobal(widget->rect().center());
}

} // namespace

// Qt Test calls a "_data" slot ahead of the test it feeds, and init() and cleanup() around each
// data row, so every row starts with a fresh dialog, the light style and English.
class TestBlockingEditController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void construction();
    void actions_data();
    void actions();
    void editModeLocksTheWindow();
    void overlayTakesClicksOutsideTheField();
    void validationDrivesOk();
    void takenAwayDuringEdit_data();
    void takenAwayDuringEdit();
    void widgetDeletedDuringEdit();
    void fieldDeletedDuringEdit();
    void themeChangeDuringEdit();
    void editToolTipFollowsLanguage();
    void screenshots_data();
    void screenshots();

private:
    // Returns null if the window did not become active in time, so callers check the result before
    // they use it.
    QPointer<EditDialog> openDialog();
};

void TestBlockingEditController::initTestCase()
{
    // Focus, activation and hit tests depend on the platform plugin. A failure in initTestCase()
    // keeps all the tests from running.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
    QString error;
    QVERIFY2(Screenshot::registerClientFonts(&error), qPrintable(error));
}

void TestBlockingEditController::init()
{
    // editToolTipFollowsLanguage() leaves Russian loaded and the theme tests may leave the dark
    // style, so both are set again here.
    QVERIFY(Localization::getInstance()->load("en"));
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
}

void TestBlockingEditController::cleanup()
{
    // Also catches the dialog of a test that failed, as a failed check returns from the test at
    // once. The list is a copy, so deleting a widget does not disturb the loop.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("EditDialog"))
            delete widget;
    }
}

QPointer<EditDialog> TestBlockingEditController::openDialog()
{
    // The dialog has no parent. Unless the test deletes it, cleanup() does, also when the
    // activation below fails and null is returned.
    QPointer<EditDialog> dialog = new EditDialog;
    dialog->move(100, 100);
    dialog->show();
    dialog->activateWindow();
    if (!QTest::qWaitForWindowActive(dialog.data()))
        return nullptr;
    // Puts the focus on a plain field, so that a test sees the edit itself move it to the address.
    dialog->first->setFocus();
    return dialog;
}

void TestBlockingEditController::construction()
{
    QPointer<EditDialog> dialog = openDialog();
    QVERIFY(dialog);
    BlockingEditController *controller = dialog->controller;
    QCOMPARE(controller->parent(), dialog->address);
    QVERIFY(!controller->isEditMode());
    QVERIFY(controller->isEditable());
    QVERIFY(controller->isVisible());
    QVERIFY(dialog->address->isReadOnly());
    QCOMPARE(dialog->address->focusPolicy(), Qt::NoFocus);
    QCOMPARE(dialog->address->property("NoHover").toBool(), true);
    const char *names[] = {"bEdit", "bCancel", "bOk"};
    for (const char *name : names) {
        QToolButton *button = dialog->button(name);
        QVERIFY2(button, name);
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        // qstrcmp() gives 0 for equal names, so this expects bEdit to be visible and the other two
        // to be hidden.
        QCOMPARE(button->isVisible(), qstrcmp(name, "bEdit") == 0);
        QVERIFY(!button->icon().isNull());
    }
    QVERIFY(!dialog->overlay());
    // outside an edit a change of the text is not validated
    dialog->address->setText(QStringLiteral("other.example"));
    QVERIFY(dialog->log.isEmpty());

    // Deletes the dialog while no edit runs; cleanup() then finds nothing left to do.
    delete dialog;
    QVERIFY(dialog.isNull());
}

void TestBlockingEditController::actions_data()
{
    // In rows with a result of 0 or 1, "text" and "editMode" are not compared, because actions()
    // returns before it reaches them.
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("expectedLog");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("editMode");
    // -1: still open, else the dialog's result
    QTest::addColumn<int>("result");
    // the keys that reached the dialog's own key handling
    QTest::addColumn<QStringList>("dialogKeys");

    // An edit logs "starting" and then validates the unchanged text, so a row that edits begins
    // with start and check.
    const QString start = QStringLiteral("starting");
    const QString check = QStringLiteral("validate:") + original;
    const QString checkX = check + QLatin1Char('x');
    // Both %1 are replaced by the original, which gives "finished:broker.examplex|broker.example".
    const QString finishedX = QStringLiteral("finished:%1x|%1").arg(original);
    const QString cancelled = QStringLiteral("cancelled");

    // Result 0 is QDialog::Rejected, and 1 in the next row is QDialog::Accepted. QKeySequence
    // writes Escape as "Esc".
    QTest::newRow("Escape outside an edit closes the dialog")
        << QStringList{"Escape"} << QStringList{} << original << false << 0 << QStringList{"Esc"};
    QTest::newRow("Return outside an edit presses OK")
        << QStringList{"Return"} << QStringList{} << original << false << 1
        << QStringList{"Return"};
    // No "validate:" follows checkX although the cancel changes the text back, and no key reaches
    // the dialog, which would close on it.
    QTest::newRow("Escape cancels")
        << QStringList{"edit", "type:x", "Escape"} << QStringList{start, check, checkX, cancelled}
        << original << false << -1 << QStringList{};
    QTest::newRow("Return finishes")
        << QStringList{"edit", "type:x", "Return"} << QStringList{start, check, checkX, finishedX}
        << original + "x" << false << -1 << QStringList{};
    // The Return has to be swallowed, not just ignored: if it got through to the dialog, the
    // default OK button would close it in the middle of the edit.
    QTest::newRow("Return with a refused text does nothing")
        << QStringList{"edit", "type: ", "Return"}
        << QStringList{start, check, check + QLatin1Char(' ')} << original + " " << true << -1
        << QStringList{};
    // Backspace brings the original back, and this is validated like any other change. The finish
    // is signalled even though the old and new texts are equal.
    QTest::newRow("Return after the text is accepted again")
        << QStringList{"edit", "type: ", "Backspace", "Return"}
        << QStringList{start, check, check + QLatin1Char(' '), check,
                       QStringLiteral("finished:%1|%1").arg(original)}
        << original << false << -1 << QStringList{};
    QTest::newRow("keypad Enter finishes") << QStringList{"edit", "type:x", "KeypadEnter"}
                                           << QStringList{start, check, checkX, finishedX}
                                           << original + "x" << false << -1 << QStringList{};
    // The key gets through to the dialog, which still stays open, because QDialog presses the
    // default button on Return only without modifiers.
    QTest::newRow("Shift+Return is not filtered")
        << QStringList{"edit", "Shift+Return"} << QStringList{start, check} << original << true
        << -1 << QStringList{"Shift+Return"};
    QTest::newRow("Ctrl+Return is not filtered")
        << QStringList{"edit", "Ctrl+Return"} << QStringList{start, check} << original << true << -1
        << QStringList{"Ctrl+Return"};
    QTest::newRow("OK button finishes")
        << QStringList{"edit", "type:x", "ok"} << QStringList{start, check, checkX, finishedX}
        << original + "x" << false << -1 << QStringList{};
    QTest::newRow("Cancel button cancels")
        << QStringList{"edit", "type:x", "cancel"} << QStringList{start, check, checkX, cancelled}
        << original << false << -1 << QStringList{};
    // One "Esc" for two presses: the first is used up by the cancel, the second reaches the dialog
    // and closes it.
    QTest::newRow("Escape after a cancel closes the dialog")
        << QStringList{"edit", "Escape", "Escape"} << QStringList{start, check, cancelled}
        << original << false << 0 << QStringList{"Esc"};
    QTest::newRow("Return after a finish presses OK")
        << QStringList{"edit", "Return", "Return"}
        << QStringList{start, check, QStringLiteral("finished:%1|%1").arg(original)} << original
        << false << 1 << QStringList{"Return"};
    QTest::newRow("Escape with a refused text cancels")
        << QStringList{"edit", "type: ", "Escape"}
        << QStringList{start, check, check + QLatin1Char(' '), cancelled} << original << false << -1
        << QStringList{};
    // with no other widget to go to, the field passes Tab on, and the dialog does nothing
    QTest::newRow("Tab cannot leave the field")
        << QStringList{"edit", "Tab", "Tab", "type:x", "Return"}
        << QStringList{start, check, checkX, finishedX} << original + "x" << false << -1
        << QStringList{"Tab", "Tab"};
}

void TestBlockingEditController::actions()
{
    QFETCH(QStringList, actions);
    QFETCH(QStringList, expectedLog);
    QFETCH(QString, text);
    QFETCH(bool, editMode);
    QFETCH(int, result);
    QFETCH(QStringList, dialogKeys);

    QPointer<EditDialog> dialog = openDialog();
    QVERIFY(dialog);
    // Set up before the script runs, since the script itself may close the dialog.
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    QString error;
    QVERIFY2(run(dialog, actions, &error), qPrintable(error));

    // Waits for the signal if the dialog should close. For a result of -1 the expected count is 0,
    // which holds at once unless the script closed the dialog.
    QTRY_COMPARE(finished.size(), result < 0 ? 0 : 1);
    if (result >= 0) {
        QCOMPARE(finished.first().first().toInt(), result);
        // Joined into one string, so that a mismatch prints both sequences whole.
        QCOMPARE(dialog->log.join(QLatin1Char(',')), expectedLog.join(QLatin1Char(',')));
        QCOMPARE(dialog->keys.join(QLatin1Char(',')), dialogKeys.join(QLatin1Char(',')));
        return;
    }
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->log.join(QLatin1Char(',')), expectedLog.join(QLatin1Char(',')));
    QCOMPARE(dialog->keys.join(QLatin1Char(',')), dialogKeys.join(QLatin1Char(',')));
    QCOMPARE(dialog->address->text(), text);
    QCOMPARE(dialog->controller->isEditMode(), editMode);
    QCOMPARE(dialog->address->isReadOnly(), !editMode);
    QCOMPARE(dialog->overlay() != nullptr, editMode);
    QCOMPARE(dialog->button("bEdit")->isVisible(), !editMode);
    QCOMPARE(dialog->button("bOk")->isVisible(), editMode);
    QCOMPARE(dialog->button("bCancel")->isVisible(), editMode);
    // With the edit over, this also demands that a finish or cancel was signalled, as
    // stateAtSignal starts as true. A new row that stays open without ever starting an edit would
    // fail here.
    if (editMode)
        QCOMPARE(QApplication::focusWidget(), dialog->address);
    else
        QVERIFY(!dialog->stateAtSignal);
}

void TestBlockingEditController::editModeLocksTheWindow()
{
    QPointer<EditDialog> dialog = openDialog();
    QVERIFY(dialog);
    QPushButton *ok = dialog->buttons->button(QDialogButtonBox::Ok);
    QPushButton *cancel = dialog->buttons->button(QDialogButtonBox::Cancel);
    // Read before the edit starts, to compare with what the end of the edit restores.
    const Qt::FocusPolicy firstPolicy = dialog->first->focusPolicy();
    const Qt::FocusPolicy okPolicy = ok->focusPolicy();
    QVERIFY(firstPolicy != Qt::NoFocus);
    QVERIFY(okPolicy != Qt::NoFocus);
    // Differs from a line edit's default policy, so setting one fixed policy on all the widgets at
    // the end would be noticed.
    dialog->second->setFocusPolicy(Qt::ClickFocus);

    dialog->controller->startEdit();
    QVERIFY(dialog->controller->isEditMode());
    QVERIFY(!dialog->address->isReadOnly());
    QCOMPARE(dialog->address->property("NoHover").toBool(), false);
    QCOMPARE(dialog->address->focusPolicy(), Qt::StrongFocus);
    QTRY_COMPARE(QApplication::focusWidget(), dialog->address);
    // Covers all descendants of the dialog, including the field's own buttons and the overlay, not
    // just the input widgets.
    for (QWidget *widget : dialog->findChildren<QWidget *>()) {
        if (widget != dialog->address)
            QVERIFY2(widget->focusPolicy() == Qt::NoFocus, qPrintable(widget->objectName()));
    }
    QWidget *overlay = dialog->overlay();
    QVERIFY(overlay);
    QCOMPARE(overlay->parentWidget(), dialog.data());
    QCOMPARE(overlay->size(), dialog->size());
    // The colour is alpha first: BB is 187 of 255, so black covers about 73 percent. A background
    // value of 240 comes out near 64.
    QCOMPARE(overlay->styleSheet(),
             QStringLiteral("QWidget#overlay { background-color: #BB000000; }"));
    QVERIFY(overlay->isVisible());
    // Sibling widgets are stacked in the order of the child list, so the last child lies on top of
    // the others.
    QCOMPARE(dialog->children().last(), overlay);
    const QRect field(dialog->address->mapTo(dialog, QPoint(0, 0)), dialog->address->size());
    // The mask leaves a hole around the field, 6 pixels larger on each side. A field at x 80 with
    // a width of 200 gives a hole at x 74 with a width of 212.
    QCOMPARE(overlay->mask(), QRegion(dialog->rect()) - field.adjusted(-6, -6, 6, 6));

    // a second start changes nothing
    dialog->log.clear();
    dialog->controller->startEdit();
    QVERIFY(dialog->log.isEmpty());
    QCOMPARE(dialog->overlay(), overlay);

    dialog->controller->cancelEdit();
    // Checked without running the event loop, so the overlay has to be gone when cancelEdit()
    // returns.
    QVERIFY(!dialog->overlay());
    QCOMPARE(dialog->first->focusPolicy(), firstPolicy);
    QCOMPARE(dialog->second->focusPolicy(), Qt::ClickFocus);
    QCOMPARE(ok->focusPolicy(), okPolicy);
    // Compared with the OK button's policy, on the ground that both buttons of the box start with
    // the same one.
    QCOMPARE(cancel->focusPolicy(), okPolicy);
    QCOMPARE(dialog->address->focusPolicy(), Qt::NoFocus);
    QVERIFY(dialog->address->isReadOnly());
    QCOMPARE(dialog->address->property("NoHover").toBool(), true);
    QVERIFY(!dialog->address->hasFocus());

    // a cancel outside an edit does nothing
    dialog->log.clear();
    dialog->controller->cancelEdit();
    QVERIFY(dialog->log.isEmpty());
}

void TestBlockingEditController::overlayTakesClicksOutsideTheField()
{
    QPointer<EditDialog> dialog = openDialog();
    QVERIFY(dialog);
    QTest::mouseClick(dialog->button("bEdit"), Qt::LeftButton);
    QWidget *overlay = dialog->overlay();
    QVERIFY(overlay);

    // The points below lie on both sides of the 6-pixel margin: 7 pixels out must hit the overlay,
    // 5 pixels out must fall into its hole.
    const QPoint fieldTopLeft = dialog->address->mapToGlobal(QPoint(0, 0));
    const struct
    {
        const char *name;
        QPoint point;
        bool overlaid;
    } points[] = {
        {"the other field", globalCentre(dialog->first), true},
        {"the OK button", globalCentre(dialog->buttons->button(QDialogButtonBox::Ok)), true},
        {"the dialog's corner", dialog->mapToGlobal(QPoint(2, 2)), true},
        {"7 pixels left of the field", fieldTopLeft + QPoint(-7, 5), true},
        {"7 pixels above the field", fieldTopLeft + QPoint(20, -7), true},
        {"5 pixels left of the field", fieldTopLeft + QPoint(-5, 5), false},
        {"5 pixels above the field", fieldTopLeft + QPoint(20, -5), false},
        {"the field", globalCentre(dialog->address), false},
    };
    for (const auto &entry : points) {
        QWidget *widget = QApplication::widgetAt(entry.point);
        // Inside the hole this just says that the overlay is not hit. The check after the loop
        // names the field as the widget at its centre.
        QVERIFY2((widget == overlay) == entry.overlaid,
                 qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(entry.name),
                                                         widget ? widget->objectName()
                                                                : QStringLiteral("nothing"))));
    }
    QCOMPARE(QApplication::widgetAt(globalCentre(dialog->address)), dialog->address);

    // a click through the window system on another field or on OK changes nothing
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    for (QWidget *target :
         {static_cast<QWidget *>(dialog->first),
          static_cast<QWidget *>(dialog->buttons->button(QDialogButtonBox::Ok))}) {
        // The click is sent to the window at this position, so Qt's own hit test picks the
        // receiver. Sent straight to the target widget, it would bypass the overlay and prove
        // nothing.
        const QPoint inWindow = target->mapTo(dialog, target->rect().center());
        QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, Qt::NoModifier, inWindow);
        QCoreApplication::processEvents();
    }
    QCOMPARE(finished.size(), 0);
    QCOMPARE(QApplication::focusWidget(), dialog->address);
    QVERIFY(dialog->controller->isEditMode());
}

void TestBlockingEditController::validationDrivesOk()
{
    QPointer<EditDialog> dialog = openDialog();
    QVERIFY(dialog);
    QToolButton *ok = dialog->button("bOk");
    // Set before the edit, so the validation first sees this text when the edit starts.
    dialog->address->setText(QStringLiteral("broker example"));
    // refused at the start already
    dialog->controller->startEdit();
    QVERIFY(!ok->isEnabled());
    QCOMPARE(ok->toolTip(), QStringLiteral("No blanks"));
    // A change made by setText() is validated during an edit just like typing. An accepted text
    // also has to clear the tool tip of the refusal before it.
    dialog->address->setText(QStringLiteral("broker.example"));
    QVERIFY(ok->isEnabled());
    QVERIFY(ok->toolTip().isEmpty());
    dialog->address->setText(QStringLiteral("broker .example"));
    QVERIFY(!ok->isEnabled());
    // the OK action cannot be triggered while disabled
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(dialog->controller->isEditMode());

    // the cancel restores a refused text without validating it
    dialog->log.clear();
    dialog->controller->cancelEdit();
    QCOMPARE(dialog->log, QStringList{"cancelled"});
    // The text to restore is the one from the start of this edit, not the dialog's first text,
    // even though the validation refuses it.
    QCOMPARE(dialog->textAtSignal, QStringLiteral("broker example"));
    QCOMPARE(dialog->address->text(), QStringLiteral("broker example"));
}

void TestBlockingEditController::takenAwayDuringEdit_data()
{
    QTest::addColumn<bool>("editable");
    QTest::addColumn<bool>("visible");
    QTest::newRow("not editable") << false << true;
    QTest::newRow("not visible") << true << false;
}

void TestBlockingEditController::takenAwayDuringEdit()
{
    QFETCH(bool, editable);
    QFETCH(bool, visible);

    QPointer<EditDialog> dialog = openDialog();
    QVERIFY(dialog);
    QString error;
    QVERIFY2(run(dialog, {"edit", "type:x"}, &error), qPrintable(error));
    dialog->log.clear();
    // In each row one of these two calls sets the value that already holds, and the other ends the
    // edit. The log must therefore show exactly one "cancelled".
    dialog->controller->setEditable(editable);
    dialog->controller->setVisible(visible);
    QCOMPARE(dialog->log, QStringList{"cancelled"});
    QVERIFY(!dialog->stateAtSignal);
    QCOMPARE(dialog->textAtSignal, original);
    QCOMPARE(dialog->address->text(), original);
    QVERIFY(!dialog->controller->isEditMode());
    QVERIFY(!dialog->overlay());
    QVERIFY(dialog->first->focusPolicy() != Qt::NoFocus);
    QToolButton *edit = dialog->button("bEdit");
    // a hidden action counts as disabled as well
    QCOMPARE(edit->isEnabled(), editable && visible);
    QCOMPARE(edit->isVisible(), visible);
    QCOMPARE(dialog->controller->isEditable(), editable);
    QCOMPARE(dialog->controller->isVisible(), visible);

    // no edit while it is not allowed
    dialog->controller->startEdit();
    QVERIFY(!dialog->controller->isEditMode());
    QCOMPARE(dialog->log, QStringList{"cancelled"});

    // With both allowed again the button works as before, and the cancelled edit does not come
    // back by itself: it takes a new click.
    dialog->controller->setEditable(true);
    dialog->controller->setVisible(true);
    QVERIFY(edit->isEnabled());
    QVERIFY(edit->isVisible());
    QTest::mouseClick(edit, Qt::LeftButton);
    QVERIFY(dialog->controller->isEditMode());
}

void TestBlockingEditController::widgetDeletedDuringEdit()
{
    QPointer<EditDialog> dialog = openDialog();
    QVERIFY(dialog);
    QTest::mouseClick(dialog->button("bEdit"), Qt::LeftButton);
    QVERIFY(dialog->controller->isEditMode());
    // The edit took this widget's focus policy away and would give it back at the end. Finishing
    // has to cope with its absence and still restore the others.
    delete dialog->second;
    dialog->second = nullptr;
    QString error;
    QVERIFY2(run(dialog, {"type:x", "Return"}, &error), qPrintable(error));
    QVERIFY(!dialog->controller->isEditMode());
    QVERIFY(dialog->first->focusPolicy() != Qt::NoFocus);
    QVERIFY(dialog->buttons->button(QDialogButtonBox::Ok)->focusPolicy() != Qt::NoFocus);
}

// The field goes while its edit runs: the window must not stay dark and without focus.
void TestBlockingEditController::fieldDeletedDuringEdit()
{
    QPointer<EditDialog> dialog = openDialog();
    QVERIFY(dialog);
    const Qt::FocusPolicy firstPolicy = dialog->first->focusPolicy();
    QTest::mouseClick(dialog->button("bEdit"), Qt::LeftButton);
    // The controller goes with the field, which leaves dialog->controller and dialog->address
    // dangling. After the delete, this QPointer is the way to ask about the controller.
    QPointer<BlockingEditController> controller = dialog->controller;
    QVERIFY(dialog->overlay());
    delete dialog->address;
    QVERIFY(controller.isNull());
    QVERIFY(!dialog->overlay());
    QCOMPARE(dialog->first->focusPolicy(), firstPolicy);

    // and the dialog answers its keys again
    dialog->first->setFocus();
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    // Escape closes the dialog again, which shows that nothing left over from the edit takes the
    // key.
    pressKey(dialog, Qt::Key_Escape, Qt::NoModifier);
    QTRY_COMPARE(finished.size(), 1);
}

void TestBlockingEditController::themeChangeDuringEdit()
{
    QPointer<EditDialog> dialog = openDialog();
    QVERIFY(dialog);
    QTest::mouseClick(dialog->button("bEdit"), Qt::LeftButton);
    // Watches the first overlay, which the style change has to replace with a new one.
    QPointer<QWidget> before = dialog->overlay();
    QVERIFY(before);

    Styles::getInstance()->setCurrentStyle(QStringLiteral("dark"), true);
    // A deleteLater() waits for the event loop. This delivers pending deletions now, so that the
    // old overlay cannot be found next to the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(before.isNull());
    QWidget *overlay = dialog->overlay();
    QVERIFY(overlay);
    QCOMPARE(dialog->findChildren<QWidget *>(QStringLiteral("overlay")).size(), 1);
    QCOMPARE(overlay->styleSheet(),
             QStringLiteral("QWidget#overlay { background-color: #BB000000; }"));
    QCOMPARE(dialog->children().last(), overlay);
    QVERIFY(dialog->controller->isEditMode());
    QCOMPARE(QApplication::focusWidget(), dialog->address);
    // A hit test, because an overlay that exists but lies below the fields or is hidden would not
    // block clicks.
    QCOMPARE(QApplication::widgetAt(globalCentre(dialog->first)), overlay);

    // the edit goes on as before
    QString error;
    QVERIFY2(run(dialog, {"type:x", "Return"}, &error), qPrintable(error));
    // Only the last entry is compared, as the log still holds those from before the style change.
    QCOMPARE(dialog->log.last(), QStringLiteral("finished:%1x|%1").arg(original));
    QVERIFY(!dialog->overlay());
}

void TestBlockingEditController::editToolTipFollowsLanguage()
{
    QPointer<EditDialog> dialog = openDialog();
    QVERIFY(dialog);
    // The text is given as context and source, not as a finished string, so the button can
    // translate it again when the language changes, without a second call.
    dialog->controller->setEditToolTip(TranslatableText("ServerInfoDialog", "Copy"));
    QCOMPARE(dialog->button("bEdit")->toolTip(), QStringLiteral("Copy"));
    QVERIFY(Localization::getInstance()->load("ru"));
    QCOMPARE(dialog->button("bEdit")->toolTip(), QStringLiteral("Копировать"));
}

void TestBlockingEditController::screenshots_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << "light";
    QTest::newRow("dark") << "dark";
}

void TestBlockingEditController::screenshots()
{
    QFETCH(QString, theme);

    // Set before the dialogs are created, so they are built in this theme from the start.
    Styles::getInstance()->setCurrentStyle(theme, true);
    const struct
    {
        const char *name;
        // Typed after the address: ":8443" gives "broker.example:8443", which is accepted, and "
        // x" gives "broker.example x", which is refused and disables OK.
        const char *typed;
        bool okEnabled;
    } shots[] = {{"blockingedit-editing", ":8443", true}, {"blockingedit-refused", " x", false}};
    for (const auto &shot : shots) {
        QPointer<EditDialog> dialog = openDialog();
        QVERIFY(dialog);
        QString error;
        QVERIFY2(run(dialog, {"edit", QStringLiteral("type:") + QLatin1String(shot.typed)}, &error),
                 qPrintable(error));
        QCOMPARE(dialog->button("bOk")->isEnabled(), shot.okEnabled);
        const QImage image = Screenshot::take(dialog, QLatin1String(shot.name), theme, &error);
        QVERIFY2(!image.isNull(), qPrintable(error));
        // darkened outside the field, the window's own colour around it
        const QColor background = dialog->currentStyle()->getColor(Style::Background);
        // This pixel lies in the 12-pixel margin of the layout, so it shows the plain background
        // under the overlay. The test is for darker than the theme's own colour, so it fits both
        // themes.
        const QColor corner = image.pixelColor(2, 2);
        QVERIFY2(corner.lightness() < background.lightness(), qPrintable(corner.name()));
        // Closes this shot's dialog before the next one opens, as cleanup() runs only after both
        // shots.
        delete dialog;
    }
}

SLVN_XVFB_TEST_MAIN(TestBlockingEditController)
#include "tst_blockingeditcontroller.moc"
