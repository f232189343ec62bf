/*
 * Builds a two-field sign-in form in code and keeps its OK button in step with what the fields
 * hold. The constructor creates the widgets, binds the password caption and the button texts to
 * translators, connects the signals and only then works out the first state. After that the
 * setters write straight into the line edits, whose textChanged() signals refresh the OK button.
 * The user field's enabled state and the focus are refreshed separately, by the setters that
 * affect them.
 */
#include "userpassworddialog.h"

#include "displaytext.h"
#include "passwordeditcontroller.h"
#include "propertytranslator.h"
#include "standardbuttonsretranslator.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// Used for the lookup at run time. It has to equal the context literal inside QT_TRANSLATE_NOOP,
// or the marked text is not found in the translations.
const char *const Context = "UserPasswordDialog";

// Makes one caption row: a fixed spacer widget, then a label that takes the remaining width. The
// label is handed back through the out parameter. The widgets belong to the parent, but the layout
// has no owner until the caller adds it to another layout.
QHBoxLayout *captionLine(QWidget *parent, const char *name, const char *spacerName, QLabel **label,
                         const char *labelName)
{
    auto *line = new QHBoxLayout();
    line->setObjectName(QLatin1String(name));
    line->setSpacing(0);
    line->setContentsMargins(0, 0, 0, 0);
    auto *spacer = new QWidget(parent);
    spacer->setObjectName(QLatin1String(spacerName));
    spacer->setFixedSize(16, 8);
    *label = new QLabel(parent);
    (*label)->setObjectName(QLatin1String(labelName));
    line->addWidget(spacer);
    line->addWidget(*label, 1);
    return line;
}

} // namespace

class UserPasswordDialogPrivate
{
public:
    explicit UserPasswordDialogPrivate(UserPasswordDialog *q)
        : q(q)
    {
    }

    void setupForm();
    void updateUserState();
    void updateOkButton();

    UserPasswordDialog *const q;

    // the form
    QGridLayout *gridLayout_2 = nullptr;
    QWidget *content = nullptr;
    QGridLayout *gridLayout = nullptr;
    QLabel *userLabel = nullptr;
    QLineEdit *userLineEdit = nullptr;
    QLabel *passwordLabel = nullptr;
    QLineEdit *passwordLineEdit = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    // Both guarded pointers turn null by themselves if the object they point to is deleted, which
    // is why they are tested before use.
    QPointer<QPushButton> okButton;
    // Kept apart from the field's enabled state, which also depends on the name, so
    // isUserEditable() returns what the caller set.
    bool userEditable = false;
    QPointer<PropertyTranslator> passwordLabelTranslator;
};

// The outer grid has no margins, so the content widget fills the dialog, and the inner grid
// provides the 12 pixel border. Its rows are caption, field, caption, field and buttons. The label
// texts and the buttons are left to the constructor.
void UserPasswordDialogPrivate::setupForm()
{
    q->setObjectName(QStringLiteral("UserPasswordDialog"));
    q->resize(Dialog::prettyWidth(), 180);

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

    gridLayout->addLayout(
        captionLine(content, "horizontalLayout_2", "userLabelSpacer", &userLabel, "userLabel"), 0,
        0);
    userLineEdit = new QLineEdit(content);
    userLineEdit->setObjectName(QStringLiteral("userLineEdit"));
    gridLayout->addWidget(userLineEdit, 1, 0);

    gridLayout->addLayout(captionLine(content, "horizontalLayout", "passwordLabelSpacer",
                                      &passwordLabel, "passwordLabel"),
                          2, 0);
    passwordLineEdit = new QLineEdit(content);
    passwordLineEdit->setObjectName(QStringLiteral("passwordLineEdit"));
    gridLayout->addWidget(passwordLineEdit, 3, 0);

    auto *verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(0, 12, 0, 0);
    // The expanding spacer takes up spare height and keeps the buttons at the bottom edge.
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    buttonBox = new QDialogButtonBox(content);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    // No standard buttons: the constructor adds its own, with translated texts.
    buttonBox->setStandardButtons(QDialogButtonBox::NoButton);
    verticalLayout->addWidget(buttonBox);
    gridLayout->addLayout(verticalLayout, 4, 0);

    QWidget::setTabOrder(userLineEdit, passwordLineEdit);
}

// Called by the constructor, setUser() and setUserEditable(), not on textChanged(), so the focus
// does not jump while the user types.
void UserPasswordDialogPrivate::updateUserState()
{
    const bool enabled = !userLineEdit->text().trimmed().isEmpty() && userEditable;
    userLineEdit->setEnabled(enabled);
    // A disabled field cannot take the focus, so the password field gets it instead.
    if (enabled)
        userLineEdit->setFocus(Qt::OtherFocusReason);
    else
        passwordLineEdit->setFocus(Qt::OtherFocusReason);
}

