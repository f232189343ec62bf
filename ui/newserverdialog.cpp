/*
 * Asks for a server address and lets the user confirm it once it passes validation. The
 * constructor builds the form, adds the two buttons and connects them; from then on each edit of
 * the field runs validateServerHost(), which takes the normalized text from getServerUrl() and
 * switches OK on or off. The private class holds the widgets, and its form must exist before
 * retranslate() or the validation touches them.
 */
#include "newserverdialog.h"

#include "propertytranslator.h"
#include "server.h"
#include "standardbuttonsretranslator.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

class NewServerDialogPrivate
{
public:
    explicit NewServerDialogPrivate(NewServerDialog *q)
        : q(q)
    {
    }

    void setupForm();

    NewServerDialog *const q;
    QGridLayout *gridLayout = nullptr;
    QLabel *serverUrlLabel = nullptr;
    QLineEdit *serverUrl = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
    QPointer<QPushButton> okButton;
    QPointer<QPushButton> cancelButton;
};

void NewServerDialogPrivate::setupForm()
{
    q->setObjectName(QStringLiteral("NewServerDialog"));
    q->resize(395, 108);

    gridLayout = new QGridLayout(q);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(12);
    gridLayout->setContentsMargins(12, 12, 12, 12);

    serverUrlLabel = new QLabel(q);
    serverUrlLabel->setObjectName(QStringLiteral("serverUrlLabel"));
    gridLayout->addWidget(serverUrlLabel, 0, 0);

    serverUrl = new QLineEdit(q);
    serverUrl->setObjectName(QStringLiteral("serverUrl"));
    gridLayout->addWidget(serverUrl, 1, 0);

    buttonBox = new QDialogButtonBox(q);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::NoButton);
    gridLayout->addWidget(buttonBox, 2, 0);
}

NewServerDialog::NewServerDialog(QWidget *parent)
    : Dialog(parent)
    , d(new NewServerDialogPrivate(this))
{
    // The dialog deletes itself when closed, so the opener has to read getServerUrl() while it
    // handles the acceptance.
    setAttribute(Qt::WA_DeleteOnClose);
    d->setupForm();
    // Needs the label that setupForm() creates. The title and the button texts are bound to
    // translatable texts separately below.
    retranslate();
    setWindowTitleTr(TranslatableText("NewServerDialog",
                                      QT_TRANSLATE_NOOP("NewServerDialog", "Adding a new server")));

    d->okButton = new QPushButton;
    new PropertyTranslator(d->okButton, QStringLiteral("text"),
                           StandardButtonsRetranslator::getButtonText(QDialogButtonBox::Ok));
    d->buttonBox->addButton(d->okButton, QDialogButtonBox::AcceptRole);
    // The box's accepted() signal is not connected here; the click itself accepts the dialog.
    connect(d->okButton, &QPushButton::clicked, this, &NewServerDialog::accept);

    d->cancelButton = new QPushButton;
    new PropertyTranslator(d->cancelButton, QStringLiteral("text"),
                           StandardButtonsRetranslator::getButtonText(QDialogButtonBox::Cancel));
    d->buttonBox->addButton(d->cancelButton, QDialogButtonBox::RejectRole);
    connect(d->cancelButton, &QPushButton::clicked, this, &NewServerDialog::reject);

    connect(d->serverUrl, &QLineEdit::textChanged, this, &NewServerDialog::validateServerHost);
    // textChanged is not emitted for the initial empty field, so the first check is made by hand;
    // a new button would otherwise start enabled.
    validateServerHost();

    StyleInterface::updateStyle();
    setupFixedSize();
}

NewServerDialog::~NewServerDialog() = default;

QString NewServerDialog::getServerUrl() const
{
    return Server::getNormalizedUrl(d->serverUrl->text().trimmed());
}

void NewServerDialog::retranslate()
{
    d->serverUrlLabel->setText(
        QCoreApplication::translate("NewServerDialog", "Enter the connection server address"));
}

void NewServerDialog::validateServerHost()
{
    if (!d->okButton)
        return;
    Server::ValidateParams params;
    params.noScheme = false;
    // Checks the completed URL, the same string the opener will read, and not the raw text: "
    // host.example " is trimmed to "host.example" and gets its scheme before it is judged.
    d->okButton->setEnabled(Server::isValid(getServerUrl(), params));
}
