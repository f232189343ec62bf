#include "workplaceitemwidget.h"

#include "displaytext.h"
#include "logs_cli.h"
#include "maskurlforlog.h"
#include "networkimagescache.h"
#include "plaintooltip.h"
#include "propertytranslator.h"
#include "server.h"
#include "serverconnection.h"
#include "style.h"
#include "workplace.h"
#include "workplaceconnection.h"
#include "workplaceviewrules.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPainterPath>
#include <QPointer>
#include <QStyle>
#include <QToolButton>
#include <QVariant>

static void initEmptyResource()
{
    Q_INIT_RESOURCE(client_empty);
}

namespace {

const char *const Context = "WorkplaceItemWidget";

const char *const CardTemplate =
    "QWidget#WorkplaceItemWidget\n{\nmin-width: 300px;\nmax-width: "
    "300px;\nmin-height: 192px;\nmax-height: 192px;\nborder: "
    "none;\n}\n\nQWidget#WorkplaceItemWidget\n{\nimage: "
    "url(:/theme/{Id}/images/workplace_card.svg) "
    ";\n}\nQWidget#WorkplaceItemWidget:hover\n{\nimage: "
    "url(:/theme/{Id}/images/workplace_card_hover.svg) "
    ";\n}\nQWidget#WorkplaceItemWidget[mode=\"to_be_replaced\"]\n{"
    "\nimage: url(:/theme/{Id}/images/workplace_card_to_be_replaced.svg) "
    ";\n}\nQWidget#WorkplaceItemWidget[mode=\"maintenance\"]\n{\nimage: "
    "url(:/theme/{Id}/images/workplace_card_maintenance.svg) ;\n}\n\n";

const char *const IconTemplate =
    "QWidget#icon\n{\nimage: url(:/theme/{Id}/images/workplace_default_image.svg);\n}\n";

const char *const NameTemplate =
    "QLabel#name\n{\nfont-family: \"{F_Family}\";\nfont-size: 20px;\ncolor: "
    "{C_Foreground};\n}\nQLabel#name:!enabled\n{\ncolor: {C_Foreground_Disabled};\n}";

const char *const CommentTemplate =
    "QLabel#comment\n{\nfont-family: \"{F_Family}\";\nfont-size: 12px;\ncolor: "
    "{C_Foreground};\n}\nQLabel#comment:!enabled\n{\ncolor: {C_Foreground_Disabled};\n}";

const char *const StateTemplate = "QLabel#state\n{\nfont-family: \"{F_Family}\";\nfont-size: "
                                  "12px;\ncolor: {C_Foreground};\n}\n";

const char *const ButtonBlock =
    "QWidget\n{\nmin-width: 24px;\nmax-width: 24px;\nmin-height: 24px;\nmax-height: "
    "24px;\nbackground-color: #00000000;\nborder: none;\nbackground-repeat: "
    "no-repeat;\nbackground-position: center;\nbackground-clip: padding;\nimage: "
    "url(:/theme/{Id}/icons/%1.svg);\n}\nQWidget:hover\n{\nimage: "
    "url(:/theme/{Id}/icons/%1_hover.svg);\n}\nQWidget:pressed\n{\nimage: "
    "url(:/theme/{Id}/icons/%1_pressed.svg);\n}\n";

const char *const FavoriteChecked =
    "QWidget:checked\n{\nimage: url(:/theme/{Id}/icons/favorite_on.svg);\n}\nQWidget:checked:"
    "hover\n{\nimage: url(:/theme/{Id}/icons/favorite_on_hover.svg);\n}\nQWidget:checked::"
    "pressed\n{\nimage: url(:/theme/{Id}/icons/favorite_on_pressed.svg);\n}\n";

const char *const MenuIndicator = "QToolButton:menu-indicator\n{\nimage: url(:/empty.svg);\n}";

const char *const TemplateProperty = "StyleSheetTemplate";
const char *const OriginalTemplateProperty = "StyleSheetTemplateORIG";

QString buttonTemplate(const char *image)
{
    return QString::fromLatin1(ButtonBlock).arg(QLatin1String(image))
           + QLatin1String(MenuIndicator);
}

QToolButton *smallButton(QWidget *parent, const char *name)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(24, 24);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

class WorkplaceItemWidgetPrivate
{
public:
    explicit WorkplaceItemWidgetPrivate(WorkplaceItemWidget *q)
        : q(q)
    {
    }
    ~WorkplaceItemWidgetPrivate() { delete menu.data(); }

    void setupUi();
    void retranslateUi();
    void applyIconMask();
    void updateIcon(const QPixmap &picture);
    QSize pictureSize() const;
    void onPictureFinished(bool ok, const QString &file);

