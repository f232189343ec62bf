/*
 * Builds the login form of a broker and keeps it in step with the chosen authenticator. Each
 * authenticator is stored as a ServerAuth value in its combo box item; selectedAuth reads it back,
 * and captions, visible fields, picture and OK state are derived from it. A new choice runs
 * updateStates, which passes through updateCredFields and setCredWidgetPage before it reaches
 * updateOkButton, because the OK condition reads the noCredentials flag set on the way. A new
 * password type takes the shorter path through onPassTypeUpdated.
 */
#include "serverconnectiondialog.h"

#include "displaytext.h"
#include "logs_cli.h"
#include "passtypewrapper.h"
#include "passwordeditcontroller.h"
#include "propertytranslator.h"
#include "standardbuttonsretranslator.h"
#include "style.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Has to equal the context literal in the QT_TRANSLATE_NOOP entries below: a translation is looked
// up by context and source text together.
const char *const Context = "ServerConnectionDialog";
// The authenticator's name as it was handed in. The item's display text has gone through
// displayText and may be cut, so lookups and getAuth use this role.
const int NameRole = Qt::UserRole + 1;
// The whole ServerAuth, so that its properties can be asked without going back to the list given
// to setAuths.
const int AuthRole = Qt::UserRole + 2;
// Page positions in credStackedWidget; they follow from the order in which setupForm adds the two
// pages.
const int RegularLoginPage = 0;
const int ImagePage = 1;
const int PictureSide = 128;

TranslatableText text(const char *source)
{
    return TranslatableText(Context, source);
}

// The texts the dialog binds, listed once so that the translation tools find them.
const char *const AuthenticationText =
    QT_TRANSLATE_NOOP("ServerConnectionDialog", "Authentication");
const char *const WrongAuthText =
    QT_TRANSLATE_NOOP("ServerConnectionDialog", "Wrong authenticator received");
const char *const LoginText = QT_TRANSLATE_NOOP("ServerConnectionDialog", "Login");
const char *const PasswordText = QT_TRANSLATE_NOOP("ServerConnectionDialog", "Password");
const char *const NotUsedText =
    QT_TRANSLATE_NOOP("ServerConnectionDialog", "not used for this authentication");
const char *const TitleText = QT_TRANSLATE_NOOP("ServerConnectionDialog", "Server Authentication");

// The width of 16 pixels is the indent of a caption; the password type row gets the same indent
// from a layout margin instead.
QWidget *labelSpacer(QWidget *parent, const char *name)
{
    auto *spacer = new QWidget(parent);
    spacer->setObjectName(QLatin1String(name));
    spacer->setFixedSize(16, 8);
    return spacer;
}

// A caption indented by a fixed spacer, the way every field of the client's forms is labelled.
QGridLayout *captionGrid(QLayout *parentLayout, const char *name)
{
    // Made without a parent. A caller that passes a null layout has to add the grid to one itself,
    // which also hands over the ownership.
    auto *grid = new QGridLayout();
    grid->setObjectName(QLatin1String(name));
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(4);
    grid->setContentsMargins(0, 0, 0, 0);
    // The cast yields null for a null pointer and for a layout that is not a box, and the grid is
    // then only returned.
    if (auto *box = qobject_cast<QBoxLayout *>(parentLayout))
        box->addLayout(grid);
    return grid;
}

} // namespace

// State and widgets of the dialog. The widgets end up as children of the dialog or of its inner
// widgets, so Qt deletes them and the plain pointers here own nothing.
class ServerConnectionDialogPrivate
{
public:
    explicit ServerConnectionDialogPrivate(ServerConnectionDialog *q)
        : q(q)
    {
    }

    void setupForm();
    void setFixedTexts();

    bool selectedAuth(ServerAuth *auth) const;
    bool isWebAuth() const;
    bool isOtpInUse() const;

    void updateStates();
    void updateCredFields();
    void setCredWidgetPage();
    void drawPicture();
    void updateFocus();
    void updateSize();
    void fillPassTypes();

    // The dialog owns this object through a unique_ptr, so the pointer back stays valid for as
    // long as this object lives.
    ServerConnectionDialog *const q;

