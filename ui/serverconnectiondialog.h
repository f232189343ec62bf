#ifndef SERVERCONNECTIONDIALOG_H
#define SERVERCONNECTIONDIALOG_H

#include "dialog.h"
#include "serverauth.h"

#include <QList>
#include <QString>

#include <memory>

class ServerConnectionDialogPrivate;

// "Server Authentication": how and as whom to log in to a broker. The form follows the chosen
// authenticator (typed credentials, a one-time code beside the password, nothing to type for
// Kerberos and smart cards) and OK waits until what is filled in suffices. The login task fills
// it, opens it and reads the values after OK.
class ServerConnectionDialog : public Dialog
{
    Q_OBJECT

public:
    explicit ServerConnectionDialog(QWidget *parent = nullptr);
    ~ServerConnectionDialog() override;

    void setHost(const QString &host);
    QString getHost() const;

    // A fresh list each time; `name` is matched exactly, and no match leaves nothing chosen.
    void setAuths(const QList<ServerAuth> &auths, const QString &name);
    QString getAuth() const;

    void setLogin(const QString &login);
    QString getLogin() const;
    void setPassword(const QString &password);
    QString getPassword() const;
    // Empty whenever the one-time code field is not part of the form.
    QString getOTP() const;

    void setPassType(int type);
    int getPassType() const;

    // Refills the password types offered for this broker version; set it before the type.
    void setServerVersion(const QString &version);
    QString getServerVersion() const;
    void setServerId(const QString &id);
    QString getServerId() const;

    void setShowError(bool show);
    void setErrorInfo(const TranslatableText &text);

public slots:
    void retranslate() override;
    void updateStyle() override;
    void updateOkButton();
    void onPassTypeUpdated(int type);

private:
    friend class ServerConnectionDialogPrivate;
    const std::unique_ptr<ServerConnectionDialogPrivate> d;
};

#endif // SERVERCONNECTIONDIALOG_H
