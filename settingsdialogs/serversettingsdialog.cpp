/*
 * Edits one server's connection settings while a background probe asks the broker at its address
 * for version, authenticators and policies. The form works on a second Server object, the copy
 * made in setServer(). While both have the same full URL, changes of the copy are forwarded to the
 * live server, so what the probe learns arrives there at once; after an address change the
 * forwarding stops and a new probe starts. The form's fields travel separately: fromServer() fills
 * them and toServer() writes them when the dialog is accepted. updateStates() and
 * updateServerSettings() lock what the broker restricts.
 */
#include "serversettingsdialog.h"

#include "blockingeditcontroller.h"
#include "displaytext.h"
#include "logs_cli.h"
#include "messagebox.h"
#include "passtypewrapper.h"
#include "passwordeditcontroller.h"
#include "plaintooltip.h"
#include "propertytranslator.h"
#include "proxystyle.h"
#include "server.h"
#include "serverauth.h"
#include "servers.h"
#include "settings.h"
#include "standardbuttonsretranslator.h"
#include "style.h"
#include "taskgetserverinfo.h"
#include "texteditmaxlengthcontroller.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

// Must equal the literal in the QT_TRANSLATE_NOOP marks: the marks put strings into the catalogue
// under that context, and text() looks them up under this one.
const char *const Context = "ServerSettingsDialog";
// Holds what a row stands for: the authenticator's name in one box, the number of attempts in the
// other.
const int ValueRole = Qt::UserRole + 1;
// Holds the whole ServerAuth and is set just on rows made by updateAuths(). A status line such as
// "Connection error" has no data here, which is how the code tells it from a real choice.
const int AuthRole = Qt::UserRole + 2;
// Smallest side of the picture label and the target side for scaling in drawCredImage().
const int PictureSide = 128;
const int ErrorToolTipMs = 5000;

TranslatableText text(const char *source)
{
    return TranslatableText(Context, source);
}

// A caption above its field: a small indent, then the label.
QHBoxLayout *labelRow(QWidget *parent, const QString &spacerName, QLabel *label)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *spacer = new QWidget(parent);
    spacer->setObjectName(spacerName);
    spacer->setFixedSize(16, 8);
    row->addWidget(spacer);
    row->addWidget(label);
    return row;
}

// The layout is returned without a parent; the caller has to add it to another layout, which then
// owns it.
QGridLayout *fieldLayout(const QString &name)
{
    auto *layout = new QGridLayout;
    layout->setObjectName(name);
    layout->setSpacing(4);
    return layout;
}

} // namespace

// Holds the form's pointers, the probe's state and the two Server objects. Widgets belong to Qt's
// parent tree, but the working copy and the proxy style are deleted by hand in the dialog's
// destructor.
class ServerSettingsDialogPrivate
{
public:
    // One probe of the broker together with the animation shown while it runs.
    struct AuthsRequest
    {
        // The order counts: eventFilter() treats the range from ConnectionError to
        // UnsupportedVersion as failures that a click retries, so a new failure belongs inside
        // that range and a harmless state outside it.
        enum State {
            Ready = 0,
            Requesting = 1,
            ConnectionError = 2,
            ServerReplyError = 3,
            DataError = 4,
            TimeoutError = 5,
            UnsupportedVersion = 6,
        };

        State state = Ready;
        // This class does not delete the task. The pointer turns null if the task is destroyed and
        // is cleared when the probe is terminated.
        QPointer<TaskGetServerInfo> task;
        QTimer timer;
        // With 3 the status line cycles through 0, 1, 2 and 3 dots.
        int maxDots = 3;
        int dots = 0;
    };

    // What OK could not do with the password, told to the user once the dialog has closed along
    // with a settings file that could not be written.
    enum class PasswordFailure { None, NotSaved, NotRemoved };

    explicit ServerSettingsDialogPrivate(ServerSettingsDialog *q)
        : q(q)
    {
    }

    void setupForm();
    void retranslateForm();

    void updateServersConnections();
    void disconnectServers();
    void updateAddressLabel();
    void onAddressValidate(const QString &text, bool &ok, TranslatableText &toolTip);
    void onAddressEditFinished(const QString &newText, const QString &originalText);
    void showSaveFailure(QWidget *parent);

    void startTaskGetServerInfo();
    void terminateTaskGetServerInfo();
    void setAuthRequestState(AuthsRequest::State state);
    void updateAuthComboboxText();
    bool isWebAuthSelected() const;
    void setCredWidgetPage();
    void drawCredImage();
    void updateCredFields();
    void updatePasswordTypes();

    void updateStates();
    void updateForcedStateLabel();
    void onActivateRoamingToggled(bool checked);
    void updateRoamingPolicyGroup();

    ServerSettingsDialog *const q;

    // the form
    QWidget *content = nullptr;
    QTabWidget *tabWidget = nullptr;
    QWidget *commonTab = nullptr;
    QLabel *addressLabel = nullptr;
    QLineEdit *addressEdit = nullptr;
    QLabel *commentLabel = nullptr;
    QPlainTextEdit *commentEdit = nullptr;
    QLabel *authLabel = nullptr;
    QComboBox *authCombobox = nullptr;
    QStackedWidget *credStackedWidget = nullptr;
    QWidget *regularLoginPage = nullptr;
    QLabel *loginLabel = nullptr;
    QLineEdit *loginEdit = nullptr;
    QLabel *passTypeLabel = nullptr;
    QComboBox *passTypeCombobox = nullptr;
    QLabel *passwordLabel = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QWidget *imagePage = nullptr;
    QLabel *noNeedCredImage = nullptr;
    QWidget *reconnectionTab = nullptr;
    QCheckBox *checkActivReconSettings = nullptr;
    QGroupBox *groupBoxRoamingPolicy = nullptr;
    QRadioButton *radioActiveAndDisconnect = nullptr;
    QRadioButton *radioDisconnectOnly = nullptr;
    QGroupBox *groupBoxReconnectPolicy = nullptr;
    QLabel *infoIconLabal = nullptr;
    QLabel *forcedLabel = nullptr;
    QLabel *forcedStateLabel = nullptr;
    QCheckBox *checkReconnectOnLogon = nullptr;
    QCheckBox *checkReconnectOnUpdate = nullptr;
    QWidget *advancedTab = nullptr;
    QLabel *lRefreshResSec = nullptr;
    QSpinBox *sbRefreshResSec = nullptr;
    QCheckBox *cbRefreshResListOnResourceLaunch = nullptr;
    QGroupBox *gbReconnect = nullptr;
    QLabel *lReconnect = nullptr;
    QLabel *lReconnectionAttempts = nullptr;
    QComboBox *cbReconnectionAttempts = nullptr;
    QCheckBox *cbUseSelvarineViewerForRdp = nullptr;
    QPushButton *deleteButton = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    QPointer<QPushButton> okButton;
    QPointer<QPushButton> cancelButton;
    // The live server. It is not owned and may vanish, so its users test it for null.
    QPointer<Server> server;
    // The working copy, created and deleted by setServer() and finally deleted in the dialog's
    // destructor. It is null while no server is set.
    QPointer<Server> serverSetting;
    // What the last probe reported, used in the "Unsupported server version" line; emptied when a
    // new probe starts.
    QString serverVersion;
    // The authenticators of the last successful probe. A later probe that starts or fails leaves
    // them as they are; setServer() clears them.
    QList<ServerAuth> auths;
    AuthsRequest authsRequest;
    // File name of the picture shown in place of the login fields, empty while those fields show.
    // It is kept so that updateStyle() can draw the same picture in the new theme.
    QString credImageName;
    QStandardItemModel *reconnectionAttemptsModel = nullptr;

    // The constructor creates these after setupForm() and before the first updateStates(), which
    // uses several of them without a null test.
    QPointer<PropertyTranslator> addressLabelTranslator;
    QPointer<PropertyTranslator> authLabelTranslator;
    QPointer<PropertyTranslator> authComboboxToolTipTranslator;
    QPointer<PropertyTranslator> addressEditToolTipTranslator;
    QPointer<PropertyTranslator> loginLabelTranslator;
    QPointer<PropertyTranslator> passwordLabelTranslator;
    QPointer<PropertyTranslator> loginEditToolTipTranslator;
    QPointer<PropertyTranslator> passwordEditToolTipTranslator;
    QPointer<PropertyTranslator> forcedStateLabelTranslator;

    // QWidget::setStyle() does not take ownership, so the destructor deletes this.
    QPointer<ProxyStyle> proxyStyle;
    QPointer<BlockingEditController> addressEditController;

    // Set in toServer() while the dialog is still open; showSaveFailure() reads and resets it
    // after closing.
    PasswordFailure passwordFailure = PasswordFailure::None;
    // OK found the settings file refusing the write: nothing of it lasts past this run.
    bool settingsNotWritten = false;
};

