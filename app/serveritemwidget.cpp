/*
 * Shows one server as a card with its address, login and comment, a button that connects and one
 * that opens its settings. setServer() binds the card to a server and connects the server's change
 * signals to fromServer(), which rereads the texts it shows from the server on each call. The card
 * does not own the server: it keeps a guarded pointer, and without a server it is empty and
 * disabled. Texts from the server are set only in fromServer(), the translated ones only in
 * retranslateUi(), so a change of language leaves the server's data alone.
 */
#include "serveritemwidget.h"

#include "displaytext.h"
#include "plaintooltip.h"
#include "server.h"
#include "serverconnection.h"
#include "serversettingsdialog.h"
#include "style.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVariant>

namespace {

const char *const Context = "ServerItemWidget";
const char *const TemplateProperty = "StyleSheetTemplate";

const char *const CardTemplate =
    "QWidget#ServerItemWidget\n{\nmin-width: 426px;\nmax-width: 426px;\nmin-height: "
    "362px;\nmax-height: 362px;\nborder: none;\nimage: "
    "url(:/theme/{Id}/images/server_card.svg);\n}";

const char *const ConnectTemplate =
    "QPushButton\n{\nmin-width: 426px;\nmax-width: 426px;\nmin-height: 52px;\nmax-height: "
    "52px;\nfont-family: \"{F_Family}\";\ncolor: {C_Foreground};\nfont-size: 20px;\nborder: "
    "none;\nimage: url(:/theme/{Id}/images/server_card_connect_button.svg);\n}\nQPushButton:"
    "hover\n{\nimage: url(:/theme/{Id}/images/server_card_connect_button_hover.svg);\n}\n"
    "QPushButton:pressed\n{\nimage: "
    "url(:/theme/{Id}/images/server_card_connect_button_pressed.svg);\n}\n";

// The QWidget selector also matches the tool button, as a style sheet type selector covers
// subclasses. The background colour has alpha 0, so the header shows through around the icon.
const char *const ConfigureTemplate =
    "QWidget\n{\nmin-width: 24px;\nmax-width: 24px;\nmin-height: 24px;\nmax-height: "
    "24px;\nbackground-color: #00000000;\nborder: none;\nbackground-repeat: "
    "no-repeat;\nbackground-position: center;\nimage: "
    "url(:/theme/{Id}/icons/settings.svg);\n}\nQWidget:hover\n{\nimage: "
    "url(:/theme/{Id}/icons/settings_hover.svg);\n}\nQWidget:pressed\n{\nimage: "
    "url(:/theme/{Id}/icons/settings_pressed.svg);\n}";

// The #url selector, like those of the templates below, works only while the widget's object name
// is the same as the one given in setupUi().
const char *const UrlTemplate = "QLabel#url\n{\nfont-family: \"{F_Family}\";\ncolor: "
                                "{C_Foreground};\nfont-size: 12px;\n}\n";
const char *const CommentTemplate = "QLabel#comment\n{\nfont-family: \"{F_Family}\";\ncolor: "
                                    "{C_Foreground};\nfont-size: 12px;\n}";
const char *const LoginTemplate = "QLabel#login\n{\nfont-family: \"{F_Family}\";\ncolor: "
                                  "{C_Foreground};\nfont-size: 20px;\n}\n";
const char *const ImageTemplate =
    "QWidget#image\n{\nimage: url(:/theme/{Id}/images/server_default_image.svg);\n}";

// Every piece of the card has its fixed place and size.
template <typename W>
W *placed(QWidget *parent, const char *name, const QRect &rect, const char *styleTemplate)
{
    auto *widget = new W(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(rect);
    widget->setFixedSize(rect.size());
    // A null template marks a widget that only groups others, such as the container and the
    // header; it gets no property.
    if (styleTemplate)
        widget->setProperty(TemplateProperty, QString::fromLatin1(styleTemplate));
    return widget;
}

// What the server tells, shown as text: never read as markup.
QLabel *textLabel(QWidget *parent, const char *name, const QRect &rect, const char *styleTemplate,
                  Qt::Alignment alignment)
{
    auto *label = placed<QLabel>(parent, name, rect, styleTemplate);
    // Without this QLabel guesses the format from the content and would render a login or comment
    // that looks like rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment);
    return label;
}

} // namespace

class ServerItemWidgetPrivate
{
public:
    explicit ServerItemWidgetPrivate(ServerItemWidget *q)
        : q(q)
    {
    }

    void setupUi();
    void retranslateUi();

    ServerItemWidget *const q;
    QWidget *container = nullptr;
    QWidget *header = nullptr;
    QLabel *url = nullptr;
    QToolButton *configure = nullptr;
    QLabel *image = nullptr;
    QLabel *login = nullptr;
    QLabel *comment = nullptr;
    QPushButton *connectButton = nullptr;

