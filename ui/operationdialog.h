#ifndef OPERATIONDIALOG_H
#define OPERATIONDIALOG_H

#include "dialog.h"

#include <QPointer>

#include <memory>

class OperationDialogPrivate;

// The busy dialog a task shows while it waits for the broker: a spinner, one line of text and
// Cancel. Cancel, Escape and the close button reject it; the spinner runs while it is visible.
class OperationDialog : public Dialog
{
    Q_OBJECT

public:
    explicit OperationDialog(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~OperationDialog() override;

    void setText(const TranslatableText &text);
    void setText(const QString &text);

    // Closes a task's busy dialog as accepted, so closing it never reads as the user's Cancel,
    // deletes it later and clears the pointer. Does nothing when the dialog is already gone.
    static void dismiss(QPointer<OperationDialog> &dialog);

public slots:
    void updateStyle() override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    friend class OperationDialogPrivate;
    const std::unique_ptr<OperationDialogPrivate> d;
};

#endif // OPERATIONDIALOG_H
