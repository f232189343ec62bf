#ifndef MESSAGEBOX_P_H
#define MESSAGEBOX_P_H

#include "displaytext.h"
#include "messagebox.h"
#include "messageparams.h"
#include "propertytranslator.h"

#include <QClipboard>
#include <QPointer>

class QCheckBox;
class QDialogButtonBox;
class QGridLayout;
class QLabel;
class QRect;
class QWidget;

class MessageBoxPrivate
{
public:
    explicit MessageBoxPrivate(MessageBox *q);

    static const MessageBoxPrivate *get(const MessageBox *box) { return box->d.get(); }

    void setupForm();
    // What a label of the box is given of a text to show: words too wide for the box get places
    // to wrap.
    QString wrappable(const QLabel *label, const QString &shown) const;
    // What a label of the box copied (the keys, its menu, the selection) goes without the places
    // to wrap that wrappable() gave its text.
    void copyWithoutBreaks(QClipboard::Mode mode) const;
    // The width the labels have in a box of the usual width.
    int textWidth() const;
    QRect availableGeometry() const;

    MessageBox *const q;

    // the form
    QGridLayout *gridLayout = nullptr;
    QWidget *iconPlaceholder = nullptr;
    QGridLayout *gridLayout2 = nullptr;
    QLabel *icon = nullptr;
    QLabel *text = nullptr;
    QLabel *informativeText = nullptr;
    QCheckBox *checkBox = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    MessageParams params;
    bool showLogged = false;
    QPointer<DisplayTextTranslator> textTranslator;
    QPointer<DisplayTextTranslator> informativeTextTranslator;
    QPointer<PropertyTranslator> checkBoxTranslator;
};

#endif // MESSAGEBOX_P_H