// Creates the widgets without their texts: tab titles stay empty until retranslateForm(), and
// captions that depend on state are filled through translators. It has to run first, as the rest
// of the constructor uses these pointers.
void ServerSettingsDialogPrivate::setupForm()
{
    q->setObjectName(QStringLiteral("ServerSettingsDialog"));
    q->resize(470, 570);

    auto *dialogLayout = new QVBoxLayout(q);
    dialogLayout->setContentsMargins(0, 0, 0, 0);
    content = new QWidget(q);
    content->setObjectName(QStringLiteral("content"));
    dialogLayout->addWidget(content);
    auto *contentLayout = new QGridLayout(content);
    contentLayout->setContentsMargins(12, 12, 12, 12);

    tabWidget = new QTabWidget(content);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    contentLayout->addWidget(tabWidget, 1, 0);

    // "Common"
    commonTab = new QWidget;
    commonTab->setObjectName(QStringLiteral("commonTab"));
    auto *commonLayout = new QGridLayout(commonTab);

    QGridLayout *addressLayout = fieldLayout(QStringLiteral("addressLayout"));
    addressLabel = new QLabel(commonTab);
    addressLabel->setObjectName(QStringLiteral("addressLabel"));
    addressLabel->setTextFormat(Qt::PlainText);
    addressLayout->addLayout(labelRow(commonTab, QStringLiteral("addressSpacer"), addressLabel), 0,
                             0);
    addressEdit = new QLineEdit(commonTab);
    addressEdit->setObjectName(QStringLiteral("addressEdit"));
    // The address starts locked and takes no focus. updateServerSettings() later tells the edit
    // controller whether it may be changed.
    addressEdit->setReadOnly(true);
    addressEdit->setFocusPolicy(Qt::NoFocus);
    // Matched by the [NoHover=true] rule in updateStyle().
    addressEdit->setProperty("NoHover", true);
    addressLayout->addWidget(addressEdit, 1, 0);
    commonLayout->addLayout(addressLayout, 0, 0);

    QGridLayout *commentLayout = fieldLayout(QStringLiteral("commentLayout"));
    commentLabel = new QLabel(commonTab);
    commentLabel->setObjectName(QStringLiteral("commentLabel"));
    commentLayout->addLayout(labelRow(commonTab, QStringLiteral("commentSpacer"), commentLabel), 0,
                             0);
    commentEdit = new QPlainTextEdit(commonTab);
    commentEdit->setObjectName(QStringLiteral("commentEdit"));
    commentEdit->setMinimumHeight(72);
    commentEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    commentLayout->addWidget(commentEdit, 1, 0);
    commonLayout->addLayout(commentLayout, 1, 0);

    QGridLayout *authLayout = fieldLayout(QStringLiteral("authLayout"));
    authLabel = new QLabel(commonTab);
    authLabel->setObjectName(QStringLiteral("authLabel"));
    authLayout->addLayout(labelRow(commonTab, QStringLiteral("authSpacer"), authLabel), 0, 0);
    authCombobox = new QComboBox(commonTab);
    authCombobox->setObjectName(QStringLiteral("authCombobox"));
    authLayout->addWidget(authCombobox, 1, 0);
    commonLayout->addLayout(authLayout, 3, 0);

    credStackedWidget = new QStackedWidget(commonTab);
    credStackedWidget->setObjectName(QStringLiteral("credStackedWidget"));
    regularLoginPage = new QWidget;
    regularLoginPage->setObjectName(QStringLiteral("regularLoginPage"));
    auto *regularLayout = new QVBoxLayout(regularLoginPage);
    regularLayout->setContentsMargins(0, 0, 0, 0);

    QGridLayout *loginLayout = fieldLayout(QStringLiteral("loginLayout"));
    loginLabel = new QLabel(regularLoginPage);
    loginLabel->setObjectName(QStringLiteral("loginLabel"));
    loginLayout->addLayout(labelRow(regularLoginPage, QStringLiteral("loginSpacer"), loginLabel), 0,
                           0);
    loginEdit = new QLineEdit(regularLoginPage);
    loginEdit->setObjectName(QStringLiteral("loginEdit"));
    loginLayout->addWidget(loginEdit, 1, 0);
    regularLayout->addLayout(loginLayout);

    QGridLayout *passTypeLayout = fieldLayout(QStringLiteral("passTypeLayout"));
    passTypeLabel = new QLabel(regularLoginPage);
    passTypeLabel->setObjectName(QStringLiteral("passTypeLabel"));
    // The same 16 pixel indent that labelRow() gives the other captions, made with a margin.
    passTypeLabel->setContentsMargins(16, 0, 0, 0);
    passTypeLayout->addWidget(passTypeLabel, 0, 0);
    passTypeCombobox = new QComboBox(regularLoginPage);
    passTypeCombobox->setObjectName(QStringLiteral("passTypeCombobox"));
    passTypeLayout->addWidget(passTypeCombobox, 1, 0);
    regularLayout->addLayout(passTypeLayout);

    QGridLayout *passwordLayout = fieldLayout(QStringLiteral("passwordLayout"));
    passwordLabel = new QLabel(regularLoginPage);
    passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
    passwordLayout->addLayout(
        labelRow(regularLoginPage, QStringLiteral("passwordSpacer"), passwordLabel), 0, 0);
    passwordEdit = new QLineEdit(regularLoginPage);
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    passwordLayout->addWidget(passwordEdit, 1, 0);
    regularLayout->addLayout(passwordLayout);
    // The first page added is the current one, so the login fields show until setCredWidgetPage()
    // chooses otherwise.
    credStackedWidget->addWidget(regularLoginPage);

    imagePage = new QWidget;
    imagePage->setObjectName(QStringLiteral("imagePage"));
    auto *imageLayout = new QVBoxLayout(imagePage);
    noNeedCredImage = new QLabel(imagePage);
    noNeedCredImage->setObjectName(QStringLiteral("noNeedCredImage"));
    noNeedCredImage->setMinimumSize(PictureSide, PictureSide);
    noNeedCredImage->setAlignment(Qt::AlignCenter);
    noNeedCredImage->setScaledContents(false);
    // A starting picture from the light theme; drawCredImage() puts in the one that fits the
    // authenticator and the theme in use.
    noNeedCredImage->setPixmap(QPixmap(QStringLiteral(":/theme/light/images/smartcard.svg")));
    imageLayout->addWidget(noNeedCredImage);
    credStackedWidget->addWidget(imagePage);
    commonLayout->addWidget(credStackedWidget, 4, 0);
    tabWidget->addTab(commonTab, QString());

    // "Session roaming"
    reconnectionTab = new QWidget;
    reconnectionTab->setObjectName(QStringLiteral("reconnectionTab"));
    auto *reconnectionLayout = new QGridLayout(reconnectionTab);
    checkActivReconSettings = new QCheckBox(reconnectionTab);
    checkActivReconSettings->setObjectName(QStringLiteral("checkActivReconSettings"));
    reconnectionLayout->addWidget(checkActivReconSettings, 1, 0);

    groupBoxRoamingPolicy = new QGroupBox(reconnectionTab);
    groupBoxRoamingPolicy->setObjectName(QStringLiteral("groupBoxRoamingPolicy"));
    // Both groups start disabled and are enabled only when the broker's bits leave the choice to
    // the user.
    groupBoxRoamingPolicy->setEnabled(false);
    auto *roamingLayout = new QVBoxLayout(groupBoxRoamingPolicy);
    radioActiveAndDisconnect = new QRadioButton(groupBoxRoamingPolicy);
    radioActiveAndDisconnect->setObjectName(QStringLiteral("radioActiveAndDisconnect"));
    // One of the two must be on from the start, since toServer() takes the roaming mode from
    // whichever is checked.
    radioActiveAndDisconnect->setChecked(true);
    roamingLayout->addWidget(radioActiveAndDisconnect);
    radioDisconnectOnly = new QRadioButton(groupBoxRoamingPolicy);
    radioDisconnectOnly->setObjectName(QStringLiteral("radioDisconnectOnly"));
    roamingLayout->addWidget(radioDisconnectOnly);
    reconnectionLayout->addWidget(groupBoxRoamingPolicy, 3, 0);

    groupBoxReconnectPolicy = new QGroupBox(reconnectionTab);
    groupBoxReconnectPolicy->setObjectName(QStringLiteral("groupBoxReconnectPolicy"));
    groupBoxReconnectPolicy->setTitle(QString());
    groupBoxReconnectPolicy->setEnabled(false);
    auto *reconnectLayout = new QGridLayout(groupBoxReconnectPolicy);
    infoIconLabal = new QLabel(groupBoxReconnectPolicy);
    infoIconLabal->setObjectName(QStringLiteral("infoIconLabal"));
    infoIconLabal->setMaximumSize(16, 16);
    infoIconLabal->setScaledContents(true);
    infoIconLabal->setPixmap(
        QPixmap(QStringLiteral(":/theme/light/icons/server_settings_info.svg")));
    reconnectLayout->addWidget(infoIconLabal, 0, 0);
    forcedLabel = new QLabel(groupBoxReconnectPolicy);
    forcedLabel->setObjectName(QStringLiteral("forcedLabel"));
    reconnectLayout->addWidget(forcedLabel, 0, 1);
    forcedStateLabel = new QLabel(groupBoxReconnectPolicy);
    forcedStateLabel->setObjectName(QStringLiteral("forcedStateLabel"));
    reconnectLayout->addWidget(forcedStateLabel, 0, 2);
    reconnectLayout->addItem(new QSpacerItem(8, 8, QSizePolicy::Minimum, QSizePolicy::Fixed), 1, 0,
                             1, 3);
    checkReconnectOnLogon = new QCheckBox(groupBoxReconnectPolicy);
    checkReconnectOnLogon->setObjectName(QStringLiteral("checkReconnectOnLogon"));
    reconnectLayout->addWidget(checkReconnectOnLogon, 2, 0, 1, 3);
    checkReconnectOnUpdate = new QCheckBox(groupBoxReconnectPolicy);
    checkReconnectOnUpdate->setObjectName(QStringLiteral("checkReconnectOnUpdate"));
    reconnectLayout->addWidget(checkReconnectOnUpdate, 3, 0, 1, 3);
    reconnectLayout->setColumnStretch(1, 1);
    reconnectionLayout->addWidget(groupBoxReconnectPolicy, 4, 0);
    reconnectionLayout->addItem(new QSpacerItem(8, 8, QSizePolicy::Minimum, QSizePolicy::Expanding),
                                5, 0);
    tabWidget->addTab(reconnectionTab, QString());

    // "Advanced settings"
    advancedTab = new QWidget;
    advancedTab->setObjectName(QStringLiteral("advancedTab"));
    auto *advancedLayout = new QGridLayout(advancedTab);
    auto *refreshLayout = new QHBoxLayout;
    lRefreshResSec = new QLabel(advancedTab);
    lRefreshResSec->setObjectName(QStringLiteral("lRefreshResSec"));
    lRefreshResSec->setWordWrap(true);
    refreshLayout->addWidget(lRefreshResSec, 1);
    sbRefreshResSec = new QSpinBox(advancedTab);
    sbRefreshResSec->setObjectName(QStringLiteral("sbRefreshResSec"));
    // Provisional: the constructor replaces the range with the one from Settings, and
    // updateServerSettings() sets the value.
    sbRefreshResSec->setRange(60, 28800);
    sbRefreshResSec->setValue(300);
    refreshLayout->addWidget(sbRefreshResSec);
    advancedLayout->addLayout(refreshLayout, 0, 0);
    cbRefreshResListOnResourceLaunch = new QCheckBox(advancedTab);
    cbRefreshResListOnResourceLaunch->setObjectName(
        QStringLiteral("cbRefreshResListOnResourceLaunch"));
    advancedLayout->addWidget(cbRefreshResListOnResourceLaunch, 1, 0);
    gbReconnect = new QGroupBox(advancedTab);
    gbReconnect->setObjectName(QStringLiteral("gbReconnect"));
    auto *gbReconnectLayout = new QGridLayout(gbReconnect);
    lReconnect = new QLabel(gbReconnect);
    lReconnect->setObjectName(QStringLiteral("lReconnect"));
    gbReconnectLayout->addWidget(lReconnect, 0, 0, 1, 2);
    lReconnectionAttempts = new QLabel(gbReconnect);
    lReconnectionAttempts->setObjectName(QStringLiteral("lReconnectionAttempts"));
    gbReconnectLayout->addWidget(lReconnectionAttempts, 1, 0);
    cbReconnectionAttempts = new QComboBox(gbReconnect);
    cbReconnectionAttempts->setObjectName(QStringLiteral("cbReconnectionAttempts"));
    gbReconnectLayout->addWidget(cbReconnectionAttempts, 1, 1);
    advancedLayout->addWidget(gbReconnect, 3, 0);
    cbUseSelvarineViewerForRdp = new QCheckBox(advancedTab);
    cbUseSelvarineViewerForRdp->setObjectName(QStringLiteral("cbUseSelvarineViewerForRdp"));
    advancedLayout->addWidget(cbUseSelvarineViewerForRdp, 5, 0);
    // Rows 2 and 4 are fixed gaps of 8 pixels between the blocks; row 6 expands and pushes
    // everything above it to the top.
    for (int row : {2, 4, 6}) {
        advancedLayout->addItem(
            new QSpacerItem(8, 8, QSizePolicy::Minimum,
                            row == 6 ? QSizePolicy::Expanding : QSizePolicy::Fixed),
            row, 0);
    }
    tabWidget->addTab(advancedTab, QString());

    contentLayout->addItem(new QSpacerItem(8, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 7,
                           0);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 12, 0, 0);
    deleteButton = new QPushButton(content);
    deleteButton->setObjectName(QStringLiteral("deleteButton"));
    deleteButton->setProperty("warning", true);
    buttonRow->addWidget(deleteButton);
    buttonBox = new QDialogButtonBox(content);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    // Starts empty because the constructor adds OK and Cancel of its own with translated texts.
    buttonBox->setStandardButtons(QDialogButtonBox::NoButton);
    buttonRow->addWidget(buttonBox);
    contentLayout->addLayout(buttonRow, 8, 0);

    // The calls form a chain and must stay in this order. The address field is left out, as it
    // takes no focus at first.
    QWidget::setTabOrder(commentEdit, authCombobox);
    QWidget::setTabOrder(authCombobox, loginEdit);
    QWidget::setTabOrder(loginEdit, passTypeCombobox);
    QWidget::setTabOrder(passTypeCombobox, passwordEdit);
    QWidget::setTabOrder(passwordEdit, deleteButton);
    QWidget::setTabOrder(deleteButton, checkActivReconSettings);
    QWidget::setTabOrder(checkActivReconSettings, radioActiveAndDisconnect);
    QWidget::setTabOrder(radioActiveAndDisconnect, radioDisconnectOnly);
    QWidget::setTabOrder(radioDisconnectOnly, checkReconnectOnLogon);
    QWidget::setTabOrder(checkReconnectOnLogon, checkReconnectOnUpdate);
    tabWidget->setCurrentWidget(commonTab);
}

