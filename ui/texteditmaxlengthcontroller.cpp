/*
 * Enforces the limit at two points. eventFilter() stops an inserting key before the edit handles
 * it, and cutBack(), run on textChanged(), shortens a text that grew past the limit some other
 * way. Both read the same stored limit and take the length from the document, so a new limit
 * counts from the next key or change.
 */
#include "texteditmaxlengthcontroller.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

class TextEditMaxLengthControllerPrivate
{
public:
    explicit TextEditMaxLengthControllerPrivate(TextEditMaxLengthController *q)
        : q(q)
    {
    }

    static bool isInsertingKey(const QKeyEvent *event);
    void cutBack();

    TextEditMaxLengthController *const q;
    int maxLength = 0;
    QPointer<QPlainTextEdit> edit;
    // The cut-back's own undo and insert change the text again.
    bool cuttingBack = false;
};

// The keys that would put at least one character into the text; deleting keys, navigation
// and shortcuts stay usable at the limit.
bool TextEditMaxLengthControllerPrivate::isInsertingKey(const QKeyEvent *event)
{
    // Return carries a carriage return as its text, which the character tests below would turn
    // down, so the line-breaking keys are recognised first.
    if (event->matches(QKeySequence::InsertParagraphSeparator)
        || event->matches(QKeySequence::InsertLineSeparator))
        return true;
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    const QChar c = text.at(0);
    // Format characters such as a zero-width joiner can be typed with Ctrl+Shift, so this test has
    // to come before the modifiers are looked at.
    if (c.category() == QChar::Other_Format)
        return true;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // The comparison is exact: Ctrl together with Alt, which is how Windows reports AltGr, goes on
    // to the tests below and can count as typing.
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    if (c.isPrint() || c.category() == QChar::Other_PrivateUse)
        return true;
    // A character outside the basic plane arrives as two units, and its first half alone is not
    // printable.
    if (c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate())
        return true;
    return c == QLatin1Char('\t');
}

void TextEditMaxLengthControllerPrivate::cutBack()
{
    if (cuttingBack || !edit || maxLength <= 0)
        return;
    QTextDocument *document = edit->document();
    if (document->characterCount() - 1 <= maxLength)
        return;

    cuttingBack = true;
    // Taken before the undo, which moves the cursor.
    const int position = edit->textCursor().position();
    QString kept = document->toPlainText().left(maxLength);
    // Half of a surrogate pair is no character: it would be saved as garbage.
    if (!kept.isEmpty() && kept.at(kept.size() - 1).isHighSurrogate())
        kept.chop(1);
    // With a limit of 5, "abc" pasted up to "abcdefg" is undone to "abc"; that differs from the
    // kept "abcde", so the whole text is replaced by it. When the undo alone restores the kept
    // text, nothing is inserted.
    edit->undo();
    if (edit->toPlainText() != kept) {
        edit->selectAll();
        edit->insertPlainText(kept);
    }
    QTextCursor cursor = edit->textCursor();
    const int end = document->characterCount() - 1;
    // In that paste the cursor stood at 7 and lands at 5, the end of the kept text.
    cursor.setPosition(qBound(0, qMin(position, kept.size()), end));
    edit->setTextCursor(cursor);
    cuttingBack = false;
}

// The edit becomes the parent: it deletes the controller with itself, and eventFilter() recognises
// it through parent(). With a null edit nothing is watched.
TextEditMaxLengthController::TextEditMaxLengthController(QPlainTextEdit *edit, int maxLength)
    : QObject(edit)
    , d(new TextEditMaxLengthControllerPrivate(this))
{
    d->edit = edit;
    if (edit) {
        edit->installEventFilter(this);
        connect(edit, &QPlainTextEdit::textChanged, this, [this] { d->cutBack(); });
    }
    d->maxLength = maxLength;
}

// Defaulted here because the unique_ptr needs the complete private type to delete it.
TextEditMaxLengthController::~TextEditMaxLengthController() = default;

void TextEditMaxLengthController::setMaxLength(int maxLength)
{
    if (d->maxLength != maxLength)
        d->maxLength = maxLength;
}

int TextEditMaxLengthController::getMaxLength() const
{
    return d->maxLength;
}

int TextEditMaxLengthController::getTextLength() const
{
    if (!d->edit)
        return 0;
    return d->edit->document()->characterCount() - 1;
}

bool TextEditMaxLengthController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || watched != parent() || !d->edit)
        return QObject::eventFilter(watched, event);
    QPlainTextEdit *edit = d->edit;
    // Typing over a selection may shorten the text, so the key passes and cutBack() handles an
    // excess.
    if (!edit->textInteractionFlags().testFlag(Qt::TextEditable)
        || edit->textCursor().hasSelection())
        return QObject::eventFilter(watched, event);

    auto *keyEvent = static_cast<QKeyEvent *>(event);
    if (!TextEditMaxLengthControllerPrivate::isInsertingKey(keyEvent))
        return QObject::eventFilter(watched, event);
    // Overwriting inside a line replaces a character and keeps the length.
    if (edit->overwriteMode() && !edit->textCursor().atBlockEnd())
        return QObject::eventFilter(watched, event);
    // The count includes the closing separator, so this holds from the limit on: "hello" with a
    // limit of 5 gives 6 > 5.
    if (d->maxLength > 0 && edit->document()->characterCount() > d->maxLength) {
        // The edit never handles the key, but an ignored key event can still go on to the parent
        // widget.
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
