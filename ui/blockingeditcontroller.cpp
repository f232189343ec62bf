/*
 * Keeps a line edit read-only until its edit button is pressed, then runs a modal-like edit inside
 * the window. startEdit() remembers the text, takes focus policies away from the window's other
 * widgets and darkens everything around the field. The session ends through finishEdit(), which
 * reports the new and old text, or cancelEdit(), which puts the old text back; both go through
 * stopEdit() to undo the blocking. While it runs, text changes are passed to the validate signal,
 * whose answer enables the OK action, and an event filter on the window maps keys to cancel or OK.
 */
#include "blockingeditcontroller.h"

#include "propertytranslator.h"
#include "style.h"

#include <QAction>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QRegion>
#include <QToolButton>

namespace {

const int overlayMargin = 6;

// The colour is in ARGB order: alpha BB is 187 of 255, so black covers the window at about 73
// percent. The id selector matches the object name given in createOverlay().
const char overlaySheet[] = "QWidget#overlay { background-color: #BB000000; }";

// Finds the tool button that shows the action inside the line edit, relying on it being the last
// widget associated with the action. Returns null when that widget is not a QToolButton.
QToolButton *buttonOf(QAction *action, const char *name)
{
    const QList<QWidget *> widgets = action->associatedWidgets();
    auto *button = widgets.isEmpty() ? nullptr : qobject_cast<QToolButton *>(widgets.last());
    if (button) {
        button->setObjectName(QLatin1String(name));
        button->setCursor(Qt::PointingHandCursor);
    }
    return button;
}

} // namespace

// The actions are plain pointers because QLineEdit::addAction() makes them children of the field,
// which also owns the controller.
class BlockingEditControllerPrivate
{
public:
    explicit BlockingEditControllerPrivate(BlockingEditController *q)
        : q(q)
    {
    }

    void setNoHover(bool noHover);
    void validate(bool force);
    void createOverlay();
    void restoreFocusPolicies();
    void stopEdit();
    void finishEdit();
    void updateStyle();

    BlockingEditController *const q;
    QPointer<QLineEdit> edit;
    QAction *editAction = nullptr;
    QPointer<QToolButton> editButton;
    QPointer<PropertyTranslator> editToolTip;
    QAction *cancelAction = nullptr;
    QPointer<QToolButton> cancelButton;
    QAction *okAction = nullptr;
    QPointer<QToolButton> okButton;
    QPointer<PropertyTranslator> okToolTip;
    QPointer<QWidget> overlay;
    // In the order found; a widget destroyed during the edit leaves a null pointer behind.
    QList<QPair<QPointer<QWidget>, Qt::FocusPolicy>> savedFocusPolicies;
    // Whether the edit button may be shown outside an edit, not whether the field itself is on
    // screen.
    bool visible = true;
    bool editable = true;
    // Set as the last step of startEdit() and cleared as the last step of stopEdit(). While it is
    // false, text changes are not validated and the window's keys pass through untouched.
    bool editMode = false;
    QString savedText;
    // The window whose keys are watched: the field's window when the controller was made.
    QPointer<QWidget> window;
};

// A style sheet does not re-evaluate a changed dynamic property by itself, hence the repolish. The
// field must still exist.
void BlockingEditControllerPrivate::setNoHover(bool noHover)
{
    edit->setProperty("NoHover", noHover);
    Style::unpolishAndPolish(edit);
}

// Asks the listeners of the validate signal about the current text. With force, startEdit() can
// run the check before editMode is set.
void BlockingEditControllerPrivate::validate(bool force)
{
    if (!edit || (!editMode && !force))
        return;
    // The text counts as accepted, with an empty tool tip, unless a listener says otherwise.
    bool ok = true;
    TranslatableText toolTip;
    emit q->validate(edit->text(), ok, toolTip);
    okAction->setEnabled(ok);
    if (okToolTip)
        okToolTip->setText(toolTip);
}

