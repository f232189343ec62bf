/*
 * Gives dialogs a translated title, a common width and one way to be shown. The title goes through
 * a translator parented to the dialog, which cuts it for display and sets it again on a language
 * switch. A fixed size comes from asking the layout which height the common width needs.
 */
#include "dialog.h"

#include "displaytext.h"
#include "propertytranslator.h"

class DialogPrivate
{
public:
    explicit DialogPrivate(Dialog *q)
        : q(q)
    {
    }

    Dialog *const q;
    PropertyTranslator *titleTranslator = nullptr;
};

Dialog::Dialog(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , StyleInterface(this)
    , d(new DialogPrivate(this))
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Closing deletes the dialog, so it must be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    // Made after the mix-in's connection, so it re-applies the title after a subclass's
    // retranslate() (form code writes an empty title there).
    d->titleTranslator =
        new DisplayTextTranslator(this, QStringLiteral("windowTitle"), TranslatableText());
}

Dialog::~Dialog() = default;

int Dialog::prettyWidth()
{
    return 440;
}

void Dialog::setWindowTitleTr(const TranslatableText &title)
{
    d->titleTranslator->setText(title);
}

TranslatableText Dialog::getWindowTitleTr() const
{
    return d->titleTranslator->getText();
}

// Wrapped text makes the height depend on the width. Without such a layout the minimum hint
// counts, and a hint of -1 (none) leaves the current height.
int Dialog::getHeightForWidth(int width) const
{
    if (hasHeightForWidth())
        return heightForWidth(width);
    const int hintHeight = minimumSizeHint().height();
    if (hintHeight >= 0)
        return hintHeight;
    return height();
}

void Dialog::setupFixedSize()
{
    setFixedSize(prettyWidth(), getHeightForWidth(prettyWidth()));
}

void Dialog::openOrShow()
{
    if (parent())
        open();
    else
        show();
}

void Dialog::raiseAndActivate()
{
    if (!isVisible())
        openOrShow();
    raise();
    activateWindow();
}
