/*
 * Tests a controller that keeps a plain-text edit within a maximum number of UTF-16 units. It
 * works in two stages: an event filter swallows keys that would insert at the limit, and a change
 * that still overflows, such as a paste or a text set by the program, is cut back at the end of
 * the text. The tables give text, limit and cursor before the input, and text and cursor after it.
 * Throughout, a surrogate pair must be kept or dropped whole, and undo must not bring back an
 * overflowing text.
 */
#include "settings.h"
#include "texteditmaxlengthcontroller.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

namespace {

// Lies outside the basic plane and so takes two units, the high surrogate D83D and the low
// surrogate DE00. A cut between them would leave half a character.
const QString emoji = QStringLiteral("\U0001F600");

// A plain-text edit in a window of its own, with the controller on it.
struct Field
{
    // The controller is attached before the text is set, so the initial text is under the limit as
    // well. setPlainText() leaves the cursor at the start, hence the move to the end, where typing
    // goes on.
    Field(const QString &text, int maxLength)
    {
        edit = new QPlainTextEdit(&window);
        controller = new TextEditMaxLengthController(edit, maxLength);
        edit->setPlainText(text);
        QTextCursor cursor = edit->textCursor();
        cursor.movePosition(QTextCursor::End);
        edit->setTextCursor(cursor);
        window.show();
        edit->setFocus();
    }

    // Moves the cursor, or selects when an anchor is given. The anchor is set first and KeepAnchor
    // then holds it: setCursor(3, 2) on "abcde" selects "c".
    void setCursor(int position, int anchor = -1)
    {
        QTextCursor cursor = edit->textCursor();
        cursor.setPosition(anchor < 0 ? position : anchor);
        if (anchor >= 0)
            cursor.setPosition(position, QTextCursor::KeepAnchor);
        // textCursor() returns a copy, so the edit moves only when the cursor is set back.
        edit->setTextCursor(cursor);
    }

    // Uses the real clipboard and Ctrl+V, so a paste passes the key filter first and is cut
    // afterwards. The former clipboard contents are replaced.
    void paste(const QString &text)
    {
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    }

    // Sends the whole text in one key click, so an emoji arrives as a complete pair. With
    // Key_unknown only the text tells what is to be inserted.
    void typeText(const QString &text)
    {
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, text, Qt::NoModifier);
    }

    QString text() const { return edit->toPlainText(); }
    // Counted in UTF-16 units, like the limit: behind "abc" and an emoji it is 5.
    int position() const { return edit->textCursor().position(); }

    // Owns the other two: the edit is its child and the controller is a child of the edit, so both
    // go when the window is destroyed.
    QWidget window;
    QPlainTextEdit *edit = nullptr;
    TextEditMaxLengthController *controller = nullptr;
};

// True if the text was cut between the halves of a pair. The check for an empty text also keeps
// the index in range.
bool endsInHalfCharacter(const QString &text)
{
    return !text.isEmpty() && text.at(text.size() - 1).isHighSurrogate();
}

} // namespace

// The tests share no Field and so do not depend on their order. The clipboard is shared, but
// Field::paste() fills it before each use.
class TestTextEditMaxLengthController : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void keys_data();
    void keys();
    void charactersOfEveryKind_data();
    void charactersOfEveryKind();
    void paste_data();
    void paste();
    void pasteIsOneUndoableChange();
    void typedSurrogatePairAcrossLimit();
    void lowerLimitAppliesAtNextChange();
    void keysThroughTheWindow();
    void readOnlyFieldIsLeftAlone();
    void goneWithTheEdit();
};

void TestTextEditMaxLengthController::construction()
{
    Field field(QStringLiteral("abc"), Settings::getTextEditMaxLength());
    QCOMPARE(field.controller->parent(), field.edit);
    QCOMPARE(field.controller->getMaxLength(), 1024);
    QCOMPARE(field.controller->getTextLength(), 3);
    // Two letters, the separator, two letters and the emoji make 2 + 1 + 2 + 2 = 7.
    field.edit->setPlainText(QStringLiteral("ab\ncd") + emoji);
    // the line separator counts, the emoji is two UTF-16 units as the settings file stores it
    QCOMPARE(field.controller->getTextLength(), 7);
    field.controller->setMaxLength(7);
    QCOMPARE(field.controller->getMaxLength(), 7);
}