    // the form
    QGridLayout *gridLayout_7 = nullptr;
    QWidget *content = nullptr;
    QGridLayout *gridLayout_6 = nullptr;
    QGridLayout *gridLayout = nullptr;
    QWidget *addressSpacer = nullptr;
    QLabel *addressLabel = nullptr;
    QLineEdit *addressEdit = nullptr;
    QLabel *errorLabel = nullptr;
    QLabel *errorInfo = nullptr;
    QGridLayout *gridLayout_3 = nullptr;
    QWidget *authSpacer = nullptr;
    QLabel *authLabel = nullptr;
    QComboBox *authCombobox = nullptr;
    QStackedWidget *credStackedWidget = nullptr;
    QWidget *regularLoginPage = nullptr;
    QGridLayout *gridLayout_4 = nullptr;
    QWidget *loginSpacer = nullptr;
    QLabel *loginLabel = nullptr;
    QLineEdit *loginEdit = nullptr;
    QGridLayout *passTypeLayout = nullptr;
    QHBoxLayout *horizontalLayout_3 = nullptr;
    QLabel *passTypeLabel = nullptr;
    QComboBox *passTypeCombobox = nullptr;
    QGridLayout *gridLayout_5 = nullptr;
    QWidget *passwordSpacer = nullptr;
    QLabel *passwordLabel = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QWidget *OTPLabelPlaceholder = nullptr;
    QGridLayout *gridLayout_2 = nullptr;
    QWidget *OTPSpacer = nullptr;
    QLabel *OTPLabel = nullptr;
    QLineEdit *OTPEdit = nullptr;
    QWidget *imagePage = nullptr;
    QLabel *noNeedCredImage = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    QPointer<QPushButton> okButton;
    QPointer<QPushButton> cancelButton;

    // Null until the constructor creates the translators, which is why the methods that set texts
    // through them test them first.
    QPointer<PropertyTranslator> errorInfoTranslator;
    QPointer<PropertyTranslator> authLabelTranslator;
    QPointer<PropertyTranslator> loginLabelTranslator;
    QPointer<PropertyTranslator> passwordLabelTranslator;

    QString serverVersion;
    // Names the broker in the log message of getLogin; the form itself does not show it.
    QString serverId;
    // File name of the picture on the image page, empty while credentials are typed. Kept so that
    // updateStyle can draw the picture again for another theme.
    QString pictureName;
    // True for Kerberos and smart card authenticators. Written by setCredWidgetPage and read by
    // updateOkButton, which then asks for neither login nor password.
    bool noCredentials = false;

    // The model made by the latest setAuths call, remembered so that the next call can delete it.
    QPointer<QStandardItemModel> authModel;
};

