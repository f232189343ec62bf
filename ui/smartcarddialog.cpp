/*
 * Builds a dialog of two stacked pages over one shared pair of buttons and turns clicks on OK into
 * signals. The constructor creates the form and the buttons but gives OK no action;
 * waitSmartcardPluggingIn and setUserCredentialsMode each select a page and connect OK to the
 * signal of that page. The list setters fill the combo boxes and switch the entry on or off, and
 * the positions in those lists are what the signals report. OK does not close the dialog by
 * itself, so what follows a click is up to the receiver of the signal.
 */
#include "smartcarddialog.h"

#include "displaytext.h"
#include "passwordeditcontroller.h"
#include "propertytranslator.h"
#include "standardbuttonsretranslator.h"
#include "style.h"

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
#include <QVBoxLayout>

namespace {

// Style::fill replaces {Id} with the id of the theme: "light" gives
// ":/theme/light/images/smartcard_reader.svg", the path setupForm starts with.
const char *const ReaderImage = ":/theme/{Id}/images/smartcard_reader.svg";
const QSize ReaderImageSize(128, 128);

// Passing the length keeps the conversion from stopping at a zero byte inside the string.
QString utf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

} // namespace

class SmartcardDialogPrivate
{
public:
    explicit SmartcardDialogPrivate(SmartcardDialog *q)
        : q(q)
    {
    }

    void setupForm();
    void setTokensComboBoxVisible(bool visible);
    // OK carries exactly one connection, that of the page shown.
    void rewireOkButton();

    SmartcardDialog *const q;

    // the form
    QVBoxLayout *verticalLayout_2 = nullptr;
    QStackedWidget *stackedWidget = nullptr;
    QWidget *insertTokenPage = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QLabel *label = nullptr;
    QLabel *smartcardReaderImage = nullptr;
    QWidget *typePinPage = nullptr;
    QGridLayout *gridLayout = nullptr;
    QLabel *tokenLabel = nullptr;
    QComboBox *tokensComboBox = nullptr;
    QLabel *label_2 = nullptr;
    QComboBox *usersComboBox = nullptr;
    QLabel *label_3 = nullptr;
    QLineEdit *pinLineEdit = nullptr;
    QLabel *errorLabel = nullptr;
    QHBoxLayout *buttonsLayout = nullptr;

    QPointer<QPushButton> okButton;
    QPointer<QPushButton> cancelButton;
    QString serverUrl;
    // Error texts go through this translator and not straight to errorLabel, because retranslate
    // blanks the label and a text written there directly would be lost.
    PropertyTranslator *errorTranslator = nullptr;
};

void SmartcardDialogPrivate::setupForm()
{
    q->setObjectName(QStringLiteral("SmartcardDialog"));
    // Only a starting size: updateStyle, which the constructor calls, fixes the width at
    // prettyWidth.
    q->resize(400, 322);

    verticalLayout_2 = new QVBoxLayout(q);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));

    stackedWidget = new QStackedWidget(q);
    stackedWidget->setObjectName(QStringLiteral("stackedWidget"));

    insertTokenPage = new QWidget();
    insertTokenPage->setObjectName(QStringLiteral("insertTokenPage"));
    verticalLayout = new QVBoxLayout(insertTokenPage);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(10);
    // A margin of -1 leaves that side to the widget style; only the bottom one is set here.
    verticalLayout->setContentsMargins(-1, -1, -1, 20);
    label = new QLabel(insertTokenPage);
    label->setObjectName(QStringLiteral("label"));
    label->setAlignment(Qt::AlignCenter);
    verticalLayout->addWidget(label);
    smartcardReaderImage = new QLabel(insertTokenPage);
    smartcardReaderImage->setObjectName(QStringLiteral("smartcardReaderImage"));
    smartcardReaderImage->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    smartcardReaderImage->setMinimumSize(0, 0);
    smartcardReaderImage->setAlignment(Qt::AlignCenter);
    smartcardReaderImage->setScaledContents(false);
    smartcardReaderImage->setPixmap(
        QPixmap(QStringLiteral(":/theme/light/images/smartcard_reader.svg")));
    verticalLayout->addWidget(smartcardReaderImage);
    stackedWidget->addWidget(insertTokenPage);

    typePinPage = new QWidget();
    typePinPage->setObjectName(QStringLiteral("typePinPage"));
    gridLayout = new QGridLayout(typePinPage);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(10);
    // This stretching row and its twin in row 5 share the spare height, which keeps the entry rows
    // 1 to 4 together in the middle of the page.
    gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 0,
                        1, 2);
    const Qt::Alignment labelAlignment = Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter;
    tokenLabel = new QLabel(typePinPage);
    tokenLabel->setObjectName(QStringLiteral("tokenLabel"));
    tokenLabel->setAlignment(labelAlignment);
    gridLayout->addWidget(tokenLabel, 1, 0);
    tokensComboBox = new QComboBox(typePinPage);
    tokensComboBox->setObjectName(QStringLiteral("tokensComboBox"));
    gridLayout->addWidget(tokensComboBox, 1, 1);
    label_2 = new QLabel(typePinPage);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setAlignment(labelAlignment);
    gridLayout->addWidget(label_2, 2, 0);
    usersComboBox = new QComboBox(typePinPage);
    usersComboBox->setObjectName(QStringLiteral("usersComboBox"));
    gridLayout->addWidget(usersComboBox, 2, 1);
    label_3 = new QLabel(typePinPage);
    label_3->setObjectName(QStringLiteral("label_3"));
    label_3->setAlignment(labelAlignment);
    gridLayout->addWidget(label_3, 3, 0);
    pinLineEdit = new QLineEdit(typePinPage);
    pinLineEdit->setObjectName(QStringLiteral("pinLineEdit"));
    gridLayout->addWidget(pinLineEdit, 3, 1);
    errorLabel = new QLabel(typePinPage);
    errorLabel->setObjectName(QStringLiteral("errorLabel"));
    // the themes draw this line in their warning colour
    errorLabel->setProperty("warning", true);
    gridLayout->addWidget(errorLabel, 4, 0, 1, 2);
    gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 5, 0,
                        1, 2);
    stackedWidget->addWidget(typePinPage);

    verticalLayout_2->addWidget(stackedWidget);

    buttonsLayout = new QHBoxLayout();
    buttonsLayout->setObjectName(QStringLiteral("buttonsLayout"));
    buttonsLayout->setContentsMargins(-1, 10, -1, -1);
    // The stretch comes first in the row, so the buttons that the constructor appends later are
    // pushed to its far end.
    buttonsLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout_2->addLayout(buttonsLayout);

    QWidget::setTabOrder(tokensComboBox, usersComboBox);
    QWidget::setTabOrder(usersComboBox, pinLineEdit);
}