    // Turns null by itself when the server is deleted, so each use checks it first.
    QPointer<Server> server;
};

// Positions are relative to the parent, so those of url and configure count from the header. The
// address is centred on the card, 56 + 314 / 2 = 213, half of 426, and clears the settings button,
// as it ends at 370 and the button starts at 388. The connect button sits flush with the bottom
// edge: 310 + 52 = 362.
void ServerItemWidgetPrivate::setupUi()
{
    q->setObjectName(QStringLiteral("ServerItemWidget"));
    q->setFixedSize(426, 362);
    q->setProperty(TemplateProperty, QString::fromLatin1(CardTemplate));

    container = placed<QWidget>(q, "container", QRect(0, 0, 426, 362), nullptr);
    header = placed<QWidget>(container, "header", QRect(0, 0, 426, 52), nullptr);
    url = textLabel(header, "url", QRect(56, 0, 314, 52), UrlTemplate, Qt::AlignCenter);
    configure = placed<QToolButton>(header, "configure", QRect(388, 16, 24, 24), ConfigureTemplate);
    configure->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Neither button takes the keyboard focus, so a click on the card leaves it where it was.
    configure->setFocusPolicy(Qt::NoFocus);

    image = placed<QLabel>(container, "image", QRect(20, 92, 160, 160), ImageTemplate);
    image->setScaledContents(true);
    image->setAlignment(Qt::AlignCenter);
    login = textLabel(container, "login", QRect(200, 92, 206, 38), LoginTemplate,
                      Qt::AlignLeft | Qt::AlignTop);
    comment = textLabel(container, "comment", QRect(200, 145, 206, 151), CommentTemplate,
                        Qt::AlignLeft | Qt::AlignTop);
    // The login stays on one line, while a comment may be long and wraps within its 206 pixels.
    comment->setWordWrap(true);

    connectButton =
        placed<QPushButton>(container, "connectButton", QRect(0, 310, 426, 52), ConnectTemplate);
    connectButton->setFocusPolicy(Qt::NoFocus);

    retranslateUi();
}

void ServerItemWidgetPrivate::retranslateUi()
{
    connectButton->setText(QCoreApplication::translate("ServerItemWidget", "Connect"));
    configure->setText(QString());
    image->setText(QString());
}

ServerItemWidget::ServerItemWidget(QWidget *parent)
    : QWidget(parent)
    , StyleInterface(this)
    , d(new ServerItemWidgetPrivate(this))
{
    // A subclass of QWidget does not paint its style sheet's background by itself; this attribute
    // makes Qt draw it.
    setAttribute(Qt::WA_StyledBackground);
    d->setupUi();
    updateStyle();
    connect(d->connectButton, &QPushButton::clicked, this,
            &ServerItemWidget::onConnectButtonClicked);
    connect(d->configure, &QToolButton::clicked, this, &ServerItemWidget::onConfigureButtonClicked);
    // No server is set yet, so this starts the card empty and disabled. A later setServer(nullptr)
    // returns early and relies on that state.
    fromServer();
}

ServerItemWidget::~ServerItemWidget() = default;

// Passing null unbinds the card. Setting the same server again changes nothing, which keeps its
// signals from being connected twice.
void ServerItemWidget::setServer(Server *server)
{
    if (d->server == server)
        return;
    // Drops only the connections from the old server to this card; otherwise its later changes
    // would still trigger a refresh. A server already deleted reads null here, and Qt has removed
    // its connections itself.
    if (d->server)
        disconnect(d->server, nullptr, this, nullptr);
    d->server = server;
    if (server) {
        connect(server, &Server::fullUrlChanged, this, &ServerItemWidget::fromServer);
        connect(server, &Server::commentChanged, this, &ServerItemWidget::fromServer);
        connect(server, &Server::loginChanged, this, &ServerItemWidget::fromServer);
        connect(server, &Server::farmNameChanged, this, &ServerItemWidget::fromServer);
        // The guarded pointer reads null by then, so the card empties itself at once.
        connect(server, &QObject::destroyed, this, &ServerItemWidget::fromServer);
    }
    fromServer();
}

void ServerItemWidget::fromServer()
{
    const Server *server = d->server.data();
    const QString url = server ? server->getDisplayUrl() : QString();
    const QString farm = server ? server->getFarmName() : QString();
    // Disabling the card disables its children too, so neither button can be clicked without a
    // server.
    setEnabled(server != nullptr);

    // the broker's farm name cut alone, so that the address stays in sight below it
    const QString shown = farm.isEmpty() ? url : displayText(farm) + QLatin1Char('\n') + url;
    // With a farm name the label has two lines, the name above the address; with an empty one it
    // shows the address alone, without a blank first line.
    d->url->setText(shown);
    // Qt's tool tips have no plain text setting and guess the format from the content, so the text
    // goes through plainToolTip() first.
    d->url->setToolTip(plainToolTip(shown));
    d->comment->setText(displayText(server ? server->getComment() : QString()));
    d->login->setText(displayText(server ? server->getLogin() : QString()));
}

void ServerItemWidget::onConnectButtonClicked()
{
    if (d->server)
        d->server->getConnection()->serverConnect(true);
}

void ServerItemWidget::onConfigureButtonClicked()
{
    if (!d->server)
        return;
    // The window is the parent, not the card, so the dialog stays open if the card is deleted.
    auto *dialog = new ServerSettingsDialog(d->server, window());
    dialog->openOrShow();
}

void ServerItemWidget::retranslate()
{
    d->retranslateUi();
}

void ServerItemWidget::updateStyle()
{
    // Covers the card and its children in one call, so each template property set in setupUi()
    // must be in place before the constructor gets here.
    if (Style *style = currentStyle())
        style->updateTemplateRecursive(this, QList<QWidget *>());
}
