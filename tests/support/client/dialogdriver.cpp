/*
 * Lets a test find the client's open dialogs and read and operate them as a user would. Lookups
 * poll the visible top-level windows; the driver then holds a guarded pointer, which turns null
 * when the dialog is deleted. Reading goes through the private data of message boxes and operation
 * dialogs, chosen by a cast on each call, so a driver without a dialog gives empty answers instead
 * of failing. Clicks and keys go to the real widgets and may cause the dialog to be deleted, so
 * check isValid() or waitForDeleted() afterwards.
 */
#include "dialogdriver.h"

#include "dialog.h"
#include "messagebox.h"
#include "messagebox_p.h"
#include "operationdialog.h"
#include "operationdialog_p.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWindow>

namespace {

// A null dialog or one of another class gives null, which callers use as their type check.
const MessageBoxPrivate *messageBoxOf(Dialog *dialog)
{
    auto *box = qobject_cast<MessageBox *>(dialog);
    return box ? MessageBoxPrivate::get(box) : nullptr;
}

const OperationDialogPrivate *operationDialogOf(Dialog *dialog)
{
    auto *busy = qobject_cast<OperationDialog *>(dialog);
    return busy ? OperationDialogPrivate::get(busy) : nullptr;
}

// A label's text as the user reads it: without the box's places to wrap, which have no width.
QString asRead(const QLabel *label)
{
    return label->text().remove(QChar(0x200B));
}

// What of the label's text the label does not show, as the lines it laid the text out in; empty
// when every line lies within it.
QString unseenLines(QLabel *label)
{
    if (label->isHidden() || label->text().isEmpty())
        return QString();
    // the document the label paints from, laid out at the width it paints at
    auto *document = label->findChild<QTextDocument *>();
    if (!document)
        return QStringLiteral("%1: no text document").arg(label->objectName());
    // Laying the document out at the visible width makes lines wrap as they do on screen. The
    // document belongs to the label, so its old width is put back at the end.
    const QRect shown = label->contentsRect();
    const qreal oldWidth = document->textWidth();
    document->setTextWidth(shown.width());
    QStringList unseen;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        for (int i = 0; layout && i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // The line's rectangle is relative to its block; adding the block's position makes it
            // comparable with the whole label.
            const QRectF drawn = line.naturalTextRect().translated(layout->position());
            // Half a pixel is allowed for rounding: in a label 200 wide, a line ending at 200.4
            // passes and one ending at 200.6 is reported. Only the right and bottom edges are
            // checked.
            if (drawn.right() > shown.width() + 0.5 || drawn.bottom() > shown.height() + 0.5)
                unseen << QStringLiteral("%1: line [%2] at %3,%4 %5x%6 outside %7x%8")
                              .arg(label->objectName(),
                                   block.text().mid(line.textStart(), line.textLength()))
                              .arg(drawn.x())
                              .arg(drawn.y())
                              .arg(drawn.width())
                              .arg(drawn.height())
                              .arg(shown.width())
                              .arg(shown.height());
        }
    }
    document->setTextWidth(oldWidth);
    return unseen.join(QLatin1Char('\n'));
}

} // namespace

DialogDriver::DialogDriver(Dialog *dialog)
    : m_dialog(dialog)
{
}

// The class test includes subclasses, so "Dialog" finds message boxes and operation dialogs alike.
// An empty object name matches any dialog, and hidden ones are left out.
QList<Dialog *> DialogDriver::findAll(const char *className, const QString &objectName)
{
    QList<Dialog *> found;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *widget : windows) {
        auto *dialog = qobject_cast<Dialog *>(widget);
        if (!dialog || !dialog->isWindow() || !dialog->isVisible() || !dialog->inherits(className))
            continue;
        if (!objectName.isEmpty() && dialog->objectName() != objectName)
            continue;
        found.append(dialog);
    }
    return found;
}

// Looks once before waiting, so a timeout of 0 still finds a dialog already open. The waits
// process events, which lets the code under test open its dialog. With several matches the last of
// the list is taken; with none the driver is invalid.
DialogDriver DialogDriver::waitFor(const char *className, const QString &objectName, int timeoutMs)
{
    QList<Dialog *> found = findAll(className, objectName);
    QElapsedTimer clock;
    clock.start();
    while (found.isEmpty() && clock.elapsed() < timeoutMs) {
        QTest::qWait(10);
        found = findAll(className, objectName);
    }
    return DialogDriver(found.isEmpty() ? nullptr : found.last());
}

