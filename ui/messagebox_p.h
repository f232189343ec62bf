#ifndef MESSAGEBOX_P_H
#define MESSAGEBOX_P_H

#include "messagebox.h"
#include "messageparams.h"
#include "propertytranslator.h"

#include <QPointer>

class QCheckBox;
class QDialogButtonBox;
class QGridLayout;
class QLabel;
class QWidget;

class MessageBoxPrivate
{
public:
    explicit MessageBoxPrivate(MessageBox *q);

    static const MessageBoxPrivate *get(const MessageBox *box) { return box->d.get(); }

    void setupForm();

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
    QPointer<PropertyTranslator> textTranslator;
    QPointer<PropertyTranslator> informativeTextTranslator;
    QPointer<PropertyTranslator> checkBoxTranslator;
};

#endif // MESSAGEBOX_P_H
