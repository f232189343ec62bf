#ifndef SMARTCARDDIALOG_H
#define SMARTCARDDIALOG_H

#include "dialog.h"

#include <memory>
#include <string>
#include <vector>

class SmartcardDialogPrivate;

// The dialog of the smart-card login: a page that asks for a token while none is plugged in,
// and a page for the token (shown only when there are several), the certificate and the PIN.
// It knows nothing of tokens: its owner fills the lists, enables the entry and listens to the
// signals.
class SmartcardDialog : public Dialog
{
    Q_OBJECT

public:
    explicit SmartcardDialog(QWidget *parent = nullptr);
    ~SmartcardDialog() override;

    // The broker address, shown in the title.
    void setServerUrl(const QString &url);
    // Shows the insert-token page; OK then asks to look for tokens again.
    void waitSmartcardPluggingIn();
    // Shows the PIN page; OK then hands over the PIN and the chosen certificate.
    void setUserCredentialsMode();

    void setSmartcardsList(const std::vector<std::string> &names);
    void setIsSmartcardSupported(bool supported);
    void setCertsList(const std::vector<std::string> &names);
    void setErrorMessage(const TranslatableText &text);

    // Wider than the other dialogs: the certificate names are long.
    static int prettyWidth();

public slots:
    void retranslate() override;
    void updateStyle() override;

signals:
    void smartcardChanged(int num);
    // The PIN as typed; certNumber is -1 when there is no certificate to choose.
    void userPin(QString pin, int certNumber);
    void tokenPluggedIn();

private:
    friend class SmartcardDialogPrivate;
    const std::unique_ptr<SmartcardDialogPrivate> d;
};

#endif // SMARTCARDDIALOG_H