void BlockingEditControllerPrivate::createOverlay()
{
    // Removing the old overlay first lets updateStyle() call this again to rebuild it, and leaves
    // none behind on the early returns.
    delete overlay;
    if (!edit)
        return;
    QWidget *fieldWindow = edit->window();
    // A field that is its own window has nothing around it to darken.
    if (fieldWindow == edit)
        return;
    auto *widget = new QWidget(fieldWindow);
    widget->setObjectName(QStringLiteral("overlay"));
    widget->setFixedSize(fieldWindow->size());
    const QRect field(edit->mapTo(fieldWindow, QPoint(0, 0)), edit->size());
    QRegion mask(QRect(QPoint(0, 0), fieldWindow->size()));
    // Cuts a hole for the field plus its margin. A field at (20, 30) sized 200 x 24 leaves a hole
    // at (14, 24) sized 212 x 36. Mouse events in the hole reach the field, while elsewhere the
    // overlay lies over the widgets beneath.
    mask -= field.adjusted(-overlayMargin, -overlayMargin, overlayMargin, overlayMargin);
    widget->setMask(mask);
    widget->setStyleSheet(QLatin1String(overlaySheet));
    widget->show();
    widget->raise();
    overlay = widget;
}

void BlockingEditControllerPrivate::restoreFocusPolicies()
{
    for (const auto &saved : qAsConst(savedFocusPolicies)) {
        if (saved.first)
            saved.first->setFocusPolicy(saved.second);
    }
    // Emptied so that the next edit does not restore policies from this one.
    savedFocusPolicies.clear();
}

// Common end of an edit: undoes the blocking but neither changes the text nor emits a signal,
// which is left to the callers.
void BlockingEditControllerPrivate::stopEdit()
{
    if (!editMode)
        return;
    // Uses the stored flag rather than true, so a button hidden by setVisible(false) does not
    // reappear when that call cancels the edit.
    editAction->setVisible(visible);
    cancelAction->setVisible(false);
    okAction->setVisible(false);
    restoreFocusPolicies();
    if (edit) {
        edit->setReadOnly(true);
        setNoHover(true);
        // The field is not in savedFocusPolicies, so it is reset here by hand.
        edit->setFocusPolicy(Qt::NoFocus);
        edit->clearFocus();
    }
    delete overlay;
    editMode = false;
}

void BlockingEditControllerPrivate::finishEdit()
{
    if (!editMode || !edit)
        return;
    // Stopping first means that handlers of editFinished already see isEditMode() return false.
    stopEdit();
    emit q->editFinished(edit->text(), savedText);
}

void BlockingEditControllerPrivate::updateStyle()
{
    if (Style *style = q->currentStyle()) {
        editAction->setIcon(QIcon(style->fill(QStringLiteral(":/theme/{Id}/edit_black.svg"))));
        cancelAction->setIcon(
            QIcon(style->fill(QStringLiteral(":/theme/{Id}/dialog_close_black.svg"))));
        QIcon ok;
        ok.addFile(style->fill(QStringLiteral(":/theme/{Id}/dialog_ok_black.svg")), QSize(),
                   QIcon::Normal, QIcon::Off);
        // The grey picture appears when validate() disables the action.
        ok.addFile(style->fill(QStringLiteral(":/theme/{Id}/dialog_ok_grey.svg")), QSize(),
                   QIcon::Disabled, QIcon::Off);
        okAction->setIcon(ok);
    }
    // The window's own restyle, which runs first, gives every widget its class sheet, the
    // overlay included.
    if (overlay)
        createOverlay();
}

BlockingEditController::BlockingEditController(QLineEdit *edit)
    : QObject(edit)
    , StyleInterface(nullptr)
    , d(new BlockingEditControllerPrivate(this))
{
    d->edit = edit;

    edit->setReadOnly(true);
    d->setNoHover(true);
    edit->setFocusPolicy(Qt::NoFocus);
    edit->clearFocus();

    d->window = edit->window();
    // Key presses that the focused widget ignores travel up its parents, so the filter sees them
    // on the window.
    d->window->installEventFilter(this);

    connect(edit, &QLineEdit::textChanged, this, [this] { d->validate(false); });

    d->editAction = edit->addAction(QIcon(), QLineEdit::TrailingPosition);
    connect(d->editAction, &QAction::triggered, this, &BlockingEditController::startEdit);
    d->editButton = buttonOf(d->editAction, "bEdit");
    d->editToolTip =
        new PropertyTranslator(d->editAction, QStringLiteral("toolTip"), TranslatableText());

    d->cancelAction = edit->addAction(QIcon(), QLineEdit::TrailingPosition);
    d->cancelAction->setVisible(false);
    connect(d->cancelAction, &QAction::triggered, this, &BlockingEditController::cancelEdit);
    d->cancelButton = buttonOf(d->cancelAction, "bCancel");

    d->okAction = edit->addAction(QIcon(), QLineEdit::TrailingPosition);
    d->okAction->setVisible(false);
    connect(d->okAction, &QAction::triggered, this, [this] { d->finishEdit(); });
    d->okButton = buttonOf(d->okAction, "bOk");
    d->okToolTip =
        new PropertyTranslator(d->okAction, QStringLiteral("toolTip"), TranslatableText());

    // The actions were created with empty icons; this needs all three to exist.
    d->updateStyle();
}

