/*
 * Asks for a one-time code under a prompt that can be replaced. The constructor builds the form,
 * turns the field into a hidden one through PasswordEditController, adds OK and Cancel and finally
 * sets a default prompt. Changes of the field reach updateOkButton(), which keeps OK disabled
 * while the field is empty, and changes of the prompt reach updateSize(), which lays the form out
 * again and fixes the dialog's size. The private class holds the widgets these steps share, so
 * setupForm() has to run first.
 */
#include "otpdialog.h"

#include "displaytext.h"
#include "passwordeditcontroller.h"
#include "propertytranslator.h"
#include "standardbuttonsretranslator.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>

class OTPDialogPrivate
{
public:
    explicit OTPDialogPrivate(OTPDialog *q)
        : q(q)
    {
    }

    void setupForm();
    void updateOkButton();
    void updateSize();

    OTPDialog *const q;

    // the form
    QGridLayout *gridLayout_2 = nullptr;
    QWidget *content = nullptr;
    QGridLayout *gridLayout = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QWidget *passwordLabelSpacer = nullptr;
    QLabel *passwordLabel = nullptr;
    QLineEdit *passwordLineEdit = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    QPointer<QPushButton> okButton;
    QPointer<PropertyTranslator> passwordLabelTranslator;
};

void OTPDialogPrivate::setupForm()
{
    q->setObjectName(QStringLiteral("OTPDialog"));
    q->resize(Dialog::prettyWidth(), 195);

    gridLayout_2 = new QGridLayout(q);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    gridLayout_2->setSpacing(0);
    gridLayout_2->setContentsMargins(0, 0, 0, 0);
    content = new QWidget(q);
    content->setObjectName(QStringLiteral("content"));
    gridLayout_2->addWidget(content, 0, 0);

    gridLayout = new QGridLayout(content);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(6);
    gridLayout->setContentsMargins(12, 12, 12, 12);
    // This spacer and the one in verticalLayout are the expanding items, so spare height goes
    // above the prompt and above the buttons, not between the prompt and its field.
    gridLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 0);

    // Made without a parent; addLayout() below makes it a child of gridLayout, which is also how
    // updateSize() can find it.
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    passwordLabelSpacer = new QWidget(content);
    passwordLabelSpacer->setObjectName(QStringLiteral("passwordLabelSpacer"));
    passwordLabelSpacer->setFixedSize(16, 8);
    passwordLabel = new QLabel(content);
    passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
    passwordLabel->setWordWrap(true);
    // the broker's prompt for the second factor
    passwordLabel->setTextFormat(Qt::PlainText);
    horizontalLayout->addWidget(passwordLabelSpacer);
    // Of the two items the prompt alone has a stretch factor, so it takes the width left beside
    // the 16 pixel spacer.
    horizontalLayout->addWidget(passwordLabel, 1);
    gridLayout->addLayout(horizontalLayout, 1, 0);

    passwordLineEdit = new QLineEdit(content);
    passwordLineEdit->setObjectName(QStringLiteral("passwordLineEdit"));
    gridLayout->addWidget(passwordLineEdit, 2, 0);

    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(0, 12, 0, 0);
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    buttonBox = new QDialogButtonBox(content);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setStandardButtons(QDialogButtonBox::NoButton);
    verticalLayout->addWidget(buttonBox);
    gridLayout->addLayout(verticalLayout, 3, 0);
}

void OTPDialogPrivate::updateOkButton()
{
    if (!okButton)
        return;
    // Untrimmed on purpose: what the broker accepts as a code is the broker's business.
    okButton->setEnabled(!passwordLineEdit->text().isEmpty());
}

// findChildren() lists an outer layout before those nested in it: gridLayout_2, then gridLayout,
// then horizontalLayout and verticalLayout. Reversed, the inner ones are activated first, so an
// outer layout works with fresh size hints of its content. The dialog's size is fixed after that,
// since it depends on the result.
void OTPDialogPrivate::updateSize()
{
    QList<QLayout *> layouts = q->findChildren<QLayout *>();
    std::reverse(layouts.begin(), layouts.end());
    for (QLayout *layout : layouts)
        layout->activate();
    q->setupFixedSize();
}

OTPDialog::OTPDialog(QWidget *parent)
    : Dialog(parent)
    , d(new OTPDialogPrivate(this))
{
    setAttribute(Qt::WA_DeleteOnClose);

    d->setupForm();
    // The controller is a child of the line edit and is deleted with it, so no pointer is kept.
    new PasswordEditController(d->passwordLineEdit);

    setWindowTitleTr(TranslatableText::noTr(QString()));
    // Starts with an empty text; setPasswordLabel() at the end of the constructor supplies the
    // default prompt through this translator.
    d->passwordLabelTranslator =
        new DisplayTextTranslator(d->passwordLabel, QStringLiteral("text"), TranslatableText());

    d->okButton = new QPushButton(d->buttonBox);
    d->okButton->setObjectName(QStringLiteral("okButton"));
    new PropertyTranslator(d->okButton, QStringLiteral("text"),
                           StandardButtonsRetranslator::getButtonText(QDialogButtonBox::Ok));
    d->buttonBox->addButton(d->okButton, QDialogButtonBox::AcceptRole);
    connect(d->okButton, &QPushButton::clicked, this, &OTPDialog::accept);
    auto *cancelButton = new QPushButton(d->buttonBox);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    new PropertyTranslator(cancelButton, QStringLiteral("text"),
                           StandardButtonsRetranslator::getButtonText(QDialogButtonBox::Cancel));
    d->buttonBox->addButton(cancelButton, QDialogButtonBox::RejectRole);
    connect(cancelButton, &QPushButton::clicked, this, &OTPDialog::reject);

    // Typing and setPassword() both change the field's text and so reach updateOkButton() through
    // this signal; the direct call that follows covers the empty field at the start.
    connect(d->passwordLineEdit, &QLineEdit::textChanged, this, [this]() { d->updateOkButton(); });
    d->updateOkButton();

    StyleInterface::updateStyle();

    // Comes last because it also fixes the dialog's size, which has to take in the buttons and the
    // style.
    setPasswordLabel(
        TranslatableText("OTPDialog", QT_TRANSLATE_NOOP("OTPDialog", "Please enter the OTP")));
}

// Defaulted here, where OTPDialogPrivate is a complete type, because the unique_ptr needs its full
// definition to delete it.
OTPDialog::~OTPDialog() = default;

// A new prompt can wrap to another number of lines, so the size is worked out again after each
// change.
void OTPDialog::setPasswordLabel(const TranslatableText &text)
{
    if (d->passwordLabelTranslator)
        d->passwordLabelTranslator->setText(text);
    d->updateSize();
}

// " 123456 " is stored as "123456". Blanks alone become an empty field and leave OK disabled,
// while a blank typed by hand enables it.
void OTPDialog::setPassword(const QString &password)
{
    d->passwordLineEdit->setText(password.trimmed());
}

QString OTPDialog::getPassword() const
{
    return d->passwordLineEdit->text();
}

void OTPDialog::retranslate()
{
    // The form's own title is empty; the title binding, which reacts to the language after the
    // dialog, puts the caller's title back.
    setWindowTitle(QString());
}