void TestTextEditMaxLengthController::keys_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxLength");
    // where the cursor stands; with an anchor of 0 or more, the selection from the anchor
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<QTestEventList>("keys");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<int>("expectedPosition");

    // Lets a row list its key clicks in place. They are only recorded here and played on the edit
    // in keys().
    auto keys = [](std::initializer_list<QPair<Qt::Key, Qt::KeyboardModifiers>> list) {
        QTestEventList events;
        for (const auto &key : list)
            events.addKeyClick(key.first, key.second);
        return events;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;

    QTest::newRow("letter below the limit")
        << "abcd" << 5 << 4 << -1 << false << keys({{Qt::Key_X, none}}) << "abcdx" << 5;
    QTest::newRow("letter at the limit")
        << "abcde" << 5 << 5 << -1 << false << keys({{Qt::Key_X, none}}) << "abcde" << 5;
    QTest::newRow("letter at the limit, cursor in front")
        << "abcde" << 5 << 0 << -1 << false << keys({{Qt::Key_X, none}}) << "abcde" << 0;
    // Only two of the three letters fit, 3 + 2 = 5, so the last one is swallowed.
    QTest::newRow("two letters reaching the limit")
        << "abc" << 5 << 3 << -1 << false
        << keys({{Qt::Key_X, none}, {Qt::Key_Y, none}, {Qt::Key_Z, none}}) << "abcxy" << 5;
    QTest::newRow("Return") << "abcde" << 5 << 5 << -1 << false << keys({{Qt::Key_Return, none}})
                            << "abcde" << 5;
    QTest::newRow("Enter on the keypad")
        << "abcde" << 5 << 2 << -1 << false << keys({{Qt::Key_Enter, Qt::KeypadModifier}})
        << "abcde" << 2;
    QTest::newRow("Shift+Return") << "abcde" << 5 << 5 << -1 << false
                                  << keys({{Qt::Key_Return, Qt::ShiftModifier}}) << "abcde" << 5;
    QTest::newRow("Tab") << "abcde" << 5 << 5 << -1 << false << keys({{Qt::Key_Tab, none}})
                         << "abcde" << 5;
    // A line break takes one unit, 4 + 1 = 5, so it still fits.
    QTest::newRow("Return below the limit")
        << "abcd" << 5 << 2 << -1 << false << keys({{Qt::Key_Return, none}}) << "ab\ncd" << 3;
    // Keys that delete or move insert nothing and must work at the limit, or a full field could
    // not be edited any more.
    QTest::newRow("Backspace") << "abcde" << 5 << 5 << -1 << false
                               << keys({{Qt::Key_Backspace, none}}) << "abcd" << 4;
    QTest::newRow("Delete") << "abcde" << 5 << 0 << -1 << false << keys({{Qt::Key_Delete, none}})
                            << "bcde" << 0;
    QTest::newRow("arrows") << "abcde" << 5 << 5 << -1 << false
                            << keys({{Qt::Key_Left, none},
                                     {Qt::Key_Left, none},
                                     {Qt::Key_Right, none}})
                            << "abcde" << 4;
    // The selection makes room: 5 - 5 + 1 = 1. Ctrl+A itself has to pass the filter as well.
    QTest::newRow("Ctrl+A, then a letter replaces everything")
        << "abcde" << 5 << 5 << -1 << false
        << keys({{Qt::Key_A, Qt::ControlModifier}, {Qt::Key_X, none}}) << "x" << 1;
    QTest::newRow("a letter over a selection")
        << "abcde" << 5 << 3 << 2 << false << keys({{Qt::Key_X, none}}) << "abxde" << 3;
    // The first letter replaces "c" and uses up the selection, so the second one would make 6 and
    // is swallowed.
    QTest::newRow("a second letter after the selection is gone")
        << "abcde" << 5 << 3 << 2 << false << keys({{Qt::Key_X, none}, {Qt::Key_Y, none}})
        << "abxde" << 3;
    // Each letter replaces one character, so the length stays 5 and the filter must let it
    // through.
    QTest::newRow("overwrite inside a line")
        << "abcde" << 5 << 1 << -1 << true << keys({{Qt::Key_X, none}, {Qt::Key_Y, none}})
        << "axyde" << 3;
    // There is nothing to replace behind the last character, so the letter would be inserted.
    QTest::newRow("overwrite at the end of the text")
        << "abcde" << 5 << 5 << -1 << true << keys({{Qt::Key_X, none}}) << "abcde" << 5;
    // The cursor stands before the line separator, which overwriting does not replace. The letter
    // would be inserted, making 6.
    QTest::newRow("overwrite at the end of an inner line")
        << "ab\ncd" << 5 << 2 << -1 << true << keys({{Qt::Key_X, none}}) << "ab\ncd" << 2;
    // Return is inserted even in this mode: "b" stays, the text grows to 6 units, and the cut at
    // the end takes away "e".
    QTest::newRow("overwrite with Return inside a line")
        << "abcde" << 5 << 1 << -1 << true << keys({{Qt::Key_Return, none}}) << "a\nbcd" << 2;
    // A limit of 0 or less switches the controller off, so letter and line break both go in: 5 + 1
    // + 1 = 7.
    QTest::newRow("no limit at 0")
        << "abcde" << 0 << 5 << -1 << false << keys({{Qt::Key_X, none}, {Qt::Key_Return, none}})
        << "abcdex\n"
        << 7;
    QTest::newRow("no limit below 0")
        << "abcde" << -3 << 5 << -1 << false << keys({{Qt::Key_X, none}}) << "abcdex" << 6;
}