void ServerSettingsDialogPrivate::retranslateForm()
{
    // Tabs are found by their page rather than by a number, so reordering them does not mix up the
    // titles. Captions that depend on the server's state are not set here; their translators hold
    // them.
    tabWidget->setTabText(tabWidget->indexOf(commonTab), ServerSettingsDialog::tr("Common"));
    tabWidget->setTabText(tabWidget->indexOf(reconnectionTab),
                          ServerSettingsDialog::tr("Session roaming"));
    tabWidget->setTabText(tabWidget->indexOf(advancedTab),
                          ServerSettingsDialog::tr("Advanced settings"));
    commentLabel->setText(ServerSettingsDialog::tr("Comment"));
    passTypeLabel->setText(ServerSettingsDialog::tr("Password Type"));
    checkActivReconSettings->setText(
        ServerSettingsDialog::tr("Activate session roaming management"));
    radioActiveAndDisconnect->setText(
        ServerSettingsDialog::tr("Reconnect to all active and disconnected sessions"));
    radioDisconnectOnly->setText(
        ServerSettingsDialog::tr("Reconnect only to disconnected sessions"));
    forcedLabel->setText(ServerSettingsDialog::tr("Reconnect to the sessions on resource launch:"));
    checkReconnectOnLogon->setText(ServerSettingsDialog::tr("Reconnect to the sessions on logon"));
    checkReconnectOnUpdate->setText(
        ServerSettingsDialog::tr("Reconnect to the sessions on resource list update"));
    lRefreshResSec->setText(ServerSettingsDialog::tr("Background resource list refresh period"));
    cbRefreshResListOnResourceLaunch->setText(
        ServerSettingsDialog::tr("Refresh resource list every time at a resource launch"));
    lReconnect->setText(ServerSettingsDialog::tr("Reconnect on connection failure"));
    lReconnectionAttempts->setText(ServerSettingsDialog::tr("Reconnection attempts"));
    cbUseSelvarineViewerForRdp->setText(
        ServerSettingsDialog::tr("Connect to RDP via Selvarine Viewer"));
    deleteButton->setText(ServerSettingsDialog::tr("Delete"));
}

// ---------------------------------------------------------------------------------------------
// The working copy and its forwarding

void ServerSettingsDialogPrivate::disconnectServers()
{
    // With either object gone there are no connections left to remove, as Qt drops them along with
    // the object.
    if (!server || !serverSetting)
        return;
    // Null for signal and slot removes each connection between the two objects. The forwarding
    // lambdas are found too, because updateServersConnections() gives the live server as their
    // context object.
    QObject::disconnect(serverSetting, nullptr, server, nullptr);
    QObject::disconnect(server, nullptr, serverSetting, nullptr);
}

void ServerSettingsDialogPrivate::updateServersConnections()
{
    if (!server || !serverSetting)
        return;
    // Dropping the old connections first makes the method safe to repeat; otherwise each call
    // would add another set and the setters would run several times per change.
    disconnectServers();
    // With different addresses nothing is forwarded, so what a probe learns about another broker
    // stays in the copy until the user presses OK.
    if (server->getFullUrl() != serverSetting->getFullUrl())
        return;

    // The lambdas capture guarded pointers and not this object, so they do not depend on the
    // dialog's lifetime.
    const QPointer<Server> from = serverSetting;
    const QPointer<Server> to = server;
    // The change signal's own argument is ignored: the handler reads the copy as it stands.
    auto forward = [from, to](auto signal, auto getter, auto setter) {
        // Works for each property alike: on the copy's signal, the getter's value from the copy
        // goes to the setter of the live server. A new property of Server needs its own line below
        // to reach the live server at once.
        QObject::connect(from.data(), signal, to.data(), [from, to, getter, setter] {
            if (from && to)
                (to.data()->*setter)((from.data()->*getter)());
        });
    };
    // The parts of the address are forwarded as well. onAddressEditFinished() therefore has to
    // disconnect before it changes them.
    forward(&Server::urlChanged, &Server::getUrl, &Server::setUrl);
    forward(&Server::schemeChanged, &Server::getScheme, &Server::setScheme);
    forward(&Server::portChanged, &Server::getPort, &Server::setPort);
    forward(&Server::pathChanged, &Server::getPath, &Server::setPath);
    forward(&Server::commentChanged, &Server::getComment, &Server::setComment);
    forward(&Server::authChanged, &Server::getAuth, &Server::setAuth);
    forward(&Server::loginChanged, &Server::getLogin, &Server::setLogin);
    forward(&Server::keepLoginChanged, &Server::isKeepLogin, &Server::setKeepLogin);
    forward(&Server::passwordChanged, &Server::getPassword, &Server::setPassword);
    forward(&Server::keepPasswordChanged, &Server::isKeepPassword, &Server::setKeepPassword);
    forward(&Server::clientUsePasswordWorkplaceAccessChanged,
            &Server::isClientUsePasswordWorkplaceAccess,
            &Server::setClientUsePasswordWorkplaceAccess);
    forward(&Server::clientUsePinWorkplaceAccessChanged, &Server::isClientUsePinWorkplaceAccess,
            &Server::setClientUsePinWorkplaceAccess);
    forward(&Server::passTypeChanged, &Server::getPassType, &Server::setPassType);
    forward(&Server::versionChanged, &Server::getVersion, &Server::setVersion);
    forward(&Server::sessionRoamingChanged, &Server::getSessionRoaming, &Server::setSessionRoaming);
    forward(&Server::sessionReconnectChanged, &Server::getSessionReconnect,
            &Server::setSessionReconnect);
    forward(&Server::refreshResSecChanged, &Server::getRefreshResSec, &Server::setRefreshResSec);
    forward(&Server::refreshResSecFromServerChanged, &Server::isRefreshResSecFromServer,
            &Server::setRefreshResSecFromServer);
    forward(&Server::refreshResListOnResLaunchChanged, &Server::isRefreshResListOnResLaunch,
            &Server::setRefreshResListOnResLaunch);
    forward(&Server::refreshResListOnResLaunchFromServerChanged,
            &Server::isRefreshResListOnResLaunchFromServer,
            &Server::setRefreshResListOnResLaunchFromServer);
    forward(&Server::useSelvarineViewerForRdpChanged, &Server::isUseSelvarineViewerForRdp,
            &Server::setUseSelvarineViewerForRdp);
    forward(&Server::useSelvarineViewerForRdpFromServerChanged,
            &Server::isUseSelvarineViewerForRdpFromServer,
            &Server::setUseSelvarineViewerForRdpFromServer);
    forward(&Server::reconnectionAttemptsChanged, &Server::getReconnectionAttempts,
            &Server::setReconnectionAttempts);
    forward(&Server::reconnectionAttemptsFromServerChanged,
            &Server::isReconnectionAttemptsFromServer, &Server::setReconnectionAttemptsFromServer);
    forward(&Server::allowServerAddressChangeChanged, &Server::isAllowServerAddressChange,
            &Server::setAllowServerAddressChange);
    forward(&Server::farmNameChanged, &Server::getFarmName, &Server::setFarmName);
    forward(&Server::modulesChanged, &Server::getModules, &Server::setModules);
    forward(&Server::authsChanged, &Server::getAuths, &Server::setAuths);
}