    WorkplaceItemWidget *const q;
    QWidget *header = nullptr;
    QToolButton *favoriteButton = nullptr;
    QLabel *state = nullptr;
    QToolButton *restartButton = nullptr;
    QToolButton *supportButton = nullptr;
    QToolButton *settingsButton = nullptr;
    QWidget *content = nullptr;
    QLabel *icon = nullptr;
    QLabel *name = nullptr;
    QLabel *comment = nullptr;

    QPointer<Workplace> workplace;
    bool hasPicture = false;
    QPointer<QMenu> menu;
    QPointer<QActionGroup> transportGroup;
    QPointer<PropertyTranslator> favoriteTip;
};

void WorkplaceItemWidgetPrivate::setupUi()
{
    q->setObjectName(QStringLiteral("WorkplaceItemWidget"));
    q->setFixedSize(300, 192);
    q->setProperty(TemplateProperty, QString::fromLatin1(CardTemplate));
    auto *gridLayout = new QGridLayout(q);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);

    header = new QWidget(q);
    header->setObjectName(QStringLiteral("header"));
    header->setFixedHeight(52);
    auto *headerLayout = new QGridLayout(header);
    headerLayout->setObjectName(QStringLiteral("gridLayout_2"));
    const QMargins margins = headerLayout->contentsMargins();
    headerLayout->setContentsMargins(16, margins.top(), 16, margins.bottom());

    favoriteButton = smallButton(header, "favoriteButton");
    favoriteButton->setCheckable(true);
    favoriteButton->setProperty(TemplateProperty,
                                QString::fromLatin1(ButtonBlock).arg(QLatin1String("favorite_off"))
                                    + QLatin1String(FavoriteChecked));
    headerLayout->addWidget(favoriteButton, 0, 0);

    state = new QLabel(header);
    state->setObjectName(QStringLiteral("state"));
    state->setTextFormat(Qt::PlainText);
    state->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    state->setWordWrap(true);
    state->setProperty(TemplateProperty, QString::fromLatin1(StateTemplate));
    headerLayout->addWidget(state, 0, 1);

    restartButton = smallButton(header, "restartButton");
    restartButton->setPopupMode(QToolButton::InstantPopup);
    restartButton->setProperty(TemplateProperty, buttonTemplate("restart"));
    headerLayout->addWidget(restartButton, 0, 2);

    supportButton = smallButton(header, "supportButton");
    supportButton->setCursor(Qt::PointingHandCursor);
    supportButton->setPopupMode(QToolButton::InstantPopup);
    supportButton->setProperty(TemplateProperty, buttonTemplate("support"));
    headerLayout->addWidget(supportButton, 0, 3);

    // column 4 stays empty
    settingsButton = smallButton(header, "settingsButton");
    settingsButton->setPopupMode(QToolButton::InstantPopup);
    settingsButton->setProperty(TemplateProperty, buttonTemplate("settings"));
    headerLayout->addWidget(settingsButton, 0, 5);
    gridLayout->addWidget(header, 0, 0);

    content = new QWidget(q);
    content->setObjectName(QStringLiteral("content"));
    icon = new QLabel(content);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setGeometry(16, 10, 60, 60);
    icon->setScaledContents(true);
    icon->setAlignment(Qt::AlignCenter);
    icon->setProperty(TemplateProperty, QString::fromLatin1(IconTemplate));
    name = new QLabel(content);
    name->setObjectName(QStringLiteral("name"));
    name->setGeometry(88, 10, 200, 60);
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    name->setProperty(TemplateProperty, QString::fromLatin1(NameTemplate));
    comment = new QLabel(content);
    comment->setObjectName(QStringLiteral("comment"));
    comment->setGeometry(16, 82, 268, 51);
    comment->setFixedWidth(268);
    comment->setTextFormat(Qt::PlainText);
    comment->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    comment->setProperty(TemplateProperty, QString::fromLatin1(CommentTemplate));
    gridLayout->addWidget(content, 1, 0);

    retranslateUi();
}

void WorkplaceItemWidgetPrivate::retranslateUi()
{
    settingsButton->setToolTip(QCoreApplication::translate("WorkplaceItemWidget", "Protocol"));
    settingsButton->setText(QString());
    supportButton->setToolTip(QCoreApplication::translate("WorkplaceItemWidget", "Support"));
    supportButton->setText(QString());
    restartButton->setToolTip(QCoreApplication::translate(
        "WorkplaceItemWidget", "Unsecurely restart the remote workplace"));
    restartButton->setText(QString());
    favoriteButton->setText(QString());
}

