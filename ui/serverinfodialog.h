#ifndef SERVERINFODIALOG_H
#define SERVERINFODIALOG_H

#include "dialog.h"

#include <memory>

class ServerInfoDialogPrivate;

// "Connection details": the farm name, server address, FQDN, portal name and IP address of
// the broker the user is connected to, as one selectable block of text with Copy and Close.
// The values are shown as given, untranslated; the line labels follow the language.
class ServerInfoDialog : public Dialog
{
    Q_OBJECT

public:
    explicit ServerInfoDialog(QWidget *parent = nullptr);
    ~ServerInfoDialog() override;

    void setFarmName(const QString &value);
    void setServerUrl(const QString &value);
    void setFQDN(const QString &value);
    void setPortalName(const QString &value);
    void setIpAddress(const QString &value);

public slots:
    void retranslate() override;

private:
    friend class ServerInfoDialogPrivate;
    const std::unique_ptr<ServerInfoDialogPrivate> d;
};

#endif // SERVERINFODIALOG_H
