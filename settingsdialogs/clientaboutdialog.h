#ifndef CLIENTABOUTDIALOG_H
#define CLIENTABOUTDIALOG_H

#include "dialog.h"

#include <memory>

class ClientAboutDialogPrivate;

// Who the client is: its name and version, the system, the Qt version, the own viewer found on
// this machine (looked for on a worker thread while an animated "Search" shows), the oldest
// broker it supports and the product's site; "Technical Info" starts a collection for support.
// The application keeps one at a time.
class ClientAboutDialog : public Dialog
{
    Q_OBJECT

public:
    explicit ClientAboutDialog(QWidget *parent = nullptr);
    ~ClientAboutDialog() override;

    // The product's site, shown and linked in the "Site" line.
    static QString siteUrl();

public slots:
    void updateInfo();
    void retranslate() override;
    void updateStyle() override;

private:
    friend class ClientAboutDialogPrivate;
    const std::unique_ptr<ClientAboutDialogPrivate> d;
};

#endif // CLIENTABOUTDIALOG_H