DialogDriver DialogDriver::waitForMessageBox(int timeoutMs, const QString &objectName)
{
    return waitFor("MessageBox", objectName, timeoutMs);
}

DialogDriver DialogDriver::waitForOperationDialog(int timeoutMs, const QString &objectName)
{
    return waitFor("OperationDialog", objectName, timeoutMs);
}

bool DialogDriver::isValid() const
{
    return !m_dialog.isNull();
}

Dialog *DialogDriver::dialog() const
{
    return m_dialog.data();
}

bool DialogDriver::isMessageBox() const
{
    return messageBoxOf(m_dialog) != nullptr;
}

bool DialogDriver::isOperationDialog() const
{
    return operationDialogOf(m_dialog) != nullptr;
}

QString DialogDriver::title() const
{
    return m_dialog ? m_dialog->windowTitle() : QString();
}

QString DialogDriver::text() const
{
    if (const MessageBoxPrivate *box = messageBoxOf(m_dialog))
        return asRead(box->text);
    if (const OperationDialogPrivate *busy = operationDialogOf(m_dialog))
        return busy->text->text();
    return QString();
}

QString DialogDriver::informativeText() const
{
    const MessageBoxPrivate *box = messageBoxOf(m_dialog);
    if (!box || box->informativeText->isHidden())
        return QString();
    return asRead(box->informativeText);
}

// Checks from the outside in: the box with its frame against the usable screen area, each shown
// label against the box, then each text line against its label. An empty result means everything
// can be seen. Another kind of dialog gives a message, so a test expecting emptiness does not pass
// by mistake.
QString DialogDriver::unseenText() const
{
    const MessageBoxPrivate *box = messageBoxOf(m_dialog);
    if (!box)
        return QStringLiteral("(no message box)");
    QStringList unseen;
    const QRect available = m_dialog->screen()->availableGeometry();
    if (!available.contains(m_dialog->frameGeometry()))
        unseen << QStringLiteral("the box at %1,%2 %3x%4 outside the screen's %5,%6 %7x%8")
                      .arg(m_dialog->frameGeometry().x())
                      .arg(m_dialog->frameGeometry().y())
                      .arg(m_dialog->frameGeometry().width())
                      .arg(m_dialog->frameGeometry().height())
                      .arg(available.x())
                      .arg(available.y())
                      .arg(available.width())
                      .arg(available.height());
    for (QLabel *label : {box->text, box->informativeText}) {
        if (label->isHidden())
            continue;
        // Translates the label's corner into the box's coordinates, where the box itself starts at
        // 0,0.
        const QRect inBox(label->mapTo(m_dialog, QPoint()), label->size());
        if (!m_dialog->rect().contains(inBox))
            unseen << QStringLiteral("%1 outside the box").arg(label->objectName());
        const QString lines = unseenLines(label);
        if (!lines.isEmpty())
            unseen << lines;
    }
    return unseen.join(QLatin1Char('\n'));
}

QString DialogDriver::checkBoxText() const
{
    const MessageBoxPrivate *box = messageBoxOf(m_dialog);
    if (!box || box->checkBox->isHidden())
        return QString();
    return box->checkBox->text();
}

// A hidden check box counts as unchecked, whatever its state.
bool DialogDriver::isChecked() const
{
    const MessageBoxPrivate *box = messageBoxOf(m_dialog);
    return box && !box->checkBox->isHidden() && box->checkBox->isChecked();
}

bool DialogDriver::toggleCheckBox()
{
    const MessageBoxPrivate *box = messageBoxOf(m_dialog);
    // Asks isVisible(), which also requires the box itself to be shown, since a user could not
    // click otherwise.
    if (!box || !box->checkBox->isVisible() || !box->checkBox->isEnabled())
        return false;
    box->checkBox->click();
    return true;
}

DialogDriver::Icon DialogDriver::icon() const
{
    const MessageBoxPrivate *box = messageBoxOf(m_dialog);
    if (!box || box->iconPlaceholder->isHidden())
        return NoIcon;
    // A custom image takes precedence over the icon of the box's type. The cast below relies on
    // Icon having the same values as that type.
    if (!box->params.icon.isNull())
        return CustomIcon;
    return Icon(box->params.type);
}