// The picture's corners follow the card's; a label keeps its mask through resizes only when it
// is made again for the new size.
void WorkplaceItemWidgetPrivate::applyIconMask()
{
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, icon->width(), icon->height()), 7.0, 7.0);
    icon->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void WorkplaceItemWidgetPrivate::updateIcon(const QPixmap &picture)
{
    icon->setPixmap(picture);
    if (picture.isNull()) {
        icon->setProperty(TemplateProperty, icon->property(OriginalTemplateProperty));
        q->currentStyle()->updateTemplate(icon);
        return;
    }
    // the default image of the style sheet would cover the picture
    icon->setProperty(TemplateProperty, QString());
    icon->setStyleSheet(QString());
}

// The label stretches its pixmap over itself: a larger one would only cost memory.
QSize WorkplaceItemWidgetPrivate::pictureSize() const
{
    return icon->size() * q->devicePixelRatioF();
}

void WorkplaceItemWidgetPrivate::onPictureFinished(bool ok, const QString &file)
{
    if (!workplace)
        return;
    NetworkImagesCache *cache = NetworkImagesCache::getInstance();
    const QUrl url = workplace->getFullImgUrl();
    if (file != cache->urlToFile(url))
        return;
    QPixmap picture;
    if (ok) {
        picture = cache->getPixmap(url, pictureSize());
        hasPicture = !picture.isNull();
    }
    updateIcon(picture);
}

WorkplaceItemWidget::WorkplaceItemWidget(QWidget *parent)
    : QWidget(parent)
    , StyleInterface(this)
    , d(new WorkplaceItemWidgetPrivate(this))
{
    initEmptyResource();
    setAttribute(Qt::WA_StyledBackground);
    d->setupUi();
    setProperty("mode", 0);
    d->icon->setProperty(OriginalTemplateProperty, d->icon->property(TemplateProperty));
    d->favoriteTip =
        new PropertyTranslator(d->favoriteButton, QStringLiteral("toolTip"), TranslatableText());

    d->menu = new QMenu;
    d->transportGroup = new QActionGroup(d->menu);
    d->settingsButton->setLayoutDirection(Qt::RightToLeft);
    d->menu->setLayoutDirection(Qt::LeftToRight);
    d->settingsButton->setMenu(d->menu);

    updateStyle();

    connect(d->favoriteButton, &QToolButton::clicked, this,
            &WorkplaceItemWidget::onFavoriteButtonClicked);
    connect(d->restartButton, &QToolButton::clicked, this,
            &WorkplaceItemWidget::onRestartButtonClicked);
    connect(d->supportButton, &QToolButton::clicked, this,
            &WorkplaceItemWidget::onSupportButtonClicked);
    connect(NetworkImagesCache::getInstance(), &NetworkImagesCache::requestFinished, this,
            [this](bool ok, const QUrl &, const QString &file) { d->onPictureFinished(ok, file); });

    d->icon->installEventFilter(this);
    d->applyIconMask();
}

WorkplaceItemWidget::~WorkplaceItemWidget() = default;

void WorkplaceItemWidget::setWorkplace(Workplace *workplace)
{
    if (d->workplace == workplace)
        return;
    if (d->workplace)
        disconnect(d->workplace, nullptr, this, nullptr);
    d->workplace = workplace;
    if (workplace) {
        // one list per signal parameter type
        for (auto signal :
             {&Workplace::nameChanged, &Workplace::publishedNameChanged,
              &Workplace::commentsChanged, &Workplace::toBeReplacedTextChanged,
              &Workplace::textErrorChanged, &Workplace::helpUrlChanged, &Workplace::imgUrlChanged})
            connect(workplace, signal, this, &WorkplaceItemWidget::fromWorkplace);
        for (auto signal : {&Workplace::stateChangingChanged, &Workplace::maintenanceChanged,
                            &Workplace::inUseChanged, &Workplace::toBeReplacedChanged,
                            &Workplace::allowedShowPoolChanged, &Workplace::restartAllowedChanged})
            connect(workplace, signal, this, &WorkplaceItemWidget::fromWorkplace);
        connect(workplace, &Workplace::selectedTransportChanged, this,
                &WorkplaceItemWidget::updateTransports);
        connect(workplace, &Workplace::transportsChanged, this,
                &WorkplaceItemWidget::updateTransports);
        connect(workplace, &Workplace::favoriteChanged, this, &WorkplaceItemWidget::updateFavorite);
    }
    fromWorkplace();
    updateTransports();
}