// Creates widgets and layouts only. Texts come afterwards from setFixedTexts and the translators,
// and signals are connected at the end of the constructor, so nothing here sets off an update.
void ServerConnectionDialogPrivate::setupForm()
{
    q->setObjectName(QStringLiteral("ServerConnectionDialog"));
    q->resize(Dialog::prettyWidth(), 489);

    gridLayout_7 = new QGridLayout(q);
    gridLayout_7->setObjectName(QStringLiteral("gridLayout_7"));
    gridLayout_7->setHorizontalSpacing(0);
    gridLayout_7->setContentsMargins(0, 0, 0, 0);

    content = new QWidget(q);
    content->setObjectName(QStringLiteral("content"));
    gridLayout_7->addWidget(content, 0, 0);

    gridLayout_6 = new QGridLayout(content);
    gridLayout_6->setObjectName(QStringLiteral("gridLayout_6"));
    gridLayout_6->setContentsMargins(12, 12, 12, 12);

    // row 0: the broker address, read-only
    gridLayout = captionGrid(nullptr, "gridLayout");
    addressSpacer = labelSpacer(content, "addressSpacer");
    addressLabel = new QLabel(content);
    addressLabel->setObjectName(QStringLiteral("addressLabel"));
    addressEdit = new QLineEdit(content);
    addressEdit->setObjectName(QStringLiteral("addressEdit"));
    addressEdit->setReadOnly(true);
    // Keeps the address, which cannot be edited, out of the tab order, so that the focus moves
    // between fields that can be filled in.
    addressEdit->setFocusPolicy(Qt::NoFocus);
    // Matched by the selector QLineEdit[NoHover=true] in the style sheet that updateStyle gives
    // this field.
    addressEdit->setProperty("NoHover", true);
    gridLayout->addWidget(addressSpacer, 0, 0);
    gridLayout->addWidget(addressLabel, 0, 1);
    gridLayout->addWidget(addressEdit, 1, 0, 1, 2);
    gridLayout_6->addLayout(gridLayout, 0, 0);

    // rows 1 and 2: the errors of the previous attempt
    errorLabel = new QLabel(content);
    errorLabel->setObjectName(QStringLiteral("errorLabel"));
    errorLabel->setAlignment(Qt::AlignCenter);
    errorLabel->setWordWrap(true);
    errorLabel->setProperty("warning", true);
    errorLabel->hide();
    gridLayout_6->addWidget(errorLabel, 1, 0);

    errorInfo = new QLabel(content);
    errorInfo->setObjectName(QStringLiteral("errorInfo"));
    errorInfo->setWordWrap(true);
    // the broker's reason for a failed login
    errorInfo->setTextFormat(Qt::PlainText);
    errorInfo->setProperty("warning", true);
    gridLayout_6->addWidget(errorInfo, 2, 0);

    // row 3: the authenticators
    gridLayout_3 = captionGrid(nullptr, "gridLayout_3");
    authSpacer = labelSpacer(content, "authSpacer");
    authLabel = new QLabel(content);
    authLabel->setObjectName(QStringLiteral("authLabel"));
    authCombobox = new QComboBox(content);
    authCombobox->setObjectName(QStringLiteral("authCombobox"));
    gridLayout_3->addWidget(authSpacer, 0, 0);
    gridLayout_3->addWidget(authLabel, 0, 1);
    gridLayout_3->addWidget(authCombobox, 1, 0, 1, 2);
    gridLayout_6->addLayout(gridLayout_3, 3, 0);

    // row 4: typed credentials, or a picture when there is nothing to type
    credStackedWidget = new QStackedWidget(content);
    credStackedWidget->setObjectName(QStringLiteral("credStackedWidget"));

    // Has no parent yet; addWidget on the stacked widget further down takes the page over.
    regularLoginPage = new QWidget();
    regularLoginPage->setObjectName(QStringLiteral("regularLoginPage"));
    auto *pageLayout = new QVBoxLayout(regularLoginPage);
    pageLayout->setObjectName(QStringLiteral("verticalLayout"));
    pageLayout->setContentsMargins(0, 0, 0, 0);

    gridLayout_4 = captionGrid(pageLayout, "gridLayout_4");
    loginSpacer = labelSpacer(regularLoginPage, "loginSpacer");
    loginLabel = new QLabel(regularLoginPage);
    loginLabel->setObjectName(QStringLiteral("loginLabel"));
    loginEdit = new QLineEdit(regularLoginPage);
    loginEdit->setObjectName(QStringLiteral("loginEdit"));
    gridLayout_4->addWidget(loginSpacer, 0, 0);
    gridLayout_4->addWidget(loginLabel, 0, 1);
    gridLayout_4->addWidget(loginEdit, 1, 0, 1, 2);

    passTypeLayout = captionGrid(pageLayout, "passTypeLayout");
    horizontalLayout_3 = new QHBoxLayout();
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    // The same 16 pixels that labelSpacer puts before the other captions.
    horizontalLayout_3->setContentsMargins(16, 0, 0, 0);
    passTypeLabel = new QLabel(regularLoginPage);
    passTypeLabel->setObjectName(QStringLiteral("passTypeLabel"));
    horizontalLayout_3->addWidget(passTypeLabel);
    passTypeCombobox = new QComboBox(regularLoginPage);
    passTypeCombobox->setObjectName(QStringLiteral("passTypeCombobox"));
    passTypeLayout->addLayout(horizontalLayout_3, 0, 0);
    passTypeLayout->addWidget(passTypeCombobox, 1, 0);

    gridLayout_5 = captionGrid(pageLayout, "gridLayout_5");
    // Unlike the other caption grids this one holds two fields side by side, password and one-time
    // code, so it needs a gap between its columns.
    gridLayout_5->setHorizontalSpacing(6);
    gridLayout_5->setContentsMargins(0, 0, 0, 0);
    auto *passwordCaption = new QHBoxLayout();
    passwordCaption->setObjectName(QStringLiteral("horizontalLayout_2"));
    passwordCaption->setSpacing(0);
    passwordSpacer = labelSpacer(regularLoginPage, "passwordSpacer");
    passwordLabel = new QLabel(regularLoginPage);
    passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
    passwordCaption->addWidget(passwordSpacer);
    passwordCaption->addWidget(passwordLabel, 1);
    passwordEdit = new QLineEdit(regularLoginPage);
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    gridLayout_5->addLayout(passwordCaption, 0, 0);
    gridLayout_5->addWidget(passwordEdit, 1, 0);

    // Spacer and caption of the code field share one container, so that updateStates can show or
    // hide both with a single call.
    OTPLabelPlaceholder = new QWidget(regularLoginPage);
    OTPLabelPlaceholder->setObjectName(QStringLiteral("OTPLabelPlaceholder"));
    gridLayout_2 = new QGridLayout(OTPLabelPlaceholder);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    gridLayout_2->setSpacing(0);
    gridLayout_2->setContentsMargins(0, 0, 0, 0);
    OTPSpacer = labelSpacer(OTPLabelPlaceholder, "OTPSpacer");
    OTPLabel = new QLabel(OTPLabelPlaceholder);
    OTPLabel->setObjectName(QStringLiteral("OTPLabel"));
    gridLayout_2->addWidget(OTPSpacer, 0, 0);
    gridLayout_2->addWidget(OTPLabel, 0, 1);
    OTPEdit = new QLineEdit(regularLoginPage);
    OTPEdit->setObjectName(QStringLiteral("OTPEdit"));
    OTPEdit->setFixedWidth(112);
    gridLayout_5->addWidget(OTPLabelPlaceholder, 0, 1);
    gridLayout_5->addWidget(OTPEdit, 1, 1);
    // The password column takes the spare width. The code field keeps its 112 pixels, and while it
    // is hidden the password field fills the row.
    gridLayout_5->setColumnStretch(0, 1);
    credStackedWidget->addWidget(regularLoginPage);

    imagePage = new QWidget();
    imagePage->setObjectName(QStringLiteral("imagePage"));
    auto *imageLayout = new QVBoxLayout(imagePage);
    imageLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    imageLayout->setContentsMargins(0, 0, 0, 0);
    noNeedCredImage = new QLabel(imagePage);
    noNeedCredImage->setObjectName(QStringLiteral("noNeedCredImage"));
    noNeedCredImage->setAlignment(Qt::AlignCenter);
    imageLayout->addWidget(noNeedCredImage);
    credStackedWidget->addWidget(imagePage);
    credStackedWidget->setCurrentIndex(RegularLoginPage);
    gridLayout_6->addWidget(credStackedWidget, 4, 0);

    // rows 8 and 9: room to grow, then the buttons
    gridLayout_6->addItem(new QSpacerItem(20, 1, QSizePolicy::Minimum, QSizePolicy::Expanding), 8,
                          0);
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(0, 12, 0, 0);
    buttonBox = new QDialogButtonBox(content);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    // The constructor adds its own buttons, whose captions are bound to translators and so follow
    // a language switch.
    buttonBox->setStandardButtons(QDialogButtonBox::NoButton);
    horizontalLayout->addWidget(buttonBox);
    gridLayout_6->addLayout(horizontalLayout, 9, 0);

    // Each call places its second widget behind its first, so the pairs have to be chained in form
    // order; a pair moved up would break the sequence.
    QWidget::setTabOrder(authCombobox, loginEdit);
    QWidget::setTabOrder(loginEdit, passTypeCombobox);
    QWidget::setTabOrder(passTypeCombobox, passwordEdit);
}

