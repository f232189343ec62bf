#include "clientsettingsdialog.h"

#include "closebuttonbox.h"

ClientSettingsDialog::ClientSettingsDialog(QWidget *parent)
    : Dialog(parent)
{
    setObjectName(QStringLiteral("ClientSettingsDialog"));
    setWindowTitleTr(TranslatableText("ClientSettingsDialog",
                                      QT_TRANSLATE_NOOP("ClientSettingsDialog", "Settings")));
    addCloseButtonBox(this);
}

ClientSettingsDialog::~ClientSettingsDialog() = default;