BlockingEditController::~BlockingEditController()
{
    // The field goes during an edit (the controller dies with it): the rest of the window must
    // not stay dark and out of the focus chain. The field itself is half destroyed by now.
    if (d->editMode) {
        d->restoreFocusPolicies();
        delete d->overlay;
    }
}

bool BlockingEditController::isEditMode() const
{
    return d->editMode;
}

bool BlockingEditController::isEditable() const
{
    return d->editable;
}

bool BlockingEditController::isVisible() const
{
    return d->visible;
}

void BlockingEditController::setEditable(bool editable)
{
    if (d->editable == editable)
        return;
    d->editable = editable;
    // The new flag is already stored here. Cancelling discards what was typed and restores the old
    // text.
    if (d->editMode && (!d->editable || !d->visible))
        cancelEdit();
    d->editAction->setEnabled(d->editable);
}

void BlockingEditController::setVisible(bool visible)
{
    if (d->visible == visible)
        return;
    d->visible = visible;
    if (d->editMode && (!d->editable || !d->visible))
        cancelEdit();
    d->editAction->setVisible(d->visible);
}

void BlockingEditController::setEditToolTip(const TranslatableText &toolTip)
{
    if (d->editToolTip)
        d->editToolTip->setText(toolTip);
}

void BlockingEditController::startEdit()
{
    // An edit that is not allowed would be cancelled at once.
    if (d->editMode || !d->edit || !d->editable || !d->visible)
        return;
    QLineEdit *edit = d->edit;
    // Taken before editStarting, so a text set by one of its handlers is also undone by a cancel.
    d->savedText = edit->text();
    emit editStarting();
    if (!d->edit)
        return;
    // Forced because editMode is still false; it gives the OK action its right state before it is
    // shown.
    d->validate(true);

    d->editAction->setVisible(false);
    d->cancelAction->setVisible(true);
    d->okAction->setVisible(true);

    edit->setReadOnly(false);
    d->setNoHover(false);
    edit->setFocusPolicy(Qt::StrongFocus);
    edit->setFocus(Qt::OtherFocusReason);

    QWidget *fieldWindow = edit->window();
    const QList<QWidget *> widgets = fieldWindow->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        // Widgets that already refuse focus are not recorded, so the list holds just those that
        // need restoring. With the others at NoFocus, Tab has nowhere else in the window to go.
        if (widget == edit || widget->focusPolicy() == Qt::NoFocus)
            continue;
        d->savedFocusPolicies.append(qMakePair(QPointer<QWidget>(widget), widget->focusPolicy()));
        widget->setFocusPolicy(Qt::NoFocus);
    }

    d->createOverlay();
    d->editMode = true;
}

void BlockingEditController::cancelEdit()
{
    if (!d->editMode)
        return;
    d->stopEdit();
    // Runs after stopEdit(), so the textChanged it causes is not validated.
    if (d->edit)
        d->edit->setText(d->savedText);
    emit editCancelled();
}

void BlockingEditController::updateStyle()
{
    d->updateStyle();
}

bool BlockingEditController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || watched != d->window || !d->editMode)
        return QObject::eventFilter(watched, event);

    auto *keyEvent = static_cast<QKeyEvent *>(event);
    if (keyEvent->matches(QKeySequence::Cancel)) {
        cancelEdit();
        return true;
    }
    const int key = keyEvent->key();
    const Qt::KeyboardModifiers modifiers = keyEvent->modifiers();
    // Keypad Enter normally carries KeypadModifier and would fail the NoModifier test, so it has
    // its own case below. Shift+Return matches neither and goes on to the base class.
    const bool plainReturn =
        (key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers == Qt::NoModifier;
    const bool keypadEnter = key == Qt::Key_Enter && modifiers.testFlag(Qt::KeypadModifier);
    if (plainReturn || keypadEnter) {
        // A refused text keeps the edit open, and the key must not press the dialog's button.
        if (d->okAction->isEnabled())
            d->finishEdit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