// Covers the captions that depend on the language alone, so it can be run again after a language
// switch. Captions that also depend on the authenticator are set by updateStates through their
// translators.
void ServerConnectionDialogPrivate::setFixedTexts()
{
    addressLabel->setText(QCoreApplication::translate("ServerConnectionDialog", "Address"));
    passTypeLabel->setText(QCoreApplication::translate("ServerConnectionDialog", "Password Type"));
    OTPLabel->setText(QCoreApplication::translate("ServerConnectionDialog", "OTP"));
    errorLabel->setText(
        QCoreApplication::translate("ServerConnectionDialog", "Authentication error!"));
}

// Returns false when nothing is chosen or the item carries no ServerAuth, and then leaves the
// target untouched: callers go on with the default-constructed value they passed in. A null
// pointer is allowed and only asks whether there is a choice.
bool ServerConnectionDialogPrivate::selectedAuth(ServerAuth *auth) const
{
    const int index = authCombobox->currentIndex();
    if (index < 0)
        return false;
    const QVariant value = authCombobox->itemData(index, AuthRole);
    if (!value.canConvert<ServerAuth>())
        return false;
    if (auth)
        *auth = value.value<ServerAuth>();
    return true;
}

// Also false while nothing is chosen, so the login fields stay enabled until a web authenticator
// is really selected.
bool ServerConnectionDialogPrivate::isWebAuth() const
{
    ServerAuth auth;
    return selectedAuth(&auth) && auth.isWebAuth();
}

// The one test behind the visibility of the code field, the OK condition, the focus and getOTP, so
// that these agree on whether a code is wanted.
bool ServerConnectionDialogPrivate::isOtpInUse() const
{
    // A multi-step code is asked for later, in a dialog of its own.
    ServerAuth auth;
    return selectedAuth(&auth) && auth.isOTP() && !auth.isMultiStep();
}