void ServerSettingsDialogPrivate::updateAddressLabel()
{
    TranslatableText label = text(QT_TRANSLATE_NOOP("ServerSettingsDialog", "Address"));
    const QString farmName = serverSetting ? serverSetting->getFarmName() : QString();
    // With the farm name "Main" the caption reads "Address (Main)". The word is translated, while
    // the name goes in through noTr() and stays as it is.
    if (!farmName.isEmpty()) {
        label = TranslatableText::noTr(QStringLiteral("%1 (%2)"),
                                       {label, TranslatableText::noTr(displayText(farmName))});
    }
    // The tool tip gets the name itself rather than the form made by displayText(); with no farm
    // name it is given an empty one.
    addressLabel->setToolTip(plainToolTip(farmName));
    if (addressLabelTranslator)
        addressLabelTranslator->setText(label);
}

void ServerSettingsDialogPrivate::onAddressValidate(const QString &text, bool &ok,
                                                    TranslatableText &toolTip)
{
    // Trims and normalizes just as onAddressEditFinished() does, so the text that is checked here
    // is the text that is later taken over.
    ok = Server::isValid(Server::getNormalizedUrl(text.trimmed()), Server::ValidateParams());
    // The parameter named text hides the helper function, hence the leading colons.
    if (!ok)
        toolTip = ::text(QT_TRANSLATE_NOOP("ServerSettingsDialog", "Invalid server address"));
}

void ServerSettingsDialogPrivate::onAddressEditFinished(const QString &newText,
                                                        const QString &originalText)
{
    const QString normalized = Server::getNormalizedUrl(newText.trimmed());
    const QUrl url(normalized);
    // Done before the comparison, so the field returns to its display form even when nothing has
    // changed.
    addressEdit->setText(Server::getDisplayUrl(url));
    // The field shows an https address without its scheme, so confirming it unchanged still
    // lands here and probes the broker again.
    if (normalized == originalText || !serverSetting)
        return;

    // Without this, each of the four setters below would pass its part on to the live server,
    // which would then hold a half-changed address before OK was pressed.
    disconnectServers();
    serverSetting->setScheme(url.scheme());
    serverSetting->setUrl(url.host(QUrl::FullyDecoded));
    // A URL without a port gives -1, so the copy records that none was stated.
    serverSetting->setPort(url.port(-1));
    serverSetting->setPath(url.path(QUrl::FullyDecoded));
    // Turns the forwarding back on only if the new address equals the live server's; otherwise the
    // two stay apart.
    updateServersConnections();
    // Ends the probe of the previous address, whose result would otherwise be written into a copy
    // that now points elsewhere.
    terminateTaskGetServerInfo();
    // Back at the live server's own address: what the copy learned meanwhile belongs to it.
    if (server && server->getFullUrl() == serverSetting->getFullUrl())
        server->setSetting(serverSetting);
    // Decided once more now that the live server may have taken over the copy. The repeat does no
    // harm, since old connections are dropped first.
    updateServersConnections();
    startTaskGetServerInfo();
}

void ServerSettingsDialogPrivate::showSaveFailure(QWidget *parent)
{
    // Both results are taken and reset before anything is shown, so a second call has nothing to
    // report.
    const PasswordFailure failure = passwordFailure;
    const bool fileFailed = settingsNotWritten;
    passwordFailure = PasswordFailure::None;
    settingsNotWritten = false;
    MessageParams params;
    // A failed file write is told first, as it concerns the other settings too. Its second
    // sentence depends on the password: if that was not saved the old one is said to stay,
    // otherwise the changes are said to last until the client quits.
    if (fileFailed) {
        const QList<TranslatableText> file{TranslatableText::noTr(
            QDir::toNativeSeparators(Settings::getInstance()->getFileName()))};
        const TranslatableText informative =
            failure == PasswordFailure::NotSaved
                ? TranslatableText(Context,
                                   QT_TRANSLATE_NOOP("ServerSettingsDialog",
                                                     "The settings file %1 could not be written; "
                                                     "the server keeps its previous password."),
                                   file)
                : TranslatableText(Context,
                                   QT_TRANSLATE_NOOP("ServerSettingsDialog",
                                                     "The settings file %1 could not be written; "
                                                     "the changes last until the client quits."),
                                   file);
        params = MessageParams::getOk(
            text(QT_TRANSLATE_NOOP("ServerSettingsDialog", "The settings could not be saved.")),
            informative, MessageParams::Warning);
    } else if (failure == PasswordFailure::NotSaved) {
        params = MessageParams::getOk(
            text(QT_TRANSLATE_NOOP("ServerSettingsDialog", "The password could not be saved.")),
            text(QT_TRANSLATE_NOOP("ServerSettingsDialog",
                                   "The other settings were saved; the server keeps its "
                                   "previous password.")),
            MessageParams::Warning);
    } else if (failure == PasswordFailure::NotRemoved) {
        params = MessageParams::getOk(
            text(QT_TRANSLATE_NOOP("ServerSettingsDialog",
                                   "The saved password could not be removed.")),
            text(QT_TRANSLATE_NOOP("ServerSettingsDialog", "The other settings were saved.")),
            MessageParams::Warning);
    } else {
        // Nothing failed, so no box appears.
        return;
    }
    // The parent is the window passed in and not this dialog, which is closing and would take the
    // box down with it.
    auto *box = new MessageBox(params, parent);
    box->openOrShow();
}

// ---------------------------------------------------------------------------------------------
// The broker probe and the authenticator choice

void ServerSettingsDialogPrivate::startTaskGetServerInfo()
{
    // At most one probe is connected at a time, so a late result of an earlier one cannot reach
    // the slot.
    terminateTaskGetServerInfo();
    if (!serverSetting)
        return;
    // Otherwise an error line could name the version that an earlier probe found.
    serverVersion.clear();

    TaskGetServerInfo::Params params;
    params.url = serverSetting->getFullUrl();
    // The task is given the copy, not the live server. What changes in the copy is passed on only
    // while the two addresses agree.
    params.server = serverSetting;
    authsRequest.task = new TaskGetServerInfo(params);
    // Connected before execute(), so even a probe that ends right away is noticed.
    QObject::connect(authsRequest.task.data(), &Task::finished, q,
                     &ServerSettingsDialog::onTaskGetServerInfoFinished);

    authCombobox->setEnabled(false);
    // Clearing a filled box changes its current index and so runs updateStates(), which then finds
    // no authenticator and shows the login page.
    authCombobox->clear();
    authsRequest.dots = 0;
    authsRequest.timer.start();
    // If a running probe was just replaced, the state is already Requesting and this call returns
    // early; the next timer tick then writes the status line.
    setAuthRequestState(AuthsRequest::Requesting);
    authsRequest.task->execute();
}

void ServerSettingsDialogPrivate::terminateTaskGetServerInfo()
{
    if (!authsRequest.task)
        return;
    // Stops the dots as well. The state is left as it was; whoever starts the next probe sets it.
    authsRequest.timer.stop();
    // Disconnected first: the end of a terminated probe is never handled.
    QObject::disconnect(authsRequest.task.data(), nullptr, q, nullptr);
    if (authsRequest.task->isRunning())
        authsRequest.task->terminate(0);
    // Lets go of the task so that the next start and the destructor find no probe. The task itself
    // is not deleted here.
    authsRequest.task.clear();
}

void ServerSettingsDialogPrivate::setAuthRequestState(AuthsRequest::State state)
{
    // An unchanged state keeps its text and tool tip. The dots are therefore advanced by calling
    // updateAuthComboboxText() directly.
    if (state == authsRequest.state)
        return;
    authsRequest.state = state;
    // In the other states the box serves as a status line and cannot be opened.
    authCombobox->setEnabled(state == AuthsRequest::Ready);
    // True for the failure states alone; the [warning=true] rule in updateStyle() colours the text
    // by it.
    authCombobox->setProperty("warning",
                              state != AuthsRequest::Ready && state != AuthsRequest::Requesting);
    // Qt does not apply style sheet rules again when a dynamic property changes, so the box has to
    // be polished anew.
    Style::unpolishAndPolish(authCombobox);
    // Removes the details of the previous failure. New details must therefore be set after this
    // method has run, as onTaskGetServerInfoFinished() does.
    if (authComboboxToolTipTranslator)
        authComboboxToolTipTranslator->setText(TranslatableText());
    updateAuthComboboxText();
}

