#ifndef CLIENTSETTINGSDIALOG_H
#define CLIENTSETTINGSDIALOG_H

#include "dialog.h"

#include <memory>

class ClientSettingsDialogPrivate;

// The settings of the client as a whole: theme, language, the certificate check, the plain-http
// warning, secure password storage, hide-on-close and the one-instance rule. Apply writes every
// value to the settings file and puts theme, language and the certificate check in force at
// once; what this machine cannot offer (a tray, a secret store) is hidden and never written.
// The application keeps one at a time.
class ClientSettingsDialog : public Dialog
{
    Q_OBJECT

public:
    explicit ClientSettingsDialog(QWidget *parent = nullptr);
    ~ClientSettingsDialog() override;

public slots:
    void retranslate() override;
    void updateStyle() override;
    void applySettings();
    void onLanguageSelectedToggled(bool checked);
    void onOkClicked();

private:
    friend class ClientSettingsDialogPrivate;
    const std::unique_ptr<ClientSettingsDialogPrivate> d;
};

#endif // CLIENTSETTINGSDIALOG_H
