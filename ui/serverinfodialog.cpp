/*
 * Shows five details of a broker as one selectable text and copies it to the clipboard on request.
 * The setters go through setValue, which stores a changed value and calls updateInfo; this
 * rebuilds the whole text from the stored strings, hands it to the label's translator and refits
 * the height. A language switch enters the same path through retranslate.
 */
#include "serverinfodialog.h"

#include "displaytext.h"
#include "propertytranslator.h"
#include "standardbuttonsretranslator.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace {

const char templateContext[] = "ServerInfoDialog";
// The numbers of the placeholders are the positions in the values list of updateInfo; a new line
// needs an entry at the matching place there.
const char templateSource[] =
    QT_TRANSLATE_NOOP("ServerInfoDialog", "Farm Name: %1\nServer Address: %2\nFQDN: %3\n"
                                          "Portal Name: %4\nIP-address: %5");

} // namespace

class ServerInfoDialogPrivate
{
public:
    explicit ServerInfoDialogPrivate(ServerInfoDialog *q)
        : q(q)
    {
    }

    void setupForm();
    void setValue(QString &field, const QString &value);
    void updateInfo();
    void fitSize();
    void copy();

    ServerInfoDialog *const q;
    QGridLayout *gridLayout = nullptr;
    QLabel *serverInfo = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
    // Null until the constructor has made it; updateInfo does nothing before that.
    QPointer<PropertyTranslator> serverInfoTranslator;
    QPointer<QPushButton> closeButton;
    QPointer<QPushButton> copyButton;
    QString farmName;
    QString serverUrl;
    QString fqdn;
    QString portalName;
    QString ipAddress;
};

void ServerInfoDialogPrivate::setupForm()
{
    q->setObjectName(QStringLiteral("ServerInfoDialog"));
    q->resize(395, 108);

    gridLayout = new QGridLayout(q);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(12);
    gridLayout->setContentsMargins(12, 12, 12, 12);

    serverInfo = new QLabel(q);
    serverInfo->setObjectName(QStringLiteral("serverInfo"));
    serverInfo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The values come from the broker and are never markup.
    serverInfo->setTextFormat(Qt::PlainText);
    // Farm and portal names come from the broker and may be long: wrapped, they stay readable
    // in the dialog's fixed width.
    serverInfo->setWordWrap(true);
    gridLayout->addWidget(serverInfo, 0, 0);

    buttonBox = new QDialogButtonBox(q);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::NoButton);
    gridLayout->addWidget(buttonBox, 1, 0);
}

// The field is a reference to one of the members, so one method serves all five setters. An equal
// value returns early and spares the new layout; since a null QString equals an empty one, setting
// an empty value on a fresh dialog changes nothing.
void ServerInfoDialogPrivate::setValue(QString &field, const QString &value)
{
    if (field == value)
        return;
    field = value;
    updateInfo();
}

void ServerInfoDialogPrivate::updateInfo()
{
    if (!serverInfoTranslator)
        return;
    // each value cut alone, so that a long farm name leaves the others in sight
    const QList<TranslatableText> values = {TranslatableText::noTr(displayText(farmName)),
                                            TranslatableText::noTr(displayText(serverUrl)),
                                            TranslatableText::noTr(displayText(fqdn)),
                                            TranslatableText::noTr(displayText(portalName)),
                                            TranslatableText::noTr(displayText(ipAddress))};
    serverInfoTranslator->setText(TranslatableText(templateContext, templateSource, values));
    // Has to follow the new text, because the height is worked out from what the label then holds.
    fitSize();
}

// The height follows the wrapped text, so that no value is cut off; the width stays.
void ServerInfoDialogPrivate::fitSize()
{
    q->setupFixedSize();
}

// Takes the text from the label, so the copy matches what is on display: in the current language,
// with long values cut by displayText.
void ServerInfoDialogPrivate::copy()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    const QString text = serverInfo->text();
    clipboard->setText(text, QClipboard::Clipboard);
    // On X11 there is a second clipboard, pasted with the middle mouse button; platforms without
    // it report no support and are skipped.
    if (clipboard->supportsSelection())
        clipboard->setText(text, QClipboard::Selection);
}

ServerInfoDialog::ServerInfoDialog(QWidget *parent)
    : Dialog(parent)
    , d(new ServerInfoDialogPrivate(this))
{
    // Qt deletes the dialog once it is closed, so it must be created on the heap.
    setAttribute(Qt::WA_DeleteOnClose);
    d->setupForm();
    setWindowTitleTr(TranslatableText("ServerInfoDialog",
                                      QT_TRANSLATE_NOOP("ServerInfoDialog", "Connection details")));

    // Starts with an empty text; the updateInfo call at the end of the constructor puts in the
    // real one.
    d->serverInfoTranslator =
        new PropertyTranslator(d->serverInfo, QStringLiteral("text"), TranslatableText::noTr({}));

    // Made without a parent: addButton hands the button over to the button box.
    d->closeButton = new QPushButton;
    new PropertyTranslator(d->closeButton, QStringLiteral("text"),
                           StandardButtonsRetranslator::getButtonText(QDialogButtonBox::Close));
    d->buttonBox->addButton(d->closeButton, QDialogButtonBox::AcceptRole);
    connect(d->closeButton, &QPushButton::clicked, this, &ServerInfoDialog::accept);

    d->copyButton = new QPushButton;
    new PropertyTranslator(
        d->copyButton, QStringLiteral("text"),
        TranslatableText("ServerInfoDialog", QT_TRANSLATE_NOOP("ServerInfoDialog", "Copy")));
    // A button with ActionRole neither accepts nor rejects, so the dialog stays open after
    // copying.
    d->buttonBox->addButton(d->copyButton, QDialogButtonBox::ActionRole);
    connect(d->copyButton, &QPushButton::clicked, this, [this] { d->copy(); });

    StyleInterface::updateStyle();
    // Shows the captions before any setter has run; setters that receive empty values would not
    // trigger this themselves.
    d->updateInfo();
}

// Defined here because the private class has to be complete where it is deleted.
ServerInfoDialog::~ServerInfoDialog() = default;

void ServerInfoDialog::setFarmName(const QString &value)
{
    d->setValue(d->farmName, value);
}

void ServerInfoDialog::setServerUrl(const QString &value)
{
    d->setValue(d->serverUrl, value);
}

void ServerInfoDialog::setFQDN(const QString &value)
{
    d->setValue(d->fqdn, value);
}

void ServerInfoDialog::setPortalName(const QString &value)
{
    d->setValue(d->portalName, value);
}

void ServerInfoDialog::setIpAddress(const QString &value)
{
    d->setValue(d->ipAddress, value);
}

void ServerInfoDialog::retranslate()
{
    // The line labels have another length in another language: the text is shown in the new
    // language at once (the label's translator, made later, would only follow after this) and
    // the height refitted to it.
    d->updateInfo();
}
