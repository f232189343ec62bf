/*
 * Builds the description of a message box and finds its buttons again. The static builders fill in
 * the texts, the kind and an ordered button list; the two find methods map a dialog result or a
 * clicked button back to its entry in that list. dump() renders the message as one line of text.
 */
#include "messageparams.h"

#include <QUuid>

namespace {

// `inOrder` alone decides the places of the two buttons. For getYesNo with yesFirst false the list
// is [Yes] after the append and [No, Yes] after the prepend.
MessageParams withButtons(const TranslatableText &text, const TranslatableText &informativeText,
                          MessageParams::Type type, QDialogButtonBox::StandardButton first,
                          QDialogButtonBox::StandardButton second, bool inOrder)
{
    MessageParams params;
    params.text = text;
    params.informativeText = informativeText;
    params.type = type;
    params.showIcon = true;
    params.buttons.append(ButtonInfo::getButton(first));
    if (inOrder)
        params.buttons.append(ButtonInfo::getButton(second));
    else
        params.buttons.prepend(ButtonInfo::getButton(second));
    return params;
}

} // namespace

// Each default construction draws a fresh random id, while a copy keeps the id of its source, so
// the id stands for the message and not for one object.
MessageParams::MessageParams()
    : id(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

MessageParams MessageParams::getOk(const TranslatableText &text,
                                   const TranslatableText &informativeText,
                                   MessageParams::Type type)
{
    MessageParams params;
    params.text = text;
    params.informativeText = informativeText;
    params.type = type;
    params.showIcon = true;
    params.buttons.append(ButtonInfo::getButton(QDialogButtonBox::Ok));
    return params;
}

MessageParams MessageParams::getYesNo(const TranslatableText &text,
                                      const TranslatableText &informativeText,
                                      MessageParams::Type type, bool yesFirst)
{
    return withButtons(text, informativeText, type, QDialogButtonBox::Yes, QDialogButtonBox::No,
                       yesFirst);
}

MessageParams MessageParams::getOkCancel(const TranslatableText &text,
                                         const TranslatableText &informativeText,
                                         MessageParams::Type type, bool okFirst)
{
    return withButtons(text, informativeText, type, QDialogButtonBox::Ok, QDialogButtonBox::Cancel,
                       okFirst);
}

// Returns a copy of the first matching entry. Check `found` before using it, as a miss yields a
// default ButtonInfo.
ButtonInfo MessageParams::findButtonByResult(int result, bool &found) const
{
    for (const ButtonInfo &info : buttons) {
        if (int(info.standardButton) == result) {
            found = true;
            return info;
        }
    }
    found = false;
    return ButtonInfo();
}

// Matches by the address of the widget, so the entry's button pointer must be set by then. Pass a
// non-null button: null equals the first entry whose pointer is empty.
ButtonInfo MessageParams::findButton(const QAbstractButton *button, bool &found) const
{
    for (const ButtonInfo &info : buttons) {
        if (info.button.data() == button) {
            found = true;
            return info;
        }
    }
    found = false;
    return ButtonInfo();
}

// Each text goes into its own template before it is appended, so a %1 inside a message is not
// taken for a place marker by a later arg(). Empty texts and an empty button list are left out.
QString MessageParams::dump() const
{
    QString result = QStringLiteral("id=%1").arg(id);
    const QString titleText = title.tr();
    if (!titleText.isEmpty())
        result += QStringLiteral(", title[%1]").arg(titleText);
    const QString mainText = text.tr();
    if (!mainText.isEmpty())
        result += QStringLiteral(", text[%1]").arg(mainText);
    const QString informative = informativeText.tr();
    if (!informative.isEmpty())
        result += QStringLiteral(", informativeText[%1]").arg(informative);
    const QString checkBox = checkBoxText.tr();
    if (!checkBox.isEmpty())
        result += QStringLiteral(", checkBox[%1]").arg(checkBox);
    if (!buttons.isEmpty()) {
        QStringList parts;
        for (const ButtonInfo &info : buttons)
            parts.append(info.dump());
        result += QStringLiteral(", {%1}").arg(parts.join(QStringLiteral(", ")));
    }
    return result;
}