// Derives the form anew from the chosen authenticator. The captions start from their defaults on
// every run, so no note or warning of the previous choice is left behind.
void ServerConnectionDialogPrivate::updateStates()
{
    TranslatableText authText = text(AuthenticationText);
    TranslatableText loginText = text(LoginText);
    TranslatableText passwordText = text(PasswordText);

    ServerAuth auth;
    const bool selected = selectedAuth(&auth);
    // An empty choice is not an error: the warning appears only for a chosen item whose ServerAuth
    // is not valid.
    const bool invalid = selected && !auth.isValid();
    if (invalid)
        authText = text(WrongAuthText);
    authLabel->setProperty("warning", invalid);
    // Style sheet selectors on a dynamic property are not evaluated again when the property
    // changes, so the label has to be polished anew to show or lose the warning look.
    Style::unpolishAndPolish(authLabel);

    if (selected && auth.isWebAuth()) {
        // Only the pattern is exempt from translation, its two parts are not. In English the
        // caption reads "Login (not used for this authentication)".
        loginText =
            TranslatableText::noTr(QStringLiteral("%1 (%2)"), {loginText, text(NotUsedText)});
        passwordText =
            TranslatableText::noTr(QStringLiteral("%1 (%2)"), {passwordText, text(NotUsedText)});
    }

    // Done before updateCredFields, whose updateSize then measures the form with the code field
    // already shown or hidden.
    const bool otp = isOtpInUse();
    OTPLabelPlaceholder->setVisible(otp);
    OTPEdit->setVisible(otp);

    if (authLabelTranslator)
        authLabelTranslator->setText(authText);
    updateCredFields();
    if (loginLabelTranslator)
        loginLabelTranslator->setText(loginText);
    if (passwordLabelTranslator)
        passwordLabelTranslator->setText(passwordText);
    // Comes last because the condition reads noCredentials, which updateCredFields has just
    // renewed through setCredWidgetPage.
    q->updateOkButton();
}

// Enables or greys out the typed fields without clearing them, so their contents are back when
// another authenticator is chosen. The combo box index is compared with a PassTypeWrapper value
// directly; the entries therefore have to stand in the order of those values.
void ServerConnectionDialogPrivate::updateCredFields()
{
    const bool typed = !isWebAuth();
    loginLabel->setEnabled(typed);
    loginEdit->setEnabled(typed);
    passTypeLabel->setEnabled(typed);
    passTypeCombobox->setEnabled(typed);
    passwordLabel->setEnabled(typed);
    // The touch-memory key alone supplies the password: there is nothing to type.
    passwordEdit->setEnabled(typed && passTypeCombobox->currentIndex() != PassTypeWrapper::TMOnly);
    setCredWidgetPage();
    updateSize();
}

// Starts from the assumption that credentials are typed, so the login page is shown when nothing
// is chosen. The two checks are not exclusive and the later one wins: if both apply, the picture
// is smartcard.svg.
void ServerConnectionDialogPrivate::setCredWidgetPage()
{
    pictureName.clear();
    noCredentials = false;
    ServerAuth auth;
    if (selectedAuth(&auth)) {
        if (auth.isKerberosAuth()) {
            pictureName = QStringLiteral("kerberos.svg");
            noCredentials = true;
        }
        // a smart card that also offers Kerberos logs in with the card
        if (auth.isSmartcardAuth()) {
            pictureName = QStringLiteral("smartcard.svg");
            noCredentials = true;
        }
    }
    if (noCredentials) {
        credStackedWidget->setCurrentIndex(ImagePage);
        drawPicture();
    } else {
        credStackedWidget->setCurrentIndex(RegularLoginPage);
        // drawPicture returns early for an empty name and would leave the old picture in the
        // label, so it is removed here.
        noNeedCredImage->clear();
    }
}

// Runs after a change of authenticator and after a change of style; without a picture name or a
// style it leaves the label as it is.
void ServerConnectionDialogPrivate::drawPicture()
{
    Style *style = q->currentStyle();
    if (pictureName.isEmpty() || !style)
        return;
    // Only the file name is filled in by arg; {Id} is left to the style, so the same name leads to
    // the picture of the current theme.
    const QIcon icon(style->fill(QStringLiteral(":/theme/{Id}/images/%1").arg(pictureName)));
    // Expanding means that the shorter side becomes 128 and the longer one may exceed it: a label
    // of 400 x 100 gives 512 x 128.
    const QSize size =
        noNeedCredImage->size().scaled(PictureSide, PictureSide, Qt::KeepAspectRatioByExpanding);
    noNeedCredImage->setPixmap(icon.pixmap(size, QIcon::Normal, QIcon::Off));
}