void TestTextEditMaxLengthController::keys()
{
    QFETCH(QString, text);
    QFETCH(int, maxLength);
    QFETCH(int, position);
    QFETCH(int, anchor);
    QFETCH(bool, overwrite);
    QFETCH(QTestEventList, keys);
    QFETCH(QString, expectedText);
    QFETCH(int, expectedPosition);

    // The cursor is set last, because setting the text would move it. The keys go straight to the
    // edit, so no window activation is needed.
    Field field(text, maxLength);
    field.edit->setOverwriteMode(overwrite);
    field.setCursor(position, anchor);
    keys.simulate(field.edit);
    QCOMPARE(field.text(), expectedText);
    QCOMPARE(field.position(), expectedPosition);
}

void TestTextEditMaxLengthController::charactersOfEveryKind_data()
{
    QTest::addColumn<QString>("keyText");
    QTest::addColumn<int>("modifiers");
    // The answer expected from the filter at the limit: true means that the key would insert and
    // is swallowed.
    QTest::addColumn<bool>("inserting");

    QTest::newRow("printable") << "x" << int(Qt::NoModifier) << true;
    QTest::newRow("printable with Shift") << "X" << int(Qt::ShiftModifier) << true;
    QTest::newRow("printable with AltGr") << "@" << int(Qt::AltModifier) << true;
    QTest::newRow("Cyrillic") << QStringLiteral("ж") << int(Qt::NoModifier) << true;
    QTest::newRow("private use") << QStringLiteral("\uE000") << int(Qt::NoModifier) << true;
    QTest::newRow("surrogate pair") << emoji << int(Qt::NoModifier) << true;
    QTest::newRow("tab") << "\t" << int(Qt::NoModifier) << true;
    // Control turns a letter into a shortcut, as the next rows show, but a format character is
    // inserted in spite of it.
    QTest::newRow("format character with Control")
        << QStringLiteral("\u200C") << int(Qt::ControlModifier) << true;
    QTest::newRow("letter with Control") << "x" << int(Qt::ControlModifier) << false;
    QTest::newRow("letter with Shift and Control")
        << "X" << int(Qt::ShiftModifier | Qt::ControlModifier) << false;
    // Unlike the tab above, this control character puts nothing into the text, so it is not held
    // back.
    QTest::newRow("control character") << "\x02" << int(Qt::NoModifier) << false;
    // The second half of a pair alone does not count as a character to insert.
    QTest::newRow("lone low surrogate") << QString(QChar(0xDE00)) << int(Qt::NoModifier) << false;
}

// At the limit the filter swallows exactly the keys that would insert a character.
void TestTextEditMaxLengthController::charactersOfEveryKind()
{
    QFETCH(QString, keyText);
    QFETCH(int, modifiers);
    QFETCH(bool, inserting);

    Field field(QStringLiteral("abcde"), 5);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::KeyboardModifiers(modifiers), keyText);
    // The filter is called directly, so the edit never gets the event and its text stays at the
    // limit.
    QCOMPARE(field.controller->eventFilter(field.edit, &press), inserting);

    // below the limit the same key is never filtered
    field.edit->setPlainText(QStringLiteral("abcd"));
    // A fresh event, so nothing the first call did to the other one can affect the result.
    QKeyEvent again(QEvent::KeyPress, Qt::Key_unknown, Qt::KeyboardModifiers(modifiers), keyText);
    QVERIFY(!field.controller->eventFilter(field.edit, &again));
}