void SmartcardDialogPrivate::setTokensComboBoxVisible(bool visible)
{
    tokenLabel->setVisible(visible);
    tokensComboBox->setVisible(visible);
}

// Removes every connection from OK's signals, whoever the receiver is, so a connection meant to
// last must not be made on this button. Without this step the connections would pile up: after
// waitSmartcardPluggingIn and then setUserCredentialsMode, one click would emit both
// tokenPluggedIn and userPin. The caller has to connect OK again, or it does nothing.
void SmartcardDialogPrivate::rewireOkButton()
{
    QObject::disconnect(okButton, nullptr, nullptr, nullptr);
}

SmartcardDialog::SmartcardDialog(QWidget *parent)
    : Dialog(parent)
    , d(new SmartcardDialogPrivate(this))
{
    d->setupForm();
    // Closing deletes the object, so it has to be created with new, and an owner that keeps a
    // pointer needs a guarded one.
    setAttribute(Qt::WA_DeleteOnClose);

    d->errorTranslator =
        new DisplayTextTranslator(d->errorLabel, QStringLiteral("text"), TranslatableText());

    d->okButton = new QPushButton(this);
    d->okButton->setObjectName(QStringLiteral("okButton"));
    d->okButton->setDefault(true);
    new PropertyTranslator(d->okButton, QStringLiteral("text"),
                           StandardButtonsRetranslator::getButtonText(QDialogButtonBox::Ok));
    d->buttonsLayout->addWidget(d->okButton);
    d->cancelButton = new QPushButton(this);
    d->cancelButton->setObjectName(QStringLiteral("cancelButton"));
    new PropertyTranslator(d->cancelButton, QStringLiteral("text"),
                           StandardButtonsRetranslator::getButtonText(QDialogButtonBox::Cancel));
    d->buttonsLayout->addWidget(d->cancelButton);

    connect(d->cancelButton, &QPushButton::clicked, this, &SmartcardDialog::reject);
    // Signal joined to signal: the index goes out unchanged, including the -1 of an emptied list.
    // Being connected before any list is filled, it also reports the first fill.
    connect(d->tokensComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SmartcardDialog::smartcardChanged);

    new PasswordEditController(d->pinLineEdit);
    // Besides the delegate, this turns off eliding in the popup lists, so long certificate names
    // are not shortened with dots.
    Style::setStyledItemDelegateComboBox(d->tokensComboBox);
    Style::setStyledItemDelegateComboBox(d->usersComboBox);

    retranslate();
    updateStyle();

    d->stackedWidget->setCurrentWidget(d->insertTokenPage);
    d->setTokensComboBoxVisible(false);
}

// Defined here because the unique_ptr can only delete SmartcardDialogPrivate where that class is
// complete. The widgets are children of the dialog and are deleted by the base class afterwards.
SmartcardDialog::~SmartcardDialog() = default;