void WorkplaceItemWidget::fromWorkplace()
{
    bool usable = false;
    bool restartAllowed = false;
    QString name;
    QString comments;
    QString help;
    QString status;
    QString statusTip;
    QString cardTip;
    QString mode;
    QPixmap picture;
    if (Workplace *workplace = d->workplace) {
        const Server *server = workplace->getServer();
        const QString token =
            server && server->getConnection() ? server->getConnection()->getToken() : QString();
        NetworkImagesCache *cache = NetworkImagesCache::getInstance();
        cache->request(workplace->getFullImgUrl(), token);
        picture = cache->getPixmap(workplace->getFullImgUrl(), d->pictureSize());
        d->hasPicture = !picture.isNull();

        usable = WorkplaceViewRules::isUsable(workplace);
        name = workplace->getDisplayedName();
        comments = workplace->getComments();
        help = WorkplaceViewRules::helpAddress(workplace);
        status = workplace->getStatusText();
        if (workplace->isToBeReplaced())
            statusTip = workplace->getToBeReplacedText();
        if (!workplace->isAllowedShowPool())
            cardTip = workplace->getTextError();
        restartAllowed = workplace->isRestartAllowed();

        // a restart in progress and a workplace the pool does not offer look like maintenance
        if (workplace->isStateChanging() || !workplace->isAllowedShowPool()
            || workplace->isMaintenance())
            mode = QStringLiteral("maintenance");
        else if (workplace->isToBeReplaced())
            mode = QStringLiteral("to_be_replaced");
    }

    d->settingsButton->setVisible(usable);
    d->icon->setEnabled(usable);
    d->name->setEnabled(usable);
    d->comment->setEnabled(usable);
    d->restartButton->setVisible(usable && restartAllowed);
    d->supportButton->setVisible(!help.isEmpty());
    setEnabled(!d->workplace.isNull());

    d->state->setText(displayText(status));
    d->state->setToolTip(plainToolTip(statusTip));
    d->name->setText(displayText(name));
    d->comment->setText(displayText(comments));
    d->updateIcon(picture);
    setToolTip(plainToolTip(cardTip));

    if (property("mode").toString() != mode) {
        setProperty("mode", mode);
        // the card's image is chosen by a selector on the property
        Style::unpolishAndPolish(this);
        repaint();
    }
    updateFavorite();
}

void WorkplaceItemWidget::updateTransports()
{
    // The triggered action may be the one asking for this update: it goes after its signal.
    const QList<QAction *> old = d->menu->actions();
    for (QAction *action : old) {
        d->menu->removeAction(action);
        d->transportGroup->removeAction(action);
        action->deleteLater();
    }
    Workplace *workplace = d->workplace;
    if (!workplace)
        return;

    const QList<WorkplaceTransport> transports = workplace->getTransports();
    const int selected = workplace->getSelectedTransport();
    for (int i = 0; i < transports.size(); ++i) {
        auto *action = new QAction(displayText(transports.at(i).getName()), d->menu);
        action->setCheckable(true);
        d->transportGroup->addAction(action);
        action->setChecked(i == 0 || i == selected);
        if (transports.size() >= 2) {
            const QPointer<Workplace> guard(workplace);
            connect(action, &QAction::triggered, workplace, [guard, i] {
                if (!guard)
                    return;
                guard->setSelectedTransport(i);
                const QList<WorkplaceTransport> &live = guard->getTransports();
                guard->setFavoriteTransportId(i >= 0 && i < live.size() ? live.at(i).getId()
                                                                        : QString());
            });
        }
        d->menu->addAction(action);
    }
}

void WorkplaceItemWidget::updateFavorite()
{
    const bool checked = d->workplace && d->workplace->isFavorite();
    {
        const QSignalBlocker blocker(d->favoriteButton);
        d->favoriteButton->setChecked(checked);
    }
    d->favoriteTip->setText(
        checked ? TranslatableText(
            Context, QT_TRANSLATE_NOOP("WorkplaceItemWidget", "Remove from favorites"))
                : TranslatableText(Context,
                                   QT_TRANSLATE_NOOP("WorkplaceItemWidget", "Add to favorites")));
}

void WorkplaceItemWidget::onFavoriteButtonClicked()
{
    if (d->workplace)
        d->workplace->setFavorite(d->favoriteButton->isChecked());
}

void WorkplaceItemWidget::onRestartButtonClicked()
{
    if (!d->workplace)
        return;
    if (WorkplaceConnection *connection = d->workplace->getConnection())
        connection->changeState();
}

void WorkplaceItemWidget::onSupportButtonClicked()
{
    if (!d->workplace)
        return;
    const QString help = WorkplaceViewRules::helpAddress(d->workplace);
    if (help.isEmpty())
        return;
    LOG_DEBUG("Open help URL [%s]\n", qUtf8Printable(maskUrlForLog(QUrl(help))));
    QDesktopServices::openUrl(QUrl(help));
}

void WorkplaceItemWidget::retranslate()
{
    d->retranslateUi();
    if (d->workplace)
        d->state->setText(displayText(d->workplace->getStatusText()));
}

void WorkplaceItemWidget::updateStyle()
{
    currentStyle()->setStyle(d->menu);
    currentStyle()->updateTemplateRecursive(this, QList<QWidget *>());
}

bool WorkplaceItemWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == d->icon && event->type() == QEvent::Resize)
        d->applyIconMask();
    return QWidget::eventFilter(watched, event);
}