// Puts the focus on the first thing still missing: authenticator, login, then password. With the
// password filled in it moves on to the code if one is wanted, and otherwise stays on the
// password. The setters for authenticators, login and password each call this, so the last of them
// decides with all values in place.
void ServerConnectionDialogPrivate::updateFocus()
{
    QWidget *target = passwordEdit;
    if (q->getAuth().isEmpty())
        target = authCombobox;
    else if (loginEdit->text().trimmed().isEmpty())
        target = loginEdit;
    else if (isOtpInUse() && !passwordEdit->text().isEmpty())
        target = OTPEdit;
    target->setFocus(Qt::OtherFocusReason);
}

// To be called after a change that shows, hides or resizes parts of the form, since the dialog's
// size is fixed and does not follow by itself.
void ServerConnectionDialogPrivate::updateSize()
{
    // Innermost first, so that each outer layout sees the new hints of what it holds.
    QList<QLayout *> layouts = q->findChildren<QLayout *>();
    // findChildren lists an object before its descendants. Reversed, gridLayout_3 is activated
    // before gridLayout_6, which contains it.
    std::reverse(layouts.begin(), layouts.end());
    for (QLayout *layout : layouts)
        layout->activate();
    q->setupFixedSize();
}

// Rebuilds the list for the stored broker version and thereby drops the choice: clear sets the
// index to -1, and the first entry added to the empty box makes it 0. Once the constructor has
// connected the signals, both steps also run onPassTypeUpdated.
void ServerConnectionDialogPrivate::fillPassTypes()
{
    passTypeCombobox->clear();
    passTypeCombobox->addItems(PassTypeWrapper::instance()->getCurrPasstypeList(serverVersion));
}

// Works in a fixed order: the form, the translators of its labels, the buttons, the style, the
// password types, the first state, and the signals last. Filling the fields earlier on thus calls
// no slot that would meet a half-built form.
ServerConnectionDialog::ServerConnectionDialog(QWidget *parent)
    : Dialog(parent)
    , d(new ServerConnectionDialogPrivate(this))
{
    // Qt deletes the dialog once it is closed, so it has to live on the heap, and a pointer kept
    // beyond that point would dangle.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitleTr(text(TitleText));

    d->setupForm();
    d->setFixedTexts();

    // The four label translators start with an empty text. setErrorInfo supplies the first,
    // updateStates the other three.
    d->errorInfoTranslator =
        new DisplayTextTranslator(d->errorInfo, QStringLiteral("text"), TranslatableText());
    d->authLabelTranslator =
        new DisplayTextTranslator(d->authLabel, QStringLiteral("text"), TranslatableText());
    d->loginLabelTranslator =
        new DisplayTextTranslator(d->loginLabel, QStringLiteral("text"), TranslatableText());
    d->passwordLabelTranslator =
        new DisplayTextTranslator(d->passwordLabel, QStringLiteral("text"), TranslatableText());

    d->okButton = new QPushButton(d->buttonBox);
    d->okButton->setObjectName(QStringLiteral("okButton"));
    new PropertyTranslator(d->okButton, QStringLiteral("text"),
                           StandardButtonsRetranslator::getButtonText(QDialogButtonBox::Ok));
    d->buttonBox->addButton(d->okButton, QDialogButtonBox::AcceptRole);
    connect(d->okButton, &QPushButton::clicked, this, &ServerConnectionDialog::accept);
    d->cancelButton = new QPushButton(d->buttonBox);
    d->cancelButton->setObjectName(QStringLiteral("cancelButton"));
    new PropertyTranslator(d->cancelButton, QStringLiteral("text"),
                           StandardButtonsRetranslator::getButtonText(QDialogButtonBox::Cancel));
    d->buttonBox->addButton(d->cancelButton, QDialogButtonBox::RejectRole);
    connect(d->cancelButton, &QPushButton::clicked, this, &ServerConnectionDialog::reject);

    new PasswordEditController(d->passwordEdit);
    new PasswordEditController(d->OTPEdit);

    Style::setStyledItemDelegateComboBox(d->authCombobox);
    Style::setStyledItemDelegateComboBox(d->passTypeCombobox);
    // A virtual call in a constructor reaches this class's own version, which styles addressEdit;
    // the form has to exist by now.
    updateStyle();

    // The types a broker of unknown version allows, until the login task names the version.
    d->fillPassTypes();

    d->errorLabel->hide();
    d->updateSize();
    setErrorInfo(TranslatableText());
    // No signal is connected yet, so the state for "nothing chosen" has to be set up by a direct
    // call.
    d->updateStates();
    d->updateSize();

    connect(d->authCombobox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this]() { d->updateStates(); });
    connect(d->loginEdit, &QLineEdit::textChanged, this, &ServerConnectionDialog::updateOkButton);
    connect(d->passwordEdit, &QLineEdit::textChanged, this,
            &ServerConnectionDialog::updateOkButton);
    connect(d->OTPEdit, &QLineEdit::textChanged, this, &ServerConnectionDialog::updateOkButton);
    connect(d->authCombobox, &QComboBox::currentTextChanged, this,
            &ServerConnectionDialog::updateOkButton);
    // Fires for changes made by setPassType and fillPassTypes as well as for those of the user.
    connect(d->passTypeCombobox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ServerConnectionDialog::onPassTypeUpdated);
}

