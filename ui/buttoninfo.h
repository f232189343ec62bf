#ifndef BUTTONINFO_H
#define BUTTONINFO_H

#include "translatabletext.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QPointer>
#include <QString>

// One button of a message request: its widget (made by the message box when empty), its
// caption, the role it is laid out under and the value the box answers when it is clicked.
class ButtonInfo
{
public:
    ButtonInfo();

    static QDialogButtonBox::ButtonRole getButtonRole(QDialogButtonBox::StandardButton button);
    static ButtonInfo getButton(QDialogButtonBox::StandardButton button);

    QString dump() const;

    QPointer<QAbstractButton> button;
    TranslatableText text;
    QDialogButtonBox::ButtonRole role = QDialogButtonBox::AcceptRole;
    QDialogButtonBox::StandardButton standardButton = QDialogButtonBox::NoButton;
};

Q_DECLARE_METATYPE(ButtonInfo)

#endif // BUTTONINFO_H
