/*
 * Keeps the widgets and the spinner of OperationDialog out of its public header. The dialog owns
 * this object and calls it to build the form and to bring the spinner in line with visibility and
 * style.
 */
#ifndef OPERATIONDIALOG_P_H
#define OPERATIONDIALOG_P_H

#include "operationdialog.h"
#include "propertytranslator.h"
#include "waitingspinnerwidget.h"

#include <QPointer>

class QDialogButtonBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QWidget;

class OperationDialogPrivate
{
public:
    explicit OperationDialogPrivate(OperationDialog *q);

    static const OperationDialogPrivate *get(const OperationDialog *dialog)
    {
        return dialog->d.get();
    }

    void setupForm();
    void updateSpinnerState();
    void updateSpinnerColor();

    OperationDialog *const q;

    // the form
    QGridLayout *gridLayout = nullptr;
    QWidget *spinnerPlaceholder = nullptr;
    QLabel *text = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
    QPushButton *cancelButton = nullptr;

    QPointer<WaitingSpinnerWidget> spinner;
    // setText() uses this without a null check, so it must stay valid while the dialog lives.
    PropertyTranslator *textTranslator = nullptr;
};

#endif // OPERATIONDIALOG_P_H