void TestTextEditMaxLengthController::paste_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<int>("expectedPosition");

    // The limit is 5 in all rows. Here 3 + 10 = 13 units are cut back to 5, which keeps two of the
    // pasted digits.
    QTest::newRow("10 characters after 3 of 5") << "abc" << 3 << "0123456789"
                                                << "abc01" << 5;
    // The pasted digits push "abc" behind the limit, so the old text is what gets lost first. The
    // cursor would be at 10 and ends at 5.
    QTest::newRow("10 characters in front of 3 of 5") << "abc" << 0 << "0123456789"
                                                      << "01234" << 5;
    // "aXYZbc" has 6 units. The cut takes "c" from the end of the text, not from the pasted part,
    // so the cursor stays behind "Z" at 1 + 3 = 4.
    QTest::newRow("in the middle") << "abc" << 1 << "XYZ"
                                   << "aXYZb" << 4;
    QTest::newRow("fits exactly") << "abc" << 3 << "XY"
                                  << "abcXY" << 5;
    QTest::newRow("at the limit already") << "abcde" << 5 << "XY"
                                          << "abcde" << 5;
    // The emoji would take units 5 and 6. A cut at 5 would split it, so the text ends at 4, one
    // below the limit.
    QTest::newRow("emoji across the limit") << "abc" << 3 << QStringLiteral("d") + emoji + "e"
                                            << "abcd" << 4;
    // 3 + 2 = 5, so the emoji fits whole and only "e" is dropped.
    QTest::newRow("emoji right at the limit")
        << "abc" << 3 << emoji + "e" << QStringLiteral("abc") + emoji << 5;
    QTest::newRow("emoji only, one unit left") << "abcd" << 4 << emoji << "abcd" << 4;
    // "a\nb\nc\nd" has 7 units, since each break counts as one, and the cut leaves 5.
    QTest::newRow("lines") << "a" << 1 << "\nb\nc\nd"
                           << "a\nb\nc" << 5;
}

void TestTextEditMaxLengthController::paste()
{
    QFETCH(QString, text);
    QFETCH(int, position);
    QFETCH(QString, pasted);
    QFETCH(QString, expectedText);
    QFETCH(int, expectedPosition);

    Field field(text, 5);
    field.setCursor(position);
    field.paste(pasted);
    QCOMPARE(field.text(), expectedText);
    QVERIFY2(!endsInHalfCharacter(field.text()), "half of a surrogate pair was kept");
    QCOMPARE(field.position(), expectedPosition);
    // A selection left behind by the cut would be replaced by the next typed letter.
    QVERIFY(!field.edit->textCursor().hasSelection());
    // Not an exact 5, as a dropped emoji can leave the text one unit short.
    QVERIFY(field.controller->getTextLength() <= 5);
}

