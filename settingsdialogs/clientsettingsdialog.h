#ifndef CLIENTSETTINGSDIALOG_H
#define CLIENTSETTINGSDIALOG_H

#include "dialog.h"

// The client's own settings. For now its title and a Close button; the application keeps one at
// a time.
class ClientSettingsDialog : public Dialog
{
    Q_OBJECT

public:
    explicit ClientSettingsDialog(QWidget *parent = nullptr);
    ~ClientSettingsDialog() override;
};

#endif // CLIENTSETTINGSDIALOG_H