void ServerSettingsDialogPrivate::updateAuthComboboxText()
{
    QString label;
    switch (authsRequest.state) {
    case AuthsRequest::Ready:
        // Leaves the label empty, so the method returns below without touching the list of
        // authenticators.
        break;
    case AuthsRequest::Requesting:
        // With dots at 2 this gives "Requesting data" followed by two dots.
        label = ServerSettingsDialog::tr("Requesting data")
                + QString(authsRequest.dots, QLatin1Char('.'));
        break;
    case AuthsRequest::ConnectionError:
        label = ServerSettingsDialog::tr("Connection error");
        break;
    case AuthsRequest::ServerReplyError:
        label = ServerSettingsDialog::tr("Server error");
        break;
    case AuthsRequest::DataError:
        label = ServerSettingsDialog::tr("Data error");
        break;
    case AuthsRequest::TimeoutError:
        label = ServerSettingsDialog::tr("Server timeout error");
        break;
    case AuthsRequest::UnsupportedVersion:
        label = serverVersion.isEmpty()
                    ? ServerSettingsDialog::tr("Unsupported server version")
                    : ServerSettingsDialog::tr("Unsupported server version %1").arg(serverVersion);
        break;
    }
    if (label.isEmpty())
        return;
    // Replaces the list by one row without role data. The change of index runs updateStates(), so
    // that method is called again on each tick while a probe lasts and has to bear repetition.
    authCombobox->clear();
    authCombobox->addItem(label);
}

bool ServerSettingsDialogPrivate::isWebAuthSelected() const
{
    const QVariant value = authCombobox->currentData(AuthRole);
    // The type is tested first because a status line or an empty box gives an invalid value, which
    // would convert to a default ServerAuth. In that case the answer is false.
    return value.userType() == qMetaTypeId<ServerAuth>() && value.value<ServerAuth>().isWebAuth();
}

void ServerSettingsDialogPrivate::setCredWidgetPage()
{
    // Starts from the login page and no picture, so both early returns below leave the plain
    // fields showing.
    credStackedWidget->setCurrentWidget(regularLoginPage);
    credImageName.clear();
    const QVariant value = authCombobox->currentData(AuthRole);
    if (value.userType() != qMetaTypeId<ServerAuth>())
        return;
    const ServerAuth auth = value.value<ServerAuth>();
    // The two tests are not exclusive: the second overwrites the first, so their order decides
    // which picture wins.
    if (auth.isKerberosAuth())
        credImageName = QStringLiteral("kerberos.svg");
    // a smart card that also offers Kerberos logs in with the card
    if (auth.isSmartcardAuth())
        credImageName = QStringLiteral("smartcard.svg");
    if (credImageName.isEmpty())
        return;
    credStackedWidget->setCurrentWidget(imagePage);
    drawCredImage();
}

void ServerSettingsDialogPrivate::drawCredImage()
{
    Style *style = q->currentStyle();
    // There is nothing to draw while the login page shows; updateStyle() calls this regardless of
    // the page.
    if (credImageName.isEmpty() || !style)
        return;
    // The file name goes in first; the path that style->fill() receives still has {Id} in it for
    // the theme.
    const QIcon icon(style->fill(QStringLiteral(":/theme/{Id}/images/%1").arg(credImageName)));
    // Scales the label's size until it just covers the 128 pixel square: a label of 300 by 150
    // gives 256 by 128. The picture thus follows the label's shape with its shorter side at 128.
    const QSize size =
        noNeedCredImage->size().scaled(PictureSide, PictureSide, Qt::KeepAspectRatioByExpanding);
    noNeedCredImage->setPixmap(icon.pixmap(size, QIcon::Normal, QIcon::Off));
}

void ServerSettingsDialogPrivate::updateCredFields()
{
    // Web authentication takes no login or password here, so their fields are greyed out with
    // their captions.
    const bool web = isWebAuthSelected();
    loginLabel->setEnabled(!web);
    loginEdit->setEnabled(!web);
    passTypeLabel->setEnabled(!web);
    passTypeCombobox->setEnabled(!web);
    passwordLabel->setEnabled(!web);
    // Compares the row number with a PassTypeWrapper value, so the rows must stand in the order of
    // those values. With TMOnly no password is typed.
    passwordEdit->setEnabled(!web && passTypeCombobox->currentIndex() != PassTypeWrapper::TMOnly);
    // The login also depends on the broker's policy; without a copy there is no policy yet and it
    // stays open.
    loginEdit->setEnabled(!web && (!serverSetting || serverSetting->isKeepLogin()));
    setCredWidgetPage();
}

void ServerSettingsDialogPrivate::updatePasswordTypes()
{
    if (!serverSetting)
        return;
    // Which password types exist depends on the broker's version, so the list is built again once
    // a probe has reported one.
    const QStringList names =
        PassTypeWrapper::instance()->getCurrPasstypeList(serverSetting->getVersion());
    passTypeCombobox->clear();
    passTypeCombobox->addItems(names);
    // The number found for the stored type is used directly as the row.
    int index = PassTypeWrapper::passTypeToInt(
        PassTypeWrapper::passTypeToString(serverSetting->getPassType()));
    // An older or newer broker may offer fewer types: with two names in the list, an index of 2 is
    // out of range and the default is taken.
    if (index >= passTypeCombobox->count())
        index = PassTypeWrapper::defaultPassType();
    passTypeCombobox->setCurrentIndex(index);
}

// ---------------------------------------------------------------------------------------------
// Locks and forced values

void ServerSettingsDialogPrivate::updateStates()
{
    const TranslatableText auth = text(QT_TRANSLATE_NOOP("ServerSettingsDialog", "Authentication"));
    TranslatableText login = text(QT_TRANSLATE_NOOP("ServerSettingsDialog", "Login"));
    TranslatableText password = text(QT_TRANSLATE_NOOP("ServerSettingsDialog", "Password"));
    // The captions then read "Login (not used for this authentication)" and likewise for the
    // password.
    if (isWebAuthSelected()) {
        const TranslatableText notUsed =
            text(QT_TRANSLATE_NOOP("ServerSettingsDialog", "not used for this authentication"));
        login = TranslatableText::noTr(QStringLiteral("%1 (%2)"), {login, notUsed});
        password = TranslatableText::noTr(QStringLiteral("%1 (%2)"), {password, notUsed});
    }
    // Sets the fields by authenticator and password type first. The policy checks below have to
    // come after it, since they override the password field.
    updateCredFields();

    authLabel->setProperty("warning", false);
    Style::unpolishAndPolish(authLabel);
    authLabelTranslator->setText(auth);
    loginLabelTranslator->setText(login);
    passwordLabelTranslator->setText(password);

    // A known version means that the broker has answered, so a lock is its decision; without one
    // the lock merely reflects policies that have not arrived.
    const TranslatableText lock =
        serverSetting && !serverSetting->getVersion().isEmpty()
            ? text(QT_TRANSLATE_NOOP("ServerSettingsDialog", "Restricted by server"))
            : text(QT_TRANSLATE_NOOP("ServerSettingsDialog", "Server policies not received"));

    if (serverSetting && !serverSetting->isKeepLogin()) {
        // Emptied so that no login shows that may not be kept. toServer() stores an empty login in
        // the same case.
        loginEdit->clear();
        loginEditToolTipTranslator->setText(lock);
    } else {
        loginEditToolTipTranslator->setText(TranslatableText());
    }

    // A password is kept only along with its login: with the password allowed but the login not,
    // the field is locked and emptied all the same.
    if (serverSetting && !(serverSetting->isKeepPassword() && serverSetting->isKeepLogin())) {
        passwordEdit->setEnabled(false);
        passwordEdit->clear();
        passwordEditToolTipTranslator->setText(lock);
    } else {
        passwordEditToolTipTranslator->setText(TranslatableText());
        // Repeats the test of updateCredFields(), so a field that an earlier policy had locked
        // opens again once the policy allows it.
        passwordEdit->setEnabled(!isWebAuthSelected()
                                 && passTypeCombobox->currentIndex() != PassTypeWrapper::TMOnly);
    }
}

void ServerSettingsDialogPrivate::updateForcedStateLabel()
{
    // The label answers whether sessions are reconnected on resource launch: "No" as soon as one
    // of the two boxes is checked, "Yes" when neither is.
    const bool reconnects =
        checkReconnectOnLogon->isChecked() || checkReconnectOnUpdate->isChecked();
    forcedStateLabelTranslator->setText(
        reconnects ? text(QT_TRANSLATE_NOOP("ServerSettingsDialog", "No"))
                   : text(QT_TRANSLATE_NOOP("ServerSettingsDialog", "Yes")));
}

void ServerSettingsDialogPrivate::onActivateRoamingToggled(bool checked)
{
    // Bit 1 of the roaming value says that the user may choose, and bits 2 and 4 hold the choice
    // itself. Without a copy nothing is free.
    const bool roamingFree = serverSetting && (serverSetting->getSessionRoaming() & 1);
    groupBoxRoamingPolicy->setEnabled(roamingFree && checked);
    // The reconnect group needs one thing more: bit 1 of its own value, which can be missing while
    // roaming is free.
    groupBoxReconnectPolicy->setEnabled(roamingFree && checked
                                        && (serverSetting->getSessionReconnect() & 1));
}

// A probe may change the broker's bit while the box keeps its state, so no toggle follows; OK
// keeps the user's choice exactly when the bit is set, and the group shows whether it will.
void ServerSettingsDialogPrivate::updateRoamingPolicyGroup()
{
    const bool roamingFree = serverSetting && (serverSetting->getSessionRoaming() & 1);
    groupBoxRoamingPolicy->setEnabled(roamingFree && checkActivReconSettings->isChecked());
}

// ---------------------------------------------------------------------------------------------

