#ifndef MESSAGEPARAMS_H
#define MESSAGEPARAMS_H

#include "buttoninfo.h"
#include "translatabletext.h"

#include <QList>
#include <QObject>
#include <QPixmap>
#include <QString>

// A question or notice that a task puts to the user: its kind, texts and buttons. The dialog
// result of the message box showing it is the standard value of the clicked button.
class MessageParams
{
    Q_GADGET

public:
    enum Type {
        Information = 1,
        Warning = 2,
        Critical = 3,
        Question = 4,
    };
    Q_ENUM(Type)

    MessageParams();

    static MessageParams getOk(const TranslatableText &text,
                               const TranslatableText &informativeText, MessageParams::Type type);
    // `yesFirst` false puts No first, which makes it the default button.
    static MessageParams getYesNo(const TranslatableText &text,
                                  const TranslatableText &informativeText, MessageParams::Type type,
                                  bool yesFirst);
    static MessageParams getOkCancel(const TranslatableText &text,
                                     const TranslatableText &informativeText,
                                     MessageParams::Type type, bool okFirst);

    ButtonInfo findButtonByResult(int result, bool &found) const;
    ButtonInfo findButton(const QAbstractButton *button, bool &found) const;

    QString dump() const;

    QString id;
    Type type = Information;
    QPixmap icon;
    bool showIcon = true;
    TranslatableText title;
    TranslatableText text;
    TranslatableText informativeText;
    // How the box shows `text` and `informativeText`. Plain, since the broker's error texts and
    // names reach these texts: a message of the client's own markup asks for Qt::RichText and
    // escapes what it quotes.
    Qt::TextFormat textFormat = Qt::PlainText;
    // A check box under the texts when not empty, off until the user ticks it; the box tells
    // its state once answered (MessageBox::isChecked).
    TranslatableText checkBoxText;
    QList<ButtonInfo> buttons;
};

Q_DECLARE_METATYPE(MessageParams)

#endif // MESSAGEPARAMS_H
