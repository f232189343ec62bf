#ifndef OTPDIALOG_H
#define OTPDIALOG_H

#include "dialog.h"

#include <memory>

class OTPDialogPrivate;

// The second factor of a login: the broker's prompt above one hidden code field. The caller
// gives the title and the prompt, and reads the code after OK.
class OTPDialog : public Dialog
{
    Q_OBJECT

public:
    explicit OTPDialog(QWidget *parent = nullptr);
    ~OTPDialog() override;

    void setPasswordLabel(const TranslatableText &text);
    // Fills the field with the code trimmed; what the user types is read back untouched.
    void setPassword(const QString &password);
    QString getPassword() const;

public slots:
    void retranslate() override;

private:
    friend class OTPDialogPrivate;
    const std::unique_ptr<OTPDialogPrivate> d;
};

#endif // OTPDIALOG_H
