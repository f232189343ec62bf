/*
 * Builds a card that is one large button with a caption, and runs the steps that add a server. A
 * click opens a NewServerDialog; once that is accepted, a server is created under a fresh id with
 * the address entered, and its ServerSettingsDialog opens straight away. The button and the
 * caption carry their style sheet templates in a property, and updateStyle() hands the card to the
 * current style to apply them.
 */
#include "serveradditemwidget.h"

#include "newserverdialog.h"
#include "servers.h"
#include "serversettingsdialog.h"
#include "style.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QUuid>
#include <QVariant>

namespace {

const char *const Context = "ServerAddItemWidget";
// The dynamic property that holds a widget's style sheet with its placeholders, such as {Id},
// still unfilled.
const char *const TemplateProperty = "StyleSheetTemplate";

const char *const CardSheet = "QWidget#ServerAddItemWidget\n{\nmin-width: 426px;\nmax-width: "
                              "426px;\nmin-height: 362px;\nmax-height: "
                              "362px;\nborder:none;\nbackground-color: transparent;\n}\n\n";

const char *const AddButtonTemplate =
    "QToolButton#addButton\n{\n    min-width: 426px;\n    max-width: 426px;\n    min-height: "
    "362px;\n    max-height: 362px;\n    border: none;\n\n    image: "
    "url(:/theme/{Id}/images/add_server_button.svg) ;\n}\nQToolButton#addButton:hover\n{\n    "
    "image: url(:/theme/{Id}/images/add_server_button_hover.svg) "
    ";\n}\nQToolButton#addButton:pressed\n{\n    image: "
    "url(:/theme/{Id}/images/add_server_button_pressed.svg) ;\n}";

const char *const LabelTemplate = "QLabel#label\n{\n    font-family: \"{F_Family}\";\n    color: "
                                  "{C_Foreground};\n    font-size: 20px;\n}";

} // namespace

class ServerAddItemWidgetPrivate
{
public:
    explicit ServerAddItemWidgetPrivate(ServerAddItemWidget *q)
        : q(q)
    {
    }

    void setupUi();
    void retranslateUi();
    void addServer();

    ServerAddItemWidget *const q;
    QToolButton *addButton = nullptr;
    QLabel *label = nullptr;
};

void ServerAddItemWidgetPrivate::setupUi()
{
    q->setObjectName(QStringLiteral("ServerAddItemWidget"));
    q->setFixedSize(426, 362);
    // This sheet has no placeholders, so it is set directly and not through the template property.
    q->setStyleSheet(QLatin1String(CardSheet));

    addButton = new QToolButton(q);
    addButton->setObjectName(QStringLiteral("addButton"));
    addButton->setGeometry(0, 0, 426, 362);
    addButton->setFixedSize(426, 362);
    addButton->setIconSize(QSize(160, 160));
    addButton->setProperty(TemplateProperty, QString::fromLatin1(AddButtonTemplate));

    // Created after the button, its sibling, so that it is stacked above it and the caption stays
    // visible. It is centred across the card: 12 + 402 + 12 = 426.
    label = new QLabel(q);
    label->setObjectName(QStringLiteral("label"));
    label->setGeometry(12, 260, 402, 52);
    label->setFixedSize(402, 52);
    label->setAlignment(Qt::AlignCenter);
    // the whole card is the button
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setProperty(TemplateProperty, QString::fromLatin1(LabelTemplate));

    retranslateUi();
}

void ServerAddItemWidgetPrivate::retranslateUi()
{
    q->setWindowTitle(QString());
    addButton->setText(QString());
    label->setText(QCoreApplication::translate("ServerAddItemWidget", "Add Server"));
}

// The server exists from the moment its address is accepted: cancelling its settings
// afterwards keeps it.
void ServerAddItemWidgetPrivate::addServer()
{
    auto *dialog = new NewServerDialog(q->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is a child of the window, not of the card, so the card may be deleted while the
    // dialog is open. The guarded pointer then reads null and the settings dialog opens without a
    // parent.
    const QPointer<ServerAddItemWidget> card(q);
    // With the dialog as the context object, the connection ends when the dialog does, so the
    // captured dialog pointer is valid whenever the lambda runs.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, card](int result) {
        if (result != QDialog::Accepted)
            return;
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        Server *server = Servers::getInstance()->addServer(id, dialog->getServerUrl(), true);
        auto *settings = new ServerSettingsDialog(server, card ? card->window() : nullptr);
        settings->setAttribute(Qt::WA_DeleteOnClose);
        settings->openOrShow();
    });
    dialog->openOrShow();
}

ServerAddItemWidget::ServerAddItemWidget(QWidget *parent)
    : QWidget(parent)
    , StyleInterface(this)
    , d(new ServerAddItemWidgetPrivate(this))
{
    // The children and their template properties must exist before updateStyle() walks the card,
    // and addButton before it is connected.
    d->setupUi();
    updateStyle();
    connect(d->addButton, &QToolButton::clicked, this, [this] { d->addServer(); });
}

// Defined here, where the private class is complete: the unique_ptr needs its full type to delete
// it.
ServerAddItemWidget::~ServerAddItemWidget() = default;

void ServerAddItemWidget::retranslate()
{
    d->retranslateUi();
}

void ServerAddItemWidget::updateStyle()
{
    // Without a current style the templates stay unapplied until a later call finds one.
    if (Style *style = currentStyle())
        style->updateTemplateRecursive(this, QList<QWidget *>());
}
