/*
 * Gives the standard buttons of a button box captions from a table of source texts, translated in
 * a context of their own. The box is the parent of the retranslator and also the object it
 * filters, so the box takes it along when it is deleted. The constructor sets the captions once,
 * and a LanguageChange event sent to the box runs the same pass again. A button added in between
 * keeps its text until the next pass.
 */
#include "standardbuttonsretranslator.h"

#include <QEvent>
#include <QPushButton>

namespace {

// Used for the lookup at run time. The table repeats it as a literal because lupdate reads
// literals from the source, so the two must stay equal.
const char context[] = "StandardButtonsRetranslator";

struct ButtonSource
{
    QDialogButtonBox::StandardButton button;
    const char *source;
};

// In the order of the buttons' values.
const ButtonSource buttonSources[] = {
    {QDialogButtonBox::Ok, QT_TRANSLATE_NOOP("StandardButtonsRetranslator", "OK")},
    {QDialogButtonBox::Save, QT_TRANSLATE_NOOP("StandardButtonsRetranslator", "Save")},
    {QDialogButtonBox::SaveAll, QT_TRANSLATE_NOOP("StandardButtonsRetranslator", "Save All")},
    {QDialogButtonBox::Open, QT_TRANSLATE_NOOP("StandardButtonsRetranslator", "Open")},
    {QDialogButtonBox::Yes, QT_TRANSLATE_NOOP("StandardButtonsRetranslator", "&Yes")},
    {QDialogButtonBox::YesToAll, QT_TRANSLATE_NOOP("StandardButtonsRetranslator", "Yes to &All")},
    {QDialogButtonBox::No, QT_TRANSLATE_NOOP("StandardButtonsRetranslator", "&No")},
    {QDialogButtonBox::NoToAll, QT_TRANSLATE_NOOP("StandardButtonsRetranslator", "N&o to All")},
    {QDialogButtonBox::Abort, QT_TRANSLATE_NOOP("StandardButtonsRetranslator", "Abort")},
    {QDialogButtonBox::Retry, QT_TRANSLATE_NOOP("StandardButtonsRetranslator", "Retry")},
    {QDialogButtonBox::Ignore, QT_TRANSLATE_NOOP("StandardButtonsRetranslator", "Ignore")},
    {QDialogButtonBox::Close, QT_TRANSLATE_NOOP("StandardButtonsRetranslator", "Close")},
    {QDialogButtonBox::Cancel, QT_TRANSLATE_NOOP("StandardButtonsRetranslator", "Cancel")},
    {QDialogButtonBox::Discard, QT_TRANSLATE_NOOP("StandardButtonsRetranslator", "Discard")},
    {QDialogButtonBox::Help, QT_TRANSLATE_NOOP("StandardButtonsRetranslator", "Help")},
    {QDialogButtonBox::Apply, QT_TRANSLATE_NOOP("StandardButtonsRetranslator", "Apply")},
    {QDialogButtonBox::Reset, QT_TRANSLATE_NOOP("StandardButtonsRetranslator", "Reset")},
    {QDialogButtonBox::RestoreDefaults,
     QT_TRANSLATE_NOOP("StandardButtonsRetranslator", "Restore Defaults")},
};

} // namespace

StandardButtonsRetranslator::StandardButtonsRetranslator(QDialogButtonBox *box)
    : QObject(box)
{
    // With a null box there is no parent, and the object stays idle.
    if (QDialogButtonBox *buttons = buttonBox()) {
        buttons->installEventFilter(this);
        retranslateStandartButtons();
    }
}

QDialogButtonBox *StandardButtonsRetranslator::buttonBox() const
{
    return qobject_cast<QDialogButtonBox *>(parent());
}

TranslatableText StandardButtonsRetranslator::getButtonText(QDialogButtonBox::StandardButton button)
{
    for (const ButtonSource &entry : buttonSources) {
        if (entry.button == button)
            return TranslatableText(context, entry.source);
    }
    // A button without a table entry, such as NoButton, gets a text with an empty source.
    return TranslatableText(context, QByteArray());
}

void StandardButtonsRetranslator::retranslateStandartButtons()
{
    QDialogButtonBox *buttons = buttonBox();
    if (!buttons)
        return;
    for (const ButtonSource &entry : buttonSources) {
        // Null for a standard button that this box does not have.
        QPushButton *button = buttons->button(entry.button);
        if (!button)
            continue;
        const QString caption = getButtonText(entry.button).tr();
        // An empty caption leaves the button's present text alone.
        if (!caption.isEmpty())
            button->setText(caption);
    }
}

bool StandardButtonsRetranslator::eventFilter(QObject *object, QEvent *event)
{
    // Letting the box see the change would put Qt's own captions back.
    if (event->type() == QEvent::LanguageChange && object == buttonBox()) {
        retranslateStandartButtons();
        // True ends the delivery here, also for filters installed on the box before this one.
        return true;
    }
    return QObject::eventFilter(object, event);
}
