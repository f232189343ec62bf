#include "clientaboutdialog.h"

#include "closebuttonbox.h"

#include <QCoreApplication>

ClientAboutDialog::ClientAboutDialog(QWidget *parent)
    : Dialog(parent)
{
    setObjectName(QStringLiteral("ClientAboutDialog"));
    setWindowTitleTr(
        TranslatableText("ClientAboutDialog", QT_TRANSLATE_NOOP("ClientAboutDialog", "About %1"),
                         {TranslatableText::noTr(QCoreApplication::applicationName())}));
    addCloseButtonBox(this);
}

ClientAboutDialog::~ClientAboutDialog() = default;