void SmartcardDialog::setServerUrl(const QString &url)
{
    d->serverUrl = url;
    // The context "SmartcardPinDialog" differs from the class name and is part of the key the
    // translation is looked up by, so changing it loses the translated title.
    setWindowTitleTr(TranslatableText("SmartcardPinDialog",
                                      QT_TRANSLATE_NOOP("SmartcardPinDialog", "Connecting to %1"),
                                      {TranslatableText::noTr(url)}));
}

void SmartcardDialog::waitSmartcardPluggingIn()
{
    d->stackedWidget->setCurrentWidget(d->insertTokenPage);
    d->rewireOkButton();
    connect(d->okButton, &QPushButton::clicked, this, &SmartcardDialog::tokenPluggedIn);
    openOrShow();
}

// The PIN and the index are read at the moment of the click, not when the page is selected. The
// index is the position in the vector last given to setCertsList, so the receiver has to keep that
// order.
void SmartcardDialog::setUserCredentialsMode()
{
    d->stackedWidget->setCurrentWidget(d->typePinPage);
    d->rewireOkButton();
    connect(d->okButton, &QPushButton::clicked, this, [this]() {
        // As typed: blanks can be part of a PIN.
        emit userPin(d->pinLineEdit->text(), d->usersComboBox->currentIndex());
    });
    openOrShow();
}

// Refilling selects the first token again and emits smartcardChanged on the way. With the second
// of two tokens selected, clear emits -1 and the first addItem emits 0, while the box still holds
// a single name; setCurrentIndex(0) then changes nothing. Receivers must therefore cope with -1
// and with a list that is not yet complete. An empty vector leaves the index at -1.
void SmartcardDialog::setSmartcardsList(const std::vector<std::string> &names)
{
    d->tokensComboBox->clear();
    for (const std::string &name : names)
        d->tokensComboBox->addItem(utf8(name));
    d->tokensComboBox->setCurrentIndex(0);
    d->setTokensComboBoxVisible(names.size() >= 2);
}

// Switches the same three widgets as setCertsList, so the later call wins: true followed by an
// empty certificate list leaves the entry disabled. True does not bring back names that an earlier
// false removed; setCertsList has to supply them again.
void SmartcardDialog::setIsSmartcardSupported(bool supported)
{
    d->usersComboBox->setEnabled(supported);
    d->pinLineEdit->setEnabled(supported);
    d->okButton->setEnabled(supported);
    if (!supported)
        d->usersComboBox->clear();
}

// The first name added becomes the selected one. Equal names stay separate entries, so the index
// still tells two certificates of the same name apart.
void SmartcardDialog::setCertsList(const std::vector<std::string> &names)
{
    d->usersComboBox->clear();
    const bool any = !names.empty();
    d->usersComboBox->setEnabled(any);
    d->pinLineEdit->setEnabled(any);
    d->okButton->setEnabled(any);
    for (const std::string &name : names)
        d->usersComboBox->addItem(utf8(name));
}

void SmartcardDialog::setErrorMessage(const TranslatableText &text)
{
    d->errorTranslator->setText(text);
}

int SmartcardDialog::prettyWidth()
{
    return 480;
}

// Writes captions only and leaves the lists, the typed PIN and the current page alone, so it can
// run again while the dialog is in use. The two buttons are missing here because each has its own
// PropertyTranslator.
void SmartcardDialog::retranslate()
{
    // The form's own title is empty; the title binding, which reacts to the language after the
    // dialog, puts the broker's title back. The same holds for the error line.
    setWindowTitle(QString());
    d->label->setText(
        QCoreApplication::translate("SmartcardDialog", "Please insert smart card or token"));
    d->smartcardReaderImage->setText(QString());
    d->label_2->setText(QCoreApplication::translate("SmartcardDialog", "Username"));
    d->label_3->setText(QCoreApplication::translate("SmartcardDialog", "PIN"));
    d->tokenLabel->setText(QCoreApplication::translate("SmartcardDialog", "Smartcard"));
    d->errorLabel->setText(QString());
}

void SmartcardDialog::updateStyle()
{
    // Without a current style the label keeps the picture it has, at first the light one from
    // setupForm.
    if (Style *style = currentStyle()) {
        const QIcon icon(style->fill(QString::fromLatin1(ReaderImage)));
        // Gives the smallest size with the label's proportions that still covers 128 by 128: a
        // label of 300 by 150 yields 256 by 128. The picture is requested at that size because the
        // label does not scale its contents.
        const QSize size =
            d->smartcardReaderImage->size().scaled(ReaderImageSize, Qt::KeepAspectRatioByExpanding);
        d->smartcardReaderImage->setPixmap(icon.pixmap(size, QIcon::Normal, QIcon::Off));
    }
    setFixedSize(prettyWidth(), getHeightForWidth(prettyWidth()));
    StyleInterface::updateStyle();
}
