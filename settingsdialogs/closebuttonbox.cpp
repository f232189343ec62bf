/*
 * Installs a new vertical layout with a translated Close button on the dialog and returns the
 * button box; the dialog must not have a layout yet.
 */
#include "closebuttonbox.h"

#include "dialog.h"
#include "standardbuttonsretranslator.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

QDialogButtonBox *addCloseButtonBox(Dialog *dialog)
{
    auto *layout = new QVBoxLayout(dialog);
    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    new StandardButtonsRetranslator(buttonBox);
    layout->addWidget(buttonBox);
    // Close has the reject role, so clicking it emits rejected().
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QWidget::close);
    return buttonBox;
}