// Defined here, where ServerConnectionDialogPrivate is complete; the unique_ptr could not delete
// it from the header, which only declares the class.
ServerConnectionDialog::~ServerConnectionDialog() = default;

void ServerConnectionDialog::setHost(const QString &host)
{
    d->addressEdit->setText(host);
}

QString ServerConnectionDialog::getHost() const
{
    return d->addressEdit->text();
}

// Replaces the whole list. The combo box signals run updateStates on the way, so the form may pass
// through intermediate states before the final choice is set.
void ServerConnectionDialog::setAuths(const QList<ServerAuth> &auths, const QString &name)
{
    // Null on the first call, where the delete below then does nothing.
    QPointer<QStandardItemModel> oldModel = d->authModel;
    d->authCombobox->clear();

    auto *model = new QStandardItemModel(this);
    for (const ServerAuth &auth : auths) {
        // Two long names may look alike once cut for display; the full name in NameRole still
        // tells them apart.
        auto *item = new QStandardItem(displayText(auth.getName()));
        item->setData(auth.getName(), NameRole);
        item->setData(QVariant::fromValue(auth), AuthRole);
        model->appendRow(item);
    }
    d->authModel = model;
    // The new model is installed before the old one is deleted, so the combo box does not point at
    // a deleted model in between.
    d->authCombobox->setModel(model);
    // the combo box deletes a model it made itself; those of earlier calls are the dialog's
    delete oldModel.data();

    if (QAbstractItemView *view = d->authCombobox->view()) {
        // Makes the popup wide enough for its longest entry, even where the combo box is narrower.
        // A negative hint means there is no size to go by, and 1 stands in for it.
        const int width = view->sizeHintForColumn(0);
        view->setMinimumWidth(width < 0 ? 1 : width);
    }

    // Needed even without a match: setModel selects the first usable entry by itself, and the -1
    // from findData takes that choice back. "kerberos" does not match an entry "Kerberos". With
    // nothing chosen getAuth is empty and OK stays disabled.
    d->authCombobox->setCurrentIndex(
        d->authCombobox->findData(name, NameRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
    d->updateFocus();
}

// Gives the uncut name, not the one on display. An empty result means that nothing is chosen,
// which updateFocus and updateOkButton rely on.
QString ServerConnectionDialog::getAuth() const
{
    const int index = d->authCombobox->currentIndex();
    if (index < 0)
        return QString();
    return d->authCombobox->itemData(index, NameRole).toString();
}

void ServerConnectionDialog::setLogin(const QString &login)
{
    // setText emits textChanged when the text differs, so the OK button is checked again without a
    // call here; only the focus has to be moved by hand.
    d->loginEdit->setText(login);
    d->updateFocus();
}

// Surrounding blanks are dropped, so " anna " is returned as "anna". The log entry names the
// broker but not the login.
QString ServerConnectionDialog::getLogin() const
{
    const QString typed = d->loginEdit->text();
    const QString login = typed.trimmed();
    if (login != typed) {
        // A named array, so that the bytes behind constData stay alive while the message is
        // written.
        const QByteArray id = d->serverId.toUtf8();
        LOG_MSG(LOG_LEVEL_WARNING, "Server %s : User login was trimmed\n", id.constData());
    }
    return login;
}

void ServerConnectionDialog::setPassword(const QString &password)
{
    d->passwordEdit->setText(password);
    d->updateFocus();
}

// Returned as typed, unlike login and code: blanks may belong to a password.
QString ServerConnectionDialog::getPassword() const
{
    return d->passwordEdit->text();
}

// A hidden code field can still hold what was typed for another authenticator; the test keeps that
// from being returned.
QString ServerConnectionDialog::getOTP() const
{
    if (!d->isOtpInUse())
        return QString();
    return d->OTPEdit->text().trimmed();
}

// Uses the wanted type only if it is valid and on offer, otherwise the default. With a single
// entry in the list, a valid type 1 fails the test 1 < 1 and the default is taken without a log
// entry; an invalid type is logged as an error.
void ServerConnectionDialog::setPassType(int type)
{
    int index = PassTypeWrapper::defaultPassType();
    if (PassTypeWrapper::isPassTypeIndexValid(type)) {
        // a broker or client without the touch-memory key offers the keyboard password only
        if (type < d->passTypeCombobox->count())
            index = type;
    } else {
        LOG_MSG(LOG_LEVEL_ERROR,
                "ServerConnectionDialog::setPassType : password type is invalid\n");
    }
    d->passTypeCombobox->setCurrentIndex(index);
}

// The index serves as the type, in the same numbering setPassType uses; it is -1 when the list is
// empty.
int ServerConnectionDialog::getPassType() const
{
    return d->passTypeCombobox->currentIndex();
}

void ServerConnectionDialog::setServerVersion(const QString &version)
{
    d->serverVersion = version;
    d->fillPassTypes();
}

QString ServerConnectionDialog::getServerVersion() const
{
    return d->serverVersion;
}

void ServerConnectionDialog::setServerId(const QString &id)
{
    d->serverId = id;
}

QString ServerConnectionDialog::getServerId() const
{
    return d->serverId;
}

// A hidden label takes no room in its layout, so the fixed size has to be worked out again each
// time.
void ServerConnectionDialog::setShowError(bool show)
{
    d->errorLabel->setVisible(show);
    d->updateSize();
}

// A text that is empty in the current language hides the label, which is how an old message is
// taken away. Inside this method the parameter hides the helper function text().
void ServerConnectionDialog::setErrorInfo(const TranslatableText &text)
{
    d->errorInfo->setVisible(!text.tr().isEmpty());
    if (d->errorInfoTranslator)
        d->errorInfoTranslator->setText(text);
    d->updateSize();
}

void ServerConnectionDialog::retranslate()
{
    d->setFixedTexts();
    // Renamed in place, so that the chosen type stays chosen.
    const QStringList names = PassTypeWrapper::instance()->getCurrPasstypeList(d->serverVersion);
    // The smaller count bounds the loop, so neither the list of names nor the combo box is read
    // past its end if their lengths differ.
    const int count = qMin(names.size(), d->passTypeCombobox->count());
    for (int i = 0; i < count; ++i)
        d->passTypeCombobox->setItemText(i, names.at(i));
}

void ServerConnectionDialog::updateStyle()
{
    // The picture is loaded from a path that depends on the theme, so a new style needs a new
    // pixmap. On the call from the constructor there is no picture name yet and nothing is drawn.
    d->drawPicture();
    StyleInterface::updateStyle();
    Style *style = currentStyle();
    if (!style)
        return;
    // The address cannot be edited: it reads as text on the dialog's background in a quiet frame
    // that does not answer the mouse.
    QString sheet = d->addressEdit->styleSheet();
    // Appended behind the rules already there: among rules of equal weight the later one wins.
    sheet += style->fill(QStringLiteral("QLineEdit { background-color: {C_Background}; }"));
    sheet += style->fill(QStringLiteral("QLineEdit { border-color: {C_Foreground_Disabled}; }"));
    sheet += style->fill(
        QStringLiteral("QLineEdit[NoHover=true]:hover { border-color: {C_Foreground_Disabled}; }"));
    d->addressEdit->setStyleSheet(sheet);
    Style::unpolishAndPolish(d->addressEdit);
}

// Kerberos, smart card and web authentication need nothing but a valid authenticator. Otherwise a
// login that is more than blanks is required, a password unless the touch-memory key supplies it,
// and a code if the form asks for one. The login "anna" with an empty password thus enables OK for
// TMOnly and leaves it disabled for a typed password.
void ServerConnectionDialog::updateOkButton()
{
    if (!d->okButton)
        return;
    ServerAuth auth;
    // The result can be ignored: with nothing chosen getAuth is empty, and that alone keeps OK
    // disabled.
    d->selectedAuth(&auth);
    bool enabled = !getAuth().isEmpty() && auth.isValid();
    if (enabled && !d->noCredentials && !auth.isWebAuth()) {
        const bool passwordGiven =
            !d->passwordEdit->text().isEmpty()
            || d->passTypeCombobox->currentIndex() == PassTypeWrapper::TMOnly;
        enabled = !d->loginEdit->text().trimmed().isEmpty() && passwordGiven
                  && (!d->isOtpInUse() || !d->OTPEdit->text().trimmed().isEmpty());
    }
    d->okButton->setEnabled(enabled);
}

void ServerConnectionDialog::onPassTypeUpdated(int type)
{
    Q_UNUSED(type)
    // Disabling the focused password field passes the focus on to the next enabled button; OK
    // has to be enabled by then, or the focus lands on Cancel and Return cancels the login.
    updateOkButton();
    d->updateCredFields();
    // updateCredFields has rewritten noCredentials, which the condition reads, so OK is checked
    // against the final state.
    updateOkButton();
}
