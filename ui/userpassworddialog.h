#ifndef USERPASSWORDDIALOG_H
#define USERPASSWORDDIALOG_H

#include "dialog.h"

#include <memory>

class UserPasswordDialogPrivate;

// The password or PIN with which a workplace signs the user in to the opened desktop, below the
// user name (read-only unless the caller allows editing it). Both values are read trimmed.
class UserPasswordDialog : public Dialog
{
    Q_OBJECT

public:
    explicit UserPasswordDialog(QWidget *parent = nullptr);
    ~UserPasswordDialog() override;

    void setUser(const QString &user);
    QString getUser() const;
    void setUserEditable(bool editable);
    bool isUserEditable() const;
    void setPassword(const QString &password);
    QString getPassword() const;
    void setPasswordLabel(const TranslatableText &text);

public slots:
    void retranslate() override;

private:
    friend class UserPasswordDialogPrivate;
    const std::unique_ptr<UserPasswordDialogPrivate> d;
};

#endif // USERPASSWORDDIALOG_H
