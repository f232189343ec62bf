/*
 * Derives a button's caption and role from one standard value and renders a button as text for the
 * log. The widget stays empty here; MessageBox::updateButtons() creates it.
 */
#include "buttoninfo.h"

#include "standardbuttonsretranslator.h"

// Has an OK caption but no standard value: until standardButton is set, a click on it answers 0,
// as closing the box does.
ButtonInfo::ButtonInfo()
    : text(StandardButtonsRetranslator::getButtonText(QDialogButtonBox::Ok))
{
}

// A button left with InvalidRole is still shown: MessageBox::updateButtons() adds it under
// ActionRole.
QDialogButtonBox::ButtonRole ButtonInfo::getButtonRole(QDialogButtonBox::StandardButton button)
{
    switch (button) {
    case QDialogButtonBox::Ok:
    case QDialogButtonBox::Save:
    case QDialogButtonBox::SaveAll:
    case QDialogButtonBox::Open:
    case QDialogButtonBox::Retry:
    case QDialogButtonBox::Ignore:
        return QDialogButtonBox::AcceptRole;
    case QDialogButtonBox::Abort:
    case QDialogButtonBox::Close:
    case QDialogButtonBox::Cancel:
        return QDialogButtonBox::RejectRole;
    case QDialogButtonBox::Discard:
        return QDialogButtonBox::DestructiveRole;
    case QDialogButtonBox::Help:
        return QDialogButtonBox::HelpRole;
    case QDialogButtonBox::Yes:
    case QDialogButtonBox::YesToAll:
        return QDialogButtonBox::YesRole;
    case QDialogButtonBox::No:
    case QDialogButtonBox::NoToAll:
        return QDialogButtonBox::NoRole;
    case QDialogButtonBox::Reset:
    case QDialogButtonBox::RestoreDefaults:
        return QDialogButtonBox::ResetRole;
    case QDialogButtonBox::Apply:
        return QDialogButtonBox::ApplyRole;
    default:
        // NoButton and every combination of several buttons
        return QDialogButtonBox::InvalidRole;
    }
}

ButtonInfo ButtonInfo::getButton(QDialogButtonBox::StandardButton button)
{
    ButtonInfo info;
    info.text = StandardButtonsRetranslator::getButtonText(button);
    info.role = getButtonRole(button);
    info.standardButton = button;
    return info;
}

// Caption, standard value as eight hex digits (00000400 for Ok), then the role as a number (0 for
// AcceptRole).
QString ButtonInfo::dump() const
{
    // one pass, so that a caption holding "%2" is not filled in itself
    return QStringLiteral("[%1](%2)<%3>")
        .arg(text.tr(), QStringLiteral("%1").arg(uint(standardButton), 8, 16, QLatin1Char('0')),
             QString::number(int(role)));
}