// The overflowing paste itself is gone from the history; one undo brings back the text from
// before the paste, and nothing of it is lost.
void TestTextEditMaxLengthController::pasteIsOneUndoableChange()
{
    Field field(QString(), 5);
    // The letters are typed, because setPlainText() clears the undo history and there would be
    // nothing to go back to.
    field.typeText(QStringLiteral("a"));
    field.typeText(QStringLiteral("b"));
    field.typeText(QStringLiteral("c"));
    QCOMPARE(field.text(), QStringLiteral("abc"));
    field.paste(QStringLiteral("0123456789"));
    QCOMPARE(field.text(), QStringLiteral("abc01"));

    QTest::keyClick(field.edit, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(field.text(), QStringLiteral("abc"));
    // redo gives the cut text, never the overflowing one
    field.edit->redo();
    QCOMPARE(field.text(), QStringLiteral("abc01"));

    // a paste that disappears leaves the history as it was: the undo takes back a typed letter
    field.edit->setPlainText(QStringLiteral("abcd"));
    field.setCursor(4);
    field.typeText(QStringLiteral("e"));
    // The field is full, so all of the paste is cut away again.
    field.paste(QStringLiteral("XY"));
    QCOMPARE(field.text(), QStringLiteral("abcde"));
    // If the vanished paste had left a step behind, this undo would be spent on it and "e" would
    // stay.
    field.edit->undo();
    QCOMPARE(field.text(), QStringLiteral("abcd"));
}

void TestTextEditMaxLengthController::typedSurrogatePairAcrossLimit()
{
    Field field(QStringLiteral("abcd"), 5);
    // One unit is free, so the filter lets the key through. The pair then makes 6 units and is
    // taken out whole.
    field.typeText(emoji);
    QCOMPARE(field.text(), QStringLiteral("abcd"));
    QCOMPARE(field.position(), 4);

    Field room(QStringLiteral("abc"), 5);
    room.typeText(emoji);
    QCOMPARE(room.text(), QStringLiteral("abc") + emoji);
    // Now the field is exactly full at 3 + 2 = 5, so the key is swallowed.
    room.typeText(emoji);
    QCOMPARE(room.text(), QStringLiteral("abc") + emoji);
}

void TestTextEditMaxLengthController::lowerLimitAppliesAtNextChange()
{
    Field field(QStringLiteral("abcdefgh"), 10);
    // Setting a limit cuts nothing by itself; the 8 characters stay until the text changes.
    field.controller->setMaxLength(5);
    QCOMPARE(field.text(), QStringLiteral("abcdefgh"));
    // an inserting key is swallowed, which changes nothing
    QTest::keyClick(field.edit, Qt::Key_X);
    QCOMPARE(field.text(), QStringLiteral("abcdefgh"));
    // the next change is cut back to the new limit
    QTest::keyClick(field.edit, Qt::Key_Backspace);
    QCOMPARE(field.text(), QStringLiteral("abcde"));
    QCOMPARE(field.position(), 5);

    // a raised limit lets typing go on
    field.controller->setMaxLength(6);
    QTest::keyClick(field.edit, Qt::Key_X);
    QCOMPARE(field.text(), QStringLiteral("abcdex"));
}

// Typed keys reach the edit as the focus widget, not its viewport, so the filter sees them.
void TestTextEditMaxLengthController::keysThroughTheWindow()
{
    Field field(QStringLiteral("abcd"), 5);
    field.window.activateWindow();
    // Keys sent to the window reach the edit only when the window is active and the edit has the
    // focus, and both may take a moment.
    QVERIFY(QTest::qWaitForWindowActive(&field.window));
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(field.edit));
    QWindow *window = field.window.windowHandle();
    // The first letter fills the last place, 4 + 1 = 5, so the second one and Return are
    // swallowed. After Backspace there is room for Return.
    QTest::keyClick(window, Qt::Key_E);
    QTest::keyClick(window, Qt::Key_F);
    QTest::keyClick(window, Qt::Key_Return);
    QCOMPARE(field.text(), QStringLiteral("abcde"));
    QTest::keyClick(window, Qt::Key_Backspace);
    QTest::keyClick(window, Qt::Key_Return);
    QCOMPARE(field.text(), QStringLiteral("abcd\n"));
}

void TestTextEditMaxLengthController::readOnlyFieldIsLeftAlone()
{
    Field field(QStringLiteral("abcde"), 5);
    field.edit->setReadOnly(true);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    // The text is at the limit, so only the read-only state can explain that the key is let
    // through.
    QVERIFY(!field.controller->eventFilter(field.edit, &press));
    // keys of other objects are none of its business
    QLineEdit other;
    QKeyEvent otherPress(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    // Writable again, so that the answer below can come only from the other object.
    field.edit->setReadOnly(false);
    QVERIFY(!field.controller->eventFilter(&other, &otherPress));
    // a longer text put in by the program is cut back as well
    field.edit->setPlainText(QStringLiteral("0123456789"));
    QCOMPARE(field.text(), QStringLiteral("01234"));
}

// The controller is a child of the edit and is deleted with it. The QPointer shows this by turning
// null.
void TestTextEditMaxLengthController::goneWithTheEdit()
{
    auto *edit = new QPlainTextEdit;
    QPointer<TextEditMaxLengthController> controller = new TextEditMaxLengthController(edit, 5);
    delete edit;
    QVERIFY(controller.isNull());
}

QTEST_MAIN(TestTextEditMaxLengthController)
#include "tst_texteditmaxlengthcontroller.moc"