ServerSettingsDialog::ServerSettingsDialog(Server *server, QWidget *parent)
    : Dialog(parent)
    , d(new ServerSettingsDialogPrivate(this))
{
    // One dot more every 200 ms, so the cycle of four texts takes 800 ms.
    d->authsRequest.timer.setInterval(200);
    d->authsRequest.timer.setSingleShot(false);
    // The dialog deletes itself on closing and must be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitleTr(TranslatableText(
        Context, QT_TRANSLATE_NOOP("ServerSettingsDialog", "Server connection configuration")));

    d->setupForm();
    d->retranslateForm();
    // Comes before setServer(), as a spin box clamps a value to the range it has at that moment.
    d->sbRefreshResSec->setRange(Settings::getServerRefreshResSecMin(),
                                 Settings::getServerRefreshResSecMax());
    // From here on a change of the box runs updateStates(), which needs the translators made
    // below, so nothing may alter the box before they exist.
    connect(d->authCombobox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { d->updateStates(); });

    // Each bound property starts empty; the state code fills it through its translator.
    const auto bind = [](QObject *target, const char *property) {
        return new PropertyTranslator(target, QLatin1String(property), TranslatableText());
    };
    d->addressLabelTranslator = bind(d->addressLabel, "text");
    d->updateAddressLabel();
    d->authLabelTranslator = bind(d->authLabel, "text");
    // the probe's error details there may be the broker's own text
    d->authComboboxToolTipTranslator =
        new PlainToolTipTranslator(d->authCombobox, TranslatableText());
    d->addressEditToolTipTranslator = bind(d->addressEdit, "toolTip");
    d->loginLabelTranslator = bind(d->loginLabel, "text");
    d->passwordLabelTranslator = bind(d->passwordLabel, "text");
    d->loginEditToolTipTranslator = bind(d->loginEdit, "toolTip");
    d->passwordEditToolTipTranslator = bind(d->passwordEdit, "toolTip");
    d->forcedStateLabelTranslator = bind(d->forcedStateLabel, "text");
    // Writes the first captions. There is no working copy yet, so the policy locks do not apply.
    d->updateStates();

    d->okButton = new QPushButton;
    d->okButton->setObjectName(QStringLiteral("okButton"));
    new PropertyTranslator(d->okButton, QStringLiteral("text"),
                           StandardButtonsRetranslator::getButtonText(QDialogButtonBox::Ok));
    d->buttonBox->addButton(d->okButton, QDialogButtonBox::AcceptRole);
    // accept() and reject() both end in done(), which is where the fields are written or dropped.
    connect(d->okButton, &QPushButton::clicked, this, &ServerSettingsDialog::accept);
    d->cancelButton = new QPushButton;
    d->cancelButton->setObjectName(QStringLiteral("cancelButton"));
    new PropertyTranslator(d->cancelButton, QStringLiteral("text"),
                           StandardButtonsRetranslator::getButtonText(QDialogButtonBox::Cancel));
    d->buttonBox->addButton(d->cancelButton, QDialogButtonBox::RejectRole);
    connect(d->cancelButton, &QPushButton::clicked, this, &ServerSettingsDialog::reject);

    d->reconnectionAttemptsModel = new QStandardItemModel(this);
    // Zero is put in front of the standard values and stands for no reconnection; its row shows
    // words instead of a number.
    const QList<int> attempts =
        QList<int>{0} + Settings::getServerReconnectionAttemptsStandartValues();
    for (int value : attempts) {
        auto *item = new QStandardItem(value == 0 ? ServerSettingsDialog::tr("Do not reconnect")
                                                  : QString::number(value));
        item->setData(value, ValueRole);
        d->reconnectionAttemptsModel->appendRow(item);
    }
    d->cbReconnectionAttempts->setModel(d->reconnectionAttemptsModel);

    // Connected before setServer(), so that checking the box while the form is filled already
    // enables the groups.
    connect(d->checkActivReconSettings, &QCheckBox::toggled, this,
            [this](bool checked) { d->onActivateRoamingToggled(checked); });

    // Shown checked and locked, so toServer() writes true unless the broker has set the value.
    d->cbUseSelvarineViewerForRdp->setChecked(true);
    d->cbUseSelvarineViewerForRdp->setEnabled(false);
    new PropertyTranslator(
        d->cbUseSelvarineViewerForRdp, QStringLiteral("toolTip"),
        TranslatableText(Context, QT_TRANSLATE_NOOP("ServerSettingsDialog",
                                                    "Alternative RDP client is not supported")));

    Style::setStyledItemDelegateComboBox(d->authCombobox);
    Style::setStyledItemDelegateComboBox(d->passTypeCombobox);
    Style::setStyledItemDelegateComboBox(d->cbReconnectionAttempts);
    updateStyle();

    // At least 470 by 570: a width hint of 500 gives 500, one of 400 gives 470.
    setFixedSize(qMax(470, sizeHint().width()), qMax(570, minimumSizeHint().height()));

    d->addressEditController = new BlockingEditController(d->addressEdit);
    // The connection is direct because ok and toolTip are references: the slot has to fill them
    // before the signal returns.
    connect(
        d->addressEditController.data(), &BlockingEditController::validate, this,
        [this](QString text, bool &ok, TranslatableText &toolTip) {
            d->onAddressValidate(text, ok, toolTip);
        },
        Qt::DirectConnection);
    connect(d->addressEditController.data(), &BlockingEditController::editFinished, this,
            [this](QString newText, QString originalText) {
                d->onAddressEditFinished(newText, originalText);
            });

    // A style for this one field, so the tool tip delay of 300 ms does not affect other widgets.
    d->proxyStyle = new ProxyStyle();
    d->proxyStyle->toolTipWakeUpDelay = 300;
    d->addressEdit->setStyle(d->proxyStyle);

    new PasswordEditController(d->passwordEdit);

    // Runs once the translators, the attempts model and the edit controller exist, since filling
    // the form uses them.
    setServer(server);

    // A disabled widget ignores mouse events itself, but an event filter still sees them; that
    // makes the status line clickable.
    d->authCombobox->installEventFilter(this);

    connect(d->deleteButton, &QPushButton::clicked, this, &ServerSettingsDialog::onDeleteClicked);
    // The timer may already be running, as setServer() starts a probe. Its ticks come through the
    // event loop, so none is lost before this line.
    connect(&d->authsRequest.timer, &QTimer::timeout, this,
            &ServerSettingsDialog::onTaskGetServerInfoTimerTimeout);
    // Connected after setServer(), so filling the list of types does not run this for each
    // intermediate row.
    connect(d->passTypeCombobox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { d->updateCredFields(); });
    connect(d->checkReconnectOnLogon, &QCheckBox::toggled, this,
            [this] { d->updateForcedStateLabel(); });
    connect(d->checkReconnectOnUpdate, &QCheckBox::toggled, this,
            [this] { d->updateForcedStateLabel(); });
    // The boxes were set before their signals were connected, so the label is worked out once by
    // hand.
    d->updateForcedStateLabel();

    new TextEditMaxLengthController(d->commentEdit, Settings::getTextEditMaxLength());
}

ServerSettingsDialog::~ServerSettingsDialog()
{
    // Has to come before the copy is deleted, because a running probe was given that copy to work
    // with.
    d->terminateTaskGetServerInfo();
    // Deleting the copy also ends its forwarding to the live server.
    delete d->serverSetting.data();
    // The field must not outlive its style in use.
    d->addressEdit->setStyle(nullptr);
    // Only now is the style unused and free to go.
    delete d->proxyStyle.data();
}

void ServerSettingsDialog::setServer(Server *server)
{
    // The same server again keeps the form and the running probe as they are.
    if (server == d->server)
        return;
    delete d->serverSetting.data();
    if (d->authsRequest.task)
        d->terminateTaskGetServerInfo();
    // A list from the previous broker would otherwise count as valid in toServer().
    d->auths.clear();

    d->server = server;
    if (server) {
        // The copy gets an id of its own: a server with the id "abc" is copied as "abc_SETTING".
        d->serverSetting =
            new Server(server->getId() + QStringLiteral("_SETTING"), server->getUrl(), false);
        // Filled before the forwarding is connected, so that taking over the values does not send
        // them straight back to the live server.
        d->serverSetting->setSetting(server);
        d->updateServersConnections();
    }
    // Also runs without a server and then empties the form and shows the defaults.
    fromServer();

    if (d->serverSetting) {
        // These policy changes come from the probe or the server while the dialog is open. The
        // connections have the copy as sender, so they end when it is deleted.
        Server *copy = d->serverSetting;
        connect(copy, &Server::versionChanged, this, [this] { d->updateStates(); });
        connect(copy, &Server::keepLoginChanged, this, [this] { d->updateStates(); });
        connect(copy, &Server::keepPasswordChanged, this, [this] { d->updateStates(); });
        connect(copy, &Server::allowServerAddressChangeChanged, this,
                [this] { d->updateStates(); });
        connect(copy, &Server::farmNameChanged, this, [this] { d->updateAddressLabel(); });
        // Started last, so the form already shows the stored values while the broker is asked.
        d->startTaskGetServerInfo();
    }

    // The focus goes to the first thing still missing: the login, then the password, and with both
    // filled in the OK button.
    if (d->loginEdit->text().trimmed().isEmpty())
        d->loginEdit->setFocus(Qt::OtherFocusReason);
    else if (d->passwordEdit->text().isEmpty())
        d->passwordEdit->setFocus(Qt::OtherFocusReason);
    else if (d->okButton)
        d->okButton->setFocus(Qt::OtherFocusReason);
}

void ServerSettingsDialog::fromServer()
{
    QString address;
    QString comment;
    QString login;
    QString password;
    // Without a copy the four texts stay empty and clear their fields.
    if (Server *copy = d->serverSetting) {
        address = copy->getDisplayUrl();
        comment = copy->getComment();
        // A login that may not be kept is left out, and so is the password, which needs both
        // permissions.
        if (copy->isKeepLogin())
            login = copy->getLogin();
        if (copy->isKeepLogin() && copy->isKeepPassword())
            password = copy->getPassword();
        // Comes before the password types are used elsewhere, as the list depends on the copy's
        // version.
        d->updatePasswordTypes();
    }
    d->addressEdit->setText(address);
    d->commentEdit->setPlainText(comment);
    d->loginEdit->setText(login);
    d->passwordEdit->setText(password);
    // Fills the roaming and advanced tabs and sets the address lock.
    updateServerSettings();
    d->updateAddressLabel();
}

