#ifndef NEWSERVERDIALOG_H
#define NEWSERVERDIALOG_H

#include "dialog.h"

#include <memory>

class NewServerDialogPrivate;

// "Adding a new server": one address field; OK is enabled only while the address, completed
// to a URL, is one a server may have. The opener reads getServerUrl() after acceptance.
class NewServerDialog : public Dialog
{
    Q_OBJECT

public:
    explicit NewServerDialog(QWidget *parent = nullptr);
    ~NewServerDialog() override;

    // The field's text without surrounding blanks, with "https://" put in front when it names
    // no scheme.
    QString getServerUrl() const;

public slots:
    void retranslate() override;
    void validateServerHost();

private:
    const std::unique_ptr<NewServerDialogPrivate> d;
};

#endif // NEWSERVERDIALOG_H
