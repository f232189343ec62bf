/*
 * Hides the text of a line edit and adds a button that reveals it. The constructor attaches a
 * checkable action, finds the tool button Qt made for it and connects its signals to
 * updateStyle(), which derives both the icon and the echo mode from the button's state.
 */
#include "passwordeditcontroller.h"

#include "style.h"

#include <QAction>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

namespace {

// Both strings go through Style::fill() before use, so they are templates and not finished
// resource paths.
const char *const IconPasswordPath = ":/theme/{Id}/pass_hide_black.svg";
const char *const IconNormalPath = ":/theme/{Id}/pass_show_black.svg";

} // namespace

class PasswordEditControllerPrivate
{
public:
    QIcon icon(const char *path) const
    {
        Style *style = q->currentStyle();
        if (!style)
            return QIcon();
        return QIcon(style->fill(QString::fromLatin1(path)));
    }

    PasswordEditController *q = nullptr;
    QPointer<QLineEdit> edit;
    QAction *action = nullptr;
    QPointer<QToolButton> button;
};

PasswordEditController::PasswordEditController(QLineEdit *edit)
    : QObject(edit)
    , StyleInterface(nullptr)
    , d(new PasswordEditControllerPrivate)
{
    // Must be set before getIconPassword() runs below, since icon() reaches the current style
    // through q.
    d->q = this;
    d->edit = edit;
    if (!edit)
        return;
    edit->setEchoMode(QLineEdit::Password);
    d->action = new QAction(getIconPassword(), QString(), edit);
    d->action->setCheckable(true);
    edit->addAction(d->action, QLineEdit::TrailingPosition);
    // Adding the action makes the line edit create a tool button for it, which is associated after
    // the edit itself and so stands last.
    const QList<QWidget *> widgets = d->action->associatedWidgets();
    if (!widgets.isEmpty())
        d->button = qobject_cast<QToolButton *>(widgets.last());
    if (!d->button)
        return;
    d->button->setObjectName(QStringLiteral("showPassword"));
    d->button->setCursor(Qt::PointingHandCursor);
    // These signals follow the two states that updateStyle() compares. A first click goes from
    // down and unchecked (shown) to up and checked (shown); the next goes from down and checked
    // (hidden) to up and unchecked (hidden).
    connect(d->button, &QToolButton::pressed, this, &PasswordEditController::updateStyle);
    connect(d->button, &QToolButton::released, this, &PasswordEditController::updateStyle);
    connect(d->button, &QToolButton::toggled, this, &PasswordEditController::updateStyle);
}

PasswordEditController::~PasswordEditController() = default;

QIcon PasswordEditController::getIconPassword() const
{
    return d->icon(IconPasswordPath);
}

QIcon PasswordEditController::getIconNormal() const
{
    return d->icon(IconNormalPath);
}

void PasswordEditController::updateStyle()
{
    if (!d->button || !d->edit)
        return;
    // A press flips the checked state for as long as it is held, so press-and-hold peeks and a
    // click on a revealed field hides it at once.
    const bool shown = d->button->isDown() != d->button->isChecked();
    d->action->setIcon(shown ? getIconNormal() : getIconPassword());
    d->edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
}