QList<int> DialogDriver::buttons() const
{
    QList<int> values;
    if (const MessageBoxPrivate *box = messageBoxOf(m_dialog)) {
        for (const ButtonInfo &info : box->params.buttons)
            values.append(int(info.standardButton));
    } else if (operationDialogOf(m_dialog)) {
        // An operation dialog has no button list to read, so its one known button is reported,
        // shown or not.
        values.append(int(QDialogButtonBox::Cancel));
    }
    return values;
}

QAbstractButton *DialogDriver::button(int standardButton) const
{
    if (const MessageBoxPrivate *box = messageBoxOf(m_dialog)) {
        bool found = false;
        const ButtonInfo info = box->params.findButtonByResult(standardButton, found);
        // Can be null even for a listed button if its widget no longer exists.
        return found ? info.button.data() : nullptr;
    }
    if (const OperationDialogPrivate *busy = operationDialogOf(m_dialog)) {
        if (standardButton == int(QDialogButtonBox::Cancel))
            return busy->cancelButton;
    }
    return nullptr;
}

QString DialogDriver::buttonText(int standardButton) const
{
    QAbstractButton *widget = button(standardButton);
    return widget ? widget->text() : QString();
}

int DialogDriver::defaultButton() const
{
    const MessageBoxPrivate *box = messageBoxOf(m_dialog);
    if (!box)
        return 0;
    for (const ButtonInfo &info : box->params.buttons) {
        // Only push buttons can be the default; other button kinds and missing widgets are passed
        // over. The result 0 stands for no default.
        auto *push = qobject_cast<QPushButton *>(info.button.data());
        if (push && push->isDefault())
            return int(info.standardButton);
    }
    return 0;
}

bool DialogDriver::click(int standardButton)
{
    QAbstractButton *widget = button(standardButton);
    // QAbstractButton::click() would also work on a hidden button, so visibility is checked here.
    // The widget is not touched after the click, which may have led to its deletion.
    if (!widget || !widget->isVisible() || !widget->isEnabled())
        return false;
    widget->click();
    return true;
}

namespace {

// A key goes where the user's would: to the focused widget of the dialog, from which what it
// ignores climbs to the dialog.
void typeKey(Dialog *dialog, Qt::Key key)
{
    if (!dialog)
        return;
    // Guarded, because the key press can delete the widget before the release is sent. Without a
    // focused widget in this window, the dialog itself gets the key.
    QPointer<QWidget> target = dialog->focusWidget();
    if (!target || target->window() != dialog)
        target = dialog;
    // the press may answer the dialog, and a dialog answered is deleted soon after
    QTest::keyPress(target.data(), key);
    if (target)
        QTest::keyRelease(target.data(), key);
}

} // namespace

void DialogDriver::pressReturn()
{
    typeKey(m_dialog, Qt::Key_Return);
}

void DialogDriver::pressEscape()
{
    typeKey(m_dialog, Qt::Key_Escape);
}

void DialogDriver::closeWindow()
{
    if (!m_dialog)
        return;
    // through the window system, like the title bar's button
    if (QWindow *window = m_dialog->windowHandle())
        window->close();
    else
        m_dialog->close();
}

bool DialogDriver::waitForDeleted(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (m_dialog && clock.elapsed() < timeoutMs) {
        // Delivers scheduled deletions at once, so a dialog already given to deleteLater() goes
        // without a wait. The pause is needed only while the dialog still lives.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (m_dialog)
            QTest::qWait(10);
    }
    return m_dialog.isNull();
}

QString DialogDriver::describe() const
{
    if (!m_dialog)
        return QStringLiteral("(no dialog)");
    QStringList captions;
    // The value is written in hexadecimal, so a Cancel button appears as its caption followed by
    // "=400000".
    for (int value : buttons())
        captions.append(QStringLiteral("%1=%2").arg(buttonText(value)).arg(value, 0, 16));
    // All seven texts go into one arg() call, which replaces them in a single pass; a "%1" inside
    // a dialog's text therefore stays as it is.
    return QStringLiteral("%1#%2 title[%3] text[%4] informativeText[%5] icon=%6 buttons{%7}")
        .arg(QString::fromLatin1(m_dialog->metaObject()->className()), m_dialog->objectName(),
             title(), text(), informativeText(), QString::number(int(icon())),
             captions.join(QStringLiteral(", ")));
}
