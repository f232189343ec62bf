#ifndef CLIENTABOUTDIALOG_H
#define CLIENTABOUTDIALOG_H

#include "dialog.h"

// Who the client is. For now its title and a Close button; the application keeps one at a time.
class ClientAboutDialog : public Dialog
{
    Q_OBJECT

public:
    explicit ClientAboutDialog(QWidget *parent = nullptr);
    ~ClientAboutDialog() override;
};

#endif // CLIENTABOUTDIALOG_H