void ServerSettingsDialog::toServer()
{
    Server *server = d->server;
    if (!server)
        return;
    // The copy goes over first, so that the fields written afterwards win and the policy flags
    // read below are the latest. It is also the one step here that can carry a changed address to
    // the live server.
    if (d->serverSetting)
        server->setSetting(d->serverSetting);
    server->setComment(d->commentEdit->toPlainText());
    // Only an authenticator of the list counts: while a probe of a changed address runs, or after
    // it failed, the box holds a status line and the stored choice stays.
    const QVariant chosen = d->authCombobox->currentData(ValueRole);
    if (!d->auths.isEmpty() && chosen.isValid())
        server->setAuth(chosen.toString());

    if (server->isKeepLogin()) {
        const QString typed = d->loginEdit->text();
        const QString login = typed.trimmed();
        // Blanks around the login are dropped, so " user " is stored as "user". The log names the
        // server but not the login.
        if (login != typed) {
            LOG_MSG(LOG_LEVEL_WARNING, "Server %s : User login was trimmed\n",
                    qUtf8Printable(server->getId()));
        }
        server->setLogin(login);
    } else {
        server->setLogin(QString());
    }
    // The row number is the type's value; updatePasswordTypes() relies on the same match.
    server->setPassType(d->passTypeCombobox->currentIndex());

    const QString password = d->passwordEdit->text();
    // An unchanged password is not written again. If the policy forbids keeping one, the field is
    // empty, so a password still held differs from it and is removed below.
    if (password != server->getPassword()) {
        if (server->isKeepLogin() && server->isKeepPassword()) {
            // A runtime server has its password set in memory only.
            if (server->isRuntime()) {
                server->setPassword(password);
            } else if (Settings::getInstance()->savePassword(server->getId(), password)) {
                // Reached only after the storage has accepted the password, so memory and storage
                // do not drift apart. On failure the old one stays in both.
                server->setPassword(password);
            } else {
                LOG_MSG(LOG_LEVEL_WARNING, "Server %s : password was not saved\n",
                        qUtf8Printable(server->getId()));
                d->passwordFailure = ServerSettingsDialogPrivate::PasswordFailure::NotSaved;
            }
        } else {
            // Keeping is not allowed: the password is wiped from memory first and then from
            // storage, so it is gone from memory even if the second step fails.
            server->setPassword(QString());
            if (!Settings::getInstance()->savePassword(server->getId(), QString())) {
                LOG_MSG(LOG_LEVEL_WARNING, "Server %s : saved password was not removed\n",
                        qUtf8Printable(server->getId()));
                d->passwordFailure = ServerSettingsDialogPrivate::PasswordFailure::NotRemoved;
            }
        }
    }

    int roaming = server->getSessionRoaming();
    // When bit 1 is clear, the broker dictates the value and it is passed back unchanged.
    if (roaming & 1) {
        // Keeps bit 1 and drops the old choice. With roaming checked the result is 1 + 2 = 3 for
        // active and disconnected sessions or 1 + 4 = 5 for disconnected ones; unchecked it stays
        // 1.
        roaming = 1;
        if (d->checkActivReconSettings->isChecked()) {
            if (d->radioActiveAndDisconnect->isChecked())
                roaming |= 2;
            if (d->radioDisconnectOnly->isChecked())
                roaming |= 4;
        }
    }
    int reconnect = server->getSessionReconnect();
    if (reconnect & 1) {
        // Unlike the roaming bits these two can be set together: both boxes give 1 + 2 + 4 = 7,
        // none gives 1.
        reconnect = 1;
        if (d->checkReconnectOnLogon->isChecked())
            reconnect |= 2;
        if (d->checkReconnectOnUpdate->isChecked())
            reconnect |= 4;
    }
    server->setSessionRoaming(roaming);
    server->setSessionReconnect(reconnect);

    // Values set by the broker are shown in the form but not written back; the same test guards
    // the three settings below.
    if (!server->isRefreshResSecFromServer())
        server->setRefreshResSec(d->sbRefreshResSec->value());
    if (!server->isRefreshResListOnResLaunchFromServer())
        server->setRefreshResListOnResLaunch(d->cbRefreshResListOnResourceLaunch->isChecked());
    if (!server->isUseSelvarineViewerForRdpFromServer())
        server->setUseSelvarineViewerForRdp(d->cbUseSelvarineViewerForRdp->isChecked());
    if (!server->isReconnectionAttemptsFromServer())
        server->setReconnectionAttempts(d->cbReconnectionAttempts->currentData(ValueRole).toInt());

    // Each change above went to the file on its own, and none of them could tell whether the
    // file took it.
    if (!server->isRuntime() && !Settings::getInstance()->sync()) {
        LOG_MSG(LOG_LEVEL_WARNING, "Server %s : settings file %s was not written\n",
                qUtf8Printable(server->getId()),
                qUtf8Printable(Settings::getInstance()->getFileName()));
        // Only noted here, because the dialog is still open; done() shows the message after
        // closing.
        d->settingsNotWritten = true;
    }
}

void ServerSettingsDialog::done(int result)
{
    // Taken now: the warning about the password outlives this dialog.
    const QPointer<QWidget> owner = parentWidget() ? parentWidget()->window() : nullptr;
    // Cancel, deletion and the close button arrive with another result, so the fields are dropped.
    if (result == QDialog::Accepted)
        toServer();
    QDialog::done(result);
    // Still uses this object after it has closed: Qt deletes a dialog with delete-on-close later,
    // from the event loop. The owner may be null, and then the box has no parent.
    d->showSaveFailure(owner);
}

// Lets a left click on a failure line start the probe again. While a probe runs the state is
// Requesting, which lies outside the tested range, so clicks do not restart it; a release outside
// the box does not count either.
bool ServerSettingsDialog::eventFilter(QObject *watched, QEvent *event)
{
    using State = ServerSettingsDialogPrivate::AuthsRequest::State;
    if (watched == d->authCombobox && event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const State state = d->authsRequest.state;
        if (mouse->button() == Qt::LeftButton && !d->authCombobox->isEnabled()
            && state >= State::ConnectionError && state <= State::UnsupportedVersion
            && d->authCombobox->rect().contains(mouse->localPos().toPoint())) {
            d->startTaskGetServerInfo();
        }
    }
    // The event is passed on in both cases, so the box still gets its normal handling.
    return QDialog::eventFilter(watched, event);
}

void ServerSettingsDialog::onDeleteClicked()
{
    if (!d->server)
        return;
    // The probe ends first, since the copy it works with is deleted by setServer(nullptr).
    d->terminateTaskGetServerInfo();
    // Taken before setServer(nullptr) clears the member. By the time the server is removed, the
    // form no longer refers to it.
    Server *server = d->server;
    setServer(nullptr);
    Servers::getInstance()->removeServer(server);
    // Closes with a result other than Accepted, so nothing is written to the removed server.
    reject();
}

void ServerSettingsDialog::retranslate()
{
    d->retranslateForm();
    // Translates a status line; with authenticators in the box it does nothing.
    d->updateAuthComboboxText();
    if (d->serverSetting) {
        const QStringList names =
            PassTypeWrapper::instance()->getCurrPasstypeList(d->serverSetting->getVersion());
        // The texts are replaced in place to keep the selected row. The smaller count guards
        // against a version that has changed the number of types since the box was filled.
        const int count = qMin(names.size(), d->passTypeCombobox->count());
        for (int i = 0; i < count; ++i)
            d->passTypeCombobox->setItemText(i, names.at(i));
    }
    for (int row = 0; row < d->reconnectionAttemptsModel->rowCount(); ++row) {
        QStandardItem *item = d->reconnectionAttemptsModel->item(row);
        // The other rows are plain numbers and need no translation.
        if (item->data(ValueRole).toInt() == 0)
            item->setText(ServerSettingsDialog::tr("Do not reconnect"));
    }
    QAbstractItemView *view = d->cbReconnectionAttempts->view();
    // Widens the popup to its longest text. The view can report -1 when it has nothing to measure,
    // hence the lower limit of 1.
    view->setMinimumWidth(qMax(1, view->sizeHintForColumn(0)));
}

void ServerSettingsDialog::updateStyle()
{
    StyleInterface::updateStyle();
    Style *style = currentStyle();
    if (!style)
        return;
    QString authSheet = d->authCombobox->styleSheet();
    // The disabled box doubles as a status line, so it keeps the normal text colour instead of the
    // grey of disabled widgets. The next rule is more specific and turns failures into the warning
    // colour.
    authSheet += style->fill(
        QStringLiteral("QComboBox[editable=false]:disabled { color: {C_Foreground}; }"));
    authSheet += style->fill(
        QStringLiteral("QComboBox[editable=false][warning=true]:disabled { color: {C_Warning}; }"));
    d->authCombobox->setStyleSheet(authSheet);
    d->infoIconLabal->setPixmap(
        QPixmap(style->fill(QStringLiteral(":/theme/{Id}/icons/server_settings_info.svg"))));
    // The picture comes from the theme's own folder, so it is loaded again for the new style.
    d->drawCredImage();
    Style::unpolishAndPolish(d->authCombobox);

    // A locked address reads as text on the dialog's background that does not answer the mouse.
    QString addressSheet = d->addressEdit->styleSheet();
    // The property these rules test is set by updateServerSettings(), which polishes the field
    // again after each change.
    addressSheet += style->fill(QStringLiteral(
        "QLineEdit[allowServerAddressChange=false] { background-color: {C_Background}; }"));
    addressSheet += style->fill(QStringLiteral(
        "QLineEdit[allowServerAddressChange=false] { border-color: {C_Foreground_Disabled}; }"));
    addressSheet += style->fill(
        QStringLiteral("QLineEdit[allowServerAddressChange=false][NoHover=true]:hover { "
                       "border-color: {C_Foreground_Disabled}; }"));
    d->addressEdit->setStyleSheet(addressSheet);
    Style::unpolishAndPolish(d->addressEdit);
}