void UserPasswordDialogPrivate::updateOkButton()
{
    if (!okButton)
        return;
    // Tests the trimmed texts, as the getters return them: a password of three blanks leaves the
    // button disabled, " ab " enables it and is read as "ab".
    okButton->setEnabled(!userLineEdit->text().trimmed().isEmpty()
                         && !passwordLineEdit->text().trimmed().isEmpty());
}

UserPasswordDialog::UserPasswordDialog(QWidget *parent)
    : Dialog(parent)
    , d(new UserPasswordDialogPrivate(this))
{
    // The dialog is deleted once it closes, so it must be created on the heap and its values read
    // before then.
    setAttribute(Qt::WA_DeleteOnClose);

    d->setupForm();
    d->userLabel->setText(QCoreApplication::translate("UserPasswordDialog", "Username"));
    new PasswordEditController(d->passwordLineEdit);

    setWindowTitleTr(TranslatableText::noTr(QString()));
    // The translator starts with an empty text and is kept, so that setPasswordLabel() can later
    // replace the caption through the same binding.
    d->passwordLabelTranslator =
        new DisplayTextTranslator(d->passwordLabel, QStringLiteral("text"), TranslatableText());
    d->passwordLabelTranslator->setText(
        TranslatableText(Context, QT_TRANSLATE_NOOP("UserPasswordDialog", "Password")));

    d->okButton = new QPushButton(d->buttonBox);
    d->okButton->setObjectName(QStringLiteral("okButton"));
    new PropertyTranslator(d->okButton, QStringLiteral("text"),
                           StandardButtonsRetranslator::getButtonText(QDialogButtonBox::Ok));
    d->buttonBox->addButton(d->okButton, QDialogButtonBox::AcceptRole);
    // Each button is connected directly to its slot. The accepted() and rejected() signals of the
    // box stay unconnected; connecting them too would run the slot twice for one click. The roles
    // let the box place the buttons in the platform's order.
    connect(d->okButton, &QPushButton::clicked, this, &UserPasswordDialog::accept);
    auto *cancelButton = new QPushButton(d->buttonBox);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    new PropertyTranslator(cancelButton, QStringLiteral("text"),
                           StandardButtonsRetranslator::getButtonText(QDialogButtonBox::Cancel));
    d->buttonBox->addButton(cancelButton, QDialogButtonBox::RejectRole);
    connect(cancelButton, &QPushButton::clicked, this, &UserPasswordDialog::reject);

    // These also cover setUser() and setPassword(), because setText() emits textChanged() when the
    // text differs.
    connect(d->userLineEdit, &QLineEdit::textChanged, this, [this]() { d->updateOkButton(); });
    connect(d->passwordLineEdit, &QLineEdit::textChanged, this, [this]() { d->updateOkButton(); });

    // No signal has fired yet, so the first state is set by hand; with both fields empty the OK
    // button starts disabled.
    d->updateUserState();
    d->updateOkButton();
    StyleInterface::updateStyle();
    // Comes last, when the widgets, their texts and the style are in place.
    setupFixedSize();
}

UserPasswordDialog::~UserPasswordDialog() = default;

// The name is part of the condition for the field's enabled state, so that state is worked out
// again here.
void UserPasswordDialog::setUser(const QString &user)
{
    d->userLineEdit->setText(user.trimmed());
    d->updateUserState();
}

QString UserPasswordDialog::getUser() const
{
    return d->userLineEdit->text().trimmed();
}

// May move the focus as well, since updateUserState() sets it each time.
void UserPasswordDialog::setUserEditable(bool editable)
{
    d->userEditable = editable;
    d->updateUserState();
}

bool UserPasswordDialog::isUserEditable() const
{
    return d->userEditable;
}

void UserPasswordDialog::setPassword(const QString &password)
{
    d->passwordLineEdit->setText(password.trimmed());
}

QString UserPasswordDialog::getPassword() const
{
    return d->passwordLineEdit->text().trimmed();
}

void UserPasswordDialog::setPasswordLabel(const TranslatableText &text)
{
    if (d->passwordLabelTranslator)
        d->passwordLabelTranslator->setText(text);
}

// Only the user caption is set again here, because it was set as plain text; the password caption
// and the buttons have translators.
void UserPasswordDialog::retranslate()
{
    // The title binding reacts to the language after the dialog and restores the caller's title.
    setWindowTitle(QString());
    d->userLabel->setText(QCoreApplication::translate("UserPasswordDialog", "Username"));
}
