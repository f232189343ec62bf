/*
 * Shows a spinner, a text and a Cancel button while some work runs. The constructor builds the
 * form, binds the label to a translator and puts the spinner into its placeholder; setText() then
 * changes the text through that translator. The show, hide and close handlers lead to
 * updateSpinnerState(), which runs the animation by the dialog's visibility, and updateStyle()
 * recolours it. Cancel rejects the dialog, whereas code that has finished its work ends it through
 * dismiss().
 */
#include "operationdialog.h"
#include "operationdialog_p.h"

#include "displaytext.h"

#include "standardbuttonsretranslator.h"
#include "style.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const int spinnerSize = 60;

} // namespace

OperationDialogPrivate::OperationDialogPrivate(OperationDialog *q)
    : q(q)
{
}

void OperationDialogPrivate::setupForm()
{
    q->setObjectName(QStringLiteral("OperationDialog"));
    // Minimum and maximum equal the initial size, so the dialog does not grow with its text; a
    // long message has to wrap within this height.
    q->resize(Dialog::prettyWidth(), 148);
    q->setMinimumSize(Dialog::prettyWidth(), 148);
    q->setMaximumSize(Dialog::prettyWidth(), 148);

    gridLayout = new QGridLayout(q);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(12);
    gridLayout->setContentsMargins(12, 12, 12, 12);

    spinnerPlaceholder = new QWidget(q);
    spinnerPlaceholder->setObjectName(QStringLiteral("spinnerPlaceholder"));
    spinnerPlaceholder->setMinimumSize(spinnerSize, spinnerSize);
    spinnerPlaceholder->setMaximumSize(spinnerSize, spinnerSize);
    gridLayout->addWidget(spinnerPlaceholder, 0, 0);

    text = new QLabel(q);
    text->setObjectName(QStringLiteral("text"));
    text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    text->setWordWrap(true);
    // the broker's messages while it prepares a workplace come here
    text->setTextFormat(Qt::PlainText);
    gridLayout->addWidget(text, 0, 1);

    buttonBox = new QDialogButtonBox(q);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setStandardButtons(QDialogButtonBox::NoButton);
    gridLayout->addWidget(buttonBox, 1, 0, 1, 2);
}

// Reads the visibility instead of taking a flag, so the show, hide and close handlers can share it
// and a repeated call asks for the same state again.
void OperationDialogPrivate::updateSpinnerState()
{
    if (!spinner)
        return;
    if (q->isVisible())
        spinner->start();
    else
        spinner->stop();
}

void OperationDialogPrivate::updateSpinnerColor()
{
    if (!spinner)
        return;
    // Without a current style the spinner keeps the colour it had.
    if (Style *style = q->currentStyle())
        spinner->setColor(style->getColor(Style::Foreground));
    spinner->update();
}

OperationDialog::OperationDialog(QWidget *parent, Qt::WindowFlags flags)
    : Dialog(parent, flags)
    , d(new OperationDialogPrivate(this))
{
    d->setupForm();
    d->textTranslator =
        new DisplayTextTranslator(d->text, QStringLiteral("text"), TranslatableText());
    setAttribute(Qt::WA_DeleteOnClose);

    d->cancelButton = new QPushButton;
    new PropertyTranslator(d->cancelButton, QStringLiteral("text"),
                           StandardButtonsRetranslator::getButtonText(QDialogButtonBox::Cancel));
    // The button was made without a parent; the box takes ownership of it here.
    d->buttonBox->addButton(d->cancelButton, QDialogButtonBox::RejectRole);

    d->spinnerPlaceholder->setFixedSize(spinnerSize, spinnerSize);
    auto *spinner = new WaitingSpinnerWidget(d->spinnerPlaceholder, true, false);
    spinner->setFixedSize(spinnerSize, spinnerSize);
    spinner->setRoundness(64);
    spinner->setMinimumTrailOpacity(16);
    spinner->setTrailFadePercentage(64);
    spinner->setNumberOfLines(12);
    spinner->setLineLength(18);
    spinner->setLineWidth(6);
    spinner->setInnerRadius(12);
    spinner->setRevolutionsPerSecond(1);
    auto *spinnerLayout = new QVBoxLayout(d->spinnerPlaceholder);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    spinnerLayout->addWidget(spinner);
    d->spinner = spinner;

    // The qualified call skips this class's own updateStyle(), so the spinner's colour is set by a
    // call of its own.
    StyleInterface::updateStyle();
    d->updateSpinnerColor();
    retranslate();
    connect(d->cancelButton, &QPushButton::clicked, this, &OperationDialog::reject);
}

OperationDialog::~OperationDialog() = default;

void OperationDialog::setText(const TranslatableText &text)
{
    d->textTranslator->setText(text);
}

void OperationDialog::setText(const QString &text)
{
    setText(TranslatableText::noTr(text));
}

void OperationDialog::dismiss(QPointer<OperationDialog> &dialog)
{
    if (!dialog)
        return;
    dialog->done(QDialog::Accepted);
    // WA_DeleteOnClose may have scheduled the deletion already; Qt allows deleteLater() to be
    // called more than once.
    dialog->deleteLater();
    dialog.clear();
}

void OperationDialog::updateStyle()
{
    StyleInterface::updateStyle();
    d->updateSpinnerColor();
}

void OperationDialog::showEvent(QShowEvent *event)
{
    Dialog::showEvent(event);
    d->updateSpinnerState();
}

void OperationDialog::hideEvent(QHideEvent *event)
{
    // Qt clears the visible state before it sends the hide event, so isVisible() is already false
    // here and the spinner stops.
    d->updateSpinnerState();
    Dialog::hideEvent(event);
}

void OperationDialog::closeEvent(QCloseEvent *event)
{
    // Handling the close may end in the dialog's deletion, so `d` is used afterwards only if this
    // guard is still set. A refused close leaves the spinner as it is.
    QPointer<OperationDialog> alive(this);
    Dialog::closeEvent(event);
    if (alive && event->isAccepted())
        d->updateSpinnerState();
}