void ServerSettingsDialog::updateAuths()
{
    // Guarded: the box deletes a model of its own itself when it gets another.
    const QPointer<QAbstractItemModel> old = d->authCombobox->model();
    d->authCombobox->clear();
    // An empty list still gets a model of ours, so that the status texts can be shown in it.
    auto *model = new QStandardItemModel(this);
    if (d->serverSetting) {
        for (const ServerAuth &auth : qAsConst(d->auths)) {
            // The row shows the prepared text, while the raw name is kept as its value: that is
            // what is compared with the stored choice and written back.
            auto *item = new QStandardItem(displayText(auth.getName()));
            item->setData(auth.getName(), ValueRole);
            item->setData(QVariant::fromValue(auth), AuthRole);
            model->appendRow(item);
        }
    }
    d->authCombobox->setModel(model);
    // Deletes only a model made by an earlier call, recognized by its parent, and only after the
    // box has let go of it.
    if (old && old != model && old->parent() == this)
        delete old.data();
    if (!d->serverSetting)
        return;

    QAbstractItemView *view = d->authCombobox->view();
    view->setMinimumWidth(qMax(1, view->sizeHintForColumn(0)));
    // The first row is taken when the stored name is not in the list. With the names A, B and C
    // and C stored, the result is row 2.
    int row = 0;
    const QString stored = d->serverSetting->getAuth();
    for (int i = 0; i < model->rowCount(); ++i) {
        if (model->item(i)->data(ValueRole).toString() == stored) {
            row = i;
            break;
        }
    }
    d->authCombobox->setCurrentIndex(row);
}

void ServerSettingsDialog::updateServerSettings()
{
    // Without a copy the bits are zero and the other values fall back to the defaults.
    Server *copy = d->serverSetting;
    const int roaming = copy ? copy->getSessionRoaming() : 0;
    const int reconnect = copy ? copy->getSessionReconnect() : 0;

    d->checkActivReconSettings->setEnabled(roaming & 1);
    // When the user may choose, bits 2 and 4 decide: 3 and 5 check the box, 1 does not. When the
    // broker decides, a value other than zero counts as on, so 2 shows a checked but locked box.
    d->checkActivReconSettings->setChecked((roaming & 1) ? (roaming & 6) != 0 : roaming != 0);
    // Exclusive buttons: with both bits set the second one wins, as the order here decides.
    d->radioActiveAndDisconnect->setChecked(roaming & 2);
    // With neither bit set both calls pass false. Qt does not uncheck the checked button of an
    // exclusive group, so one of the two stays on.
    d->radioDisconnectOnly->setChecked(roaming & 4);
    // Comes after the box above is set, because toggling that box changes this group too.
    d->groupBoxReconnectPolicy->setEnabled((reconnect & 1)
                                           && d->checkActivReconSettings->isChecked());
    d->checkReconnectOnLogon->setChecked(reconnect & 2);
    d->checkReconnectOnUpdate->setChecked(reconnect & 4);
    d->updateRoamingPolicyGroup();

    const int period = copy ? copy->getRefreshResSec() : Settings::getServerRefreshResSecDefault();
    const bool periodForced = copy && copy->isRefreshResSecFromServer();
    const bool launch = copy ? copy->isRefreshResListOnResLaunch() : true;
    const bool launchForced = copy && copy->isRefreshResListOnResLaunchFromServer();
    const int attempts =
        copy ? copy->getReconnectionAttempts() : Settings::getServerReconnectionAttemptsDefault();
    const bool attemptsForced = copy && copy->isReconnectionAttemptsFromServer();
    const bool allowed = copy ? copy->isAllowServerAddressChange() : true;

    const TranslatableText addressToolTip =
        allowed ? TranslatableText()
                : text(QT_TRANSLATE_NOOP("ServerSettingsDialog", "Edit disabled by administrator"));

    d->sbRefreshResSec->setValue(period);
    // A value set by the broker stays visible but cannot be edited; the fields below follow the
    // same pattern.
    d->sbRefreshResSec->setEnabled(!periodForced);
    d->cbRefreshResListOnResourceLaunch->setChecked(launch);
    d->cbRefreshResListOnResourceLaunch->setEnabled(!launchForced);

    d->cbReconnectionAttempts->setEnabled(!attemptsForced);
    QStandardItemModel *model = d->reconnectionAttemptsModel;
    int row = -1;
    // Searches by the stored number, as the row of zero shows words.
    for (int i = 0; i < model->rowCount(); ++i) {
        if (model->item(i)->data(ValueRole).toInt() == attempts) {
            row = i;
            break;
        }
    }
    if (row < 0) {
        // One row at most for a value outside the standard ones: the broker's latest.
        const QList<int> standard = Settings::getServerReconnectionAttemptsStandartValues();
        // Runs from the last row up, because removing a row shifts the ones after it. If the
        // broker sent 7 earlier and now sends 9, neither of them standard, the row for 7 goes and
        // one for 9 is added.
        for (int i = model->rowCount() - 1; i >= 0; --i) {
            const int value = model->item(i)->data(ValueRole).toInt();
            // Zero is spared explicitly, since the constructor adds it apart from the standard
            // values.
            if (value != 0 && !standard.contains(value))
                model->removeRow(i);
        }
        auto *item = new QStandardItem(QString::number(attempts));
        item->setData(attempts, ValueRole);
        model->appendRow(item);
        row = model->rowCount() - 1;
    }
    // Set after the rows are final, as removing rows can move the current index.
    d->cbReconnectionAttempts->setCurrentIndex(row);

    // Read by the style sheet rules of updateStyle(), which need the new polish below to take
    // effect.
    d->addressEdit->setProperty("allowServerAddressChange", allowed);
    Style::unpolishAndPolish(d->addressEdit);
    if (d->addressEditToolTipTranslator)
        d->addressEditToolTipTranslator->setText(addressToolTip);
    if (d->addressEditController) {
        d->addressEditController->setEditable(allowed);
        d->addressEditController->setEditToolTip(addressToolTip);
        d->addressEditController->setVisible(allowed);
    }
}

void ServerSettingsDialog::onTaskGetServerInfoTimerTimeout()
{
    // With maxDots at 3 the remainder is taken by 4, so the count runs 0, 1, 2, 3 and back to 0.
    d->authsRequest.dots = (d->authsRequest.dots + 1) % (d->authsRequest.maxDots + 1);
    d->updateAuthComboboxText();
}

void ServerSettingsDialog::onTaskGetServerInfoFinished()
{
    using State = ServerSettingsDialogPrivate::AuthsRequest::State;
    // Stopped first, so that no tick writes "Requesting data" over the result.
    d->authsRequest.timer.stop();
    TaskGetServerInfo *task = d->authsRequest.task;
    if (task && task->isFinished()) {
        const int result = task->getResult();
        if (Task::isFailure(result)) {
            // The fallback for failure codes that the switch does not name.
            State state = State::DataError;
            switch (result) {
            case TaskGetServerInfo::NetworkError:
                state = State::ConnectionError;
                break;
            case TaskGetServerInfo::ServerError:
                state = State::ServerReplyError;
                break;
            case TaskGetServerInfo::TransferTimeoutError:
                state = State::TimeoutError;
                break;
            case TaskGetServerInfo::UnsupportedServerError:
                state = State::UnsupportedVersion;
                // Stored before setAuthRequestState() below, whose text names this version.
                d->serverVersion = task->getServerVersion();
                if (d->serverSetting) {
                    // Setting the version on the copy also runs updateStates(), so the lock text
                    // now speaks of the server's restriction.
                    d->serverSetting->setVersion(d->serverVersion);
                    d->serverSetting->setModules(task->getServerModules());
                }
                break;
            default:
                break;
            }
            d->setAuthRequestState(state);
            const TranslatableText details = task->getErrorDetails();
            // Must follow setAuthRequestState(), which empties this tool tip.
            d->authComboboxToolTipTranslator->setText(details);
            const QString shown = details.tr();
            if (!shown.isEmpty()) {
                // Shows the details at once at the top left corner of the box for five seconds,
                // without waiting for the mouse.
                QToolTip::showText(d->authCombobox->mapToGlobal(QPoint(0, 0)), plainToolTip(shown),
                                   d->authCombobox, QRect(), ErrorToolTipMs);
            }
            // the broker's settings may have arrived before the step that failed
            d->updateRoamingPolicyGroup();
            // Leaves the old list in auths. toServer() still ignores it, as the status line in the
            // box carries no value.
            return;
        }
        d->serverVersion = task->getServerVersion();
        if (d->serverSetting) {
            d->serverSetting->setVersion(d->serverVersion);
            d->serverSetting->setModules(task->getServerModules());
            // Follows setVersion(), since the list of types depends on the version.
            d->updatePasswordTypes();
            // Shows the policies the copy now holds and locks the fields the broker has set.
            updateServerSettings();
        }
        d->auths = task->getAuths();
        // The authenticators are part of what the broker told: they reach the live server through
        // the copy like its version, even when the dialog is then cancelled.
        if (d->serverSetting)
            d->serverSetting->setAuths(d->auths);
        // A reply without authenticators counts as an error, as there would be nothing to choose.
        d->setAuthRequestState(d->auths.isEmpty() ? State::DataError : State::Ready);
    }
    // Ready writes no text of its own, so this call is what replaces the "Requesting data" line by
    // the list.
    if (!d->auths.isEmpty())
        updateAuths();
}
