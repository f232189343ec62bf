/*
 * Builds the client-wide settings dialog, fills it from the stored settings and writes it back on
 * Apply or OK. The public class is a thin shell: its slots hand over to a private object that
 * keeps the pointers to widgets and models. The constructor's order matters: widgets, buttons,
 * style, combo box models, stored values, and the fixed size last, because hidden check boxes
 * change it. Applying runs through theme, language and certificate check and then the plain flags.
 * The Settings, Styles, Localization and NetworkRequest state is shared with the rest of the
 * client, so Cancel does not undo an earlier Apply.
 */
#include "clientsettingsdialog.h"

#include "localization.h"
#include "logs_cli.h"
#include "networkrequest.h"
#include "propertytranslator.h"
#include "settings.h"
#include "standardbuttonsretranslator.h"
#include "style.h"
#include "styles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QStandardItemModel>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace {

// The value an item of either combo box carries: a theme, or a language's name.
const int ValueRole = Qt::UserRole + 1;

// Looks up under the same context that the QT_TRANSLATE_NOOP marks below name; with a different
// one Qt would find no translation and return the source text.
QString translated(const char *text)
{
    return QCoreApplication::translate("ClientSettingsDialog", text);
}

} // namespace

// Holds plain pointers to widgets and models that Qt's parent tree owns, so destroying this object
// frees none of them. It goes before the base class deletes the child widgets, so nothing that
// runs during their destruction may use it.
class ClientSettingsDialogPrivate
{
public:
    explicit ClientSettingsDialogPrivate(ClientSettingsDialog *q)
        : q(q)
    {
    }

    void setupUi();
    void retranslateUi();
    void addButtons();
    void fillThemes();
    void fillLanguages();
    void readSettings();
    void fixSize();
    void retranslateThemes();
    void applyTheme();
    void applyLanguage();
    void applyCertificateCheck();

    ClientSettingsDialog *const q;

    QGridLayout *mainLayout = nullptr;
    QLabel *themeLabel = nullptr;
    QComboBox *themeComboBox = nullptr;
    QGroupBox *groupBox = nullptr;
    QGridLayout *gridLayout = nullptr;
    QRadioButton *languageSystem = nullptr;
    QRadioButton *languageSelected = nullptr;
    QComboBox *languageComboBox = nullptr;
    QCheckBox *checkSslCert = nullptr;
    QCheckBox *checkNotSecureWarning = nullptr;
    QCheckBox *checkSecureStorage = nullptr;
    QCheckBox *checkCloseToTray = nullptr;
    QCheckBox *checkHiDpi = nullptr;
    QCheckBox *checkOneInstance = nullptr;
    QCheckBox *checkUseSelvarineRDP = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
    // Null until fillThemes() runs; retranslateThemes() tests for that.
    QStandardItemModel *themeModel = nullptr;
    QStandardItemModel *languageModel = nullptr;

    QPointer<QPushButton> okButton;
    QPointer<QPushButton> applyButton;
    QPointer<QPushButton> cancelButton;
    // Whether the system language was in force at the last read or apply. applyLanguage() compares
    // against it so that pressing Apply again does not load the system locale once more.
    bool systemLanguage = false;
};

void ClientSettingsDialogPrivate::setupUi()
{
    q->setObjectName(QStringLiteral("ClientSettingsDialog"));
    q->resize(455, 394);

    mainLayout = new QGridLayout(q);
    mainLayout->setObjectName(QStringLiteral("mainLayout"));
    mainLayout->setSpacing(12);
    mainLayout->setContentsMargins(12, 12, 12, 12);

    themeLabel = new QLabel(q);
    themeLabel->setObjectName(QStringLiteral("themeLabel"));
    mainLayout->addWidget(themeLabel, 0, 0);
    themeComboBox = new QComboBox(q);
    themeComboBox->setObjectName(QStringLiteral("themeComboBox"));
    themeComboBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    mainLayout->addWidget(themeComboBox, 0, 1);

    groupBox = new QGroupBox(q);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    gridLayout = new QGridLayout(groupBox);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    languageSystem = new QRadioButton(groupBox);
    languageSystem->setObjectName(QStringLiteral("languageSystem"));
    gridLayout->addWidget(languageSystem, 0, 0);
    languageSelected = new QRadioButton(groupBox);
    languageSelected->setObjectName(QStringLiteral("languageSelected"));
    gridLayout->addWidget(languageSelected, 1, 0);
    languageComboBox = new QComboBox(groupBox);
    languageComboBox->setObjectName(QStringLiteral("languageComboBox"));
    languageComboBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    gridLayout->addWidget(languageComboBox, 1, 1);
    mainLayout->addWidget(groupBox, 1, 0, 1, 2);

    // Each box takes a fixed grid row. A hidden box takes up no height, and the rows after it keep
    // their numbers.
    const auto addCheckBox = [this](const char *name, int row) {
        auto *box = new QCheckBox(q);
        box->setObjectName(QLatin1String(name));
        mainLayout->addWidget(box, row, 0);
        return box;
    };
    checkSslCert = addCheckBox("checkSslCert", 2);
    checkNotSecureWarning = addCheckBox("checkNotSecureWarning", 3);
    checkSecureStorage = addCheckBox("checkSecureStorage", 4);
    checkCloseToTray = addCheckBox("checkCloseToTray", 5);
    checkHiDpi = addCheckBox("checkHiDpi", 6);
    checkOneInstance = addCheckBox("checkOneInstance", 7);
    checkUseSelvarineRDP = addCheckBox("checkUseSelvarineRDP", 8);

    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    // Takes up the spare height, so the buttons stay at the bottom edge.
    verticalLayout->addItem(
        new QSpacerItem(158, 101, QSizePolicy::Minimum, QSizePolicy::Expanding));
    buttonBox = new QDialogButtonBox(q);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setFocusPolicy(Qt::TabFocus);
    buttonBox->setStandardButtons(QDialogButtonBox::NoButton);
    verticalLayout->addWidget(buttonBox);
    mainLayout->addLayout(verticalLayout, 9, 0, 1, 2);

    // Each call puts its second widget right after its first, so the chain holds only if the calls
    // run in this order. "Selected" comes before "System" here although it stands below it.
    QWidget::setTabOrder(themeComboBox, languageSelected);
    QWidget::setTabOrder(languageSelected, languageSystem);
    QWidget::setTabOrder(languageSystem, languageComboBox);
    QWidget::setTabOrder(languageComboBox, checkSslCert);
    QWidget::setTabOrder(checkSslCert, checkNotSecureWarning);
    QWidget::setTabOrder(checkNotSecureWarning, checkSecureStorage);
    QWidget::setTabOrder(checkSecureStorage, checkCloseToTray);
    QWidget::setTabOrder(checkCloseToTray, checkHiDpi);
    QWidget::setTabOrder(checkHiDpi, checkOneInstance);
    QWidget::setTabOrder(checkOneInstance, checkUseSelvarineRDP);
    QWidget::setTabOrder(checkUseSelvarineRDP, buttonBox);

    retranslateUi();
}

// Sets texts only and leaves the choices alone, so it can run at any time after the widgets exist.
// The theme names are handled by retranslateThemes().
void ClientSettingsDialogPrivate::retranslateUi()
{
    themeLabel->setText(translated(QT_TRANSLATE_NOOP("ClientSettingsDialog", "Theme")));
    groupBox->setTitle(translated(QT_TRANSLATE_NOOP("ClientSettingsDialog", "Language")));
    languageSystem->setText(translated(QT_TRANSLATE_NOOP("ClientSettingsDialog", "System")));
    languageSelected->setText(translated(QT_TRANSLATE_NOOP("ClientSettingsDialog", "Selected")));
    checkSslCert->setText(
        translated(QT_TRANSLATE_NOOP("ClientSettingsDialog", "Check SSL certificate")));
    checkNotSecureWarning->setText(
        translated(QT_TRANSLATE_NOOP("ClientSettingsDialog", "Not secure connection warning")));
    checkSecureStorage->setText(
        translated(QT_TRANSLATE_NOOP("ClientSettingsDialog", "Secure password storage")));
    checkCloseToTray->setText(
        translated(QT_TRANSLATE_NOOP("ClientSettingsDialog", "Hide on close")));
    checkHiDpi->setText(
        translated(QT_TRANSLATE_NOOP("ClientSettingsDialog", "HiDPI (restart required)")));
    checkOneInstance->setText(translated(QT_TRANSLATE_NOOP(
        "ClientSettingsDialog", "Limit the number of concurrently running instances")));
    checkUseSelvarineRDP->setText(translated(
        QT_TRANSLATE_NOOP("ClientSettingsDialog", "Connect to RDP via Selvarine Viewer")));
}

void ClientSettingsDialogPrivate::addButtons()
{
    // The box starts without standard buttons; each one is made by hand so that its text hangs on
    // a PropertyTranslator. Adding it to the box hands over ownership.
    const auto addButton = [this](QDialogButtonBox::StandardButton standard,
                                  QDialogButtonBox::ButtonRole role) {
        auto *button = new QPushButton;
        new PropertyTranslator(button, QStringLiteral("text"),
                               StandardButtonsRetranslator::getButtonText(standard));
        buttonBox->addButton(button, role);
        return button;
    };
    okButton = addButton(QDialogButtonBox::Ok, QDialogButtonBox::AcceptRole);
    applyButton = addButton(QDialogButtonBox::Apply, QDialogButtonBox::ApplyRole);
    cancelButton = addButton(QDialogButtonBox::Cancel, QDialogButtonBox::RejectRole);
    // OK applies and closes, Apply leaves the dialog open, and Cancel closes without writing.
    QObject::connect(okButton.data(), &QPushButton::clicked, q, &ClientSettingsDialog::onOkClicked);
    QObject::connect(applyButton.data(), &QPushButton::clicked, q,
                     &ClientSettingsDialog::applySettings);
    QObject::connect(cancelButton.data(), &QPushButton::clicked, q, &QDialog::reject);
}

void ClientSettingsDialogPrivate::fillThemes()
{
    themeModel = new QStandardItemModel(q);
    for (Style *style : Styles::getInstance()->getStyles()) {
        auto *item = new QStandardItem(style->getName());
        // The item carries the bare Style pointer, which applyTheme() and retranslateThemes() read
        // back, so the styles have to outlive this model.
        item->setData(QVariant::fromValue(style), ValueRole);
        themeModel->appendRow(item);
    }
    themeComboBox->setModel(themeModel);
    const int current = themeComboBox->findData(
        QVariant::fromValue(Styles::getInstance()->getCurrentStyle()), ValueRole, Qt::MatchExactly);
    // findData() gives -1 when the current style is not in the list; passing that on would empty
    // the selection.
    if (current >= 0)
        themeComboBox->setCurrentIndex(current);
}

void ClientSettingsDialogPrivate::fillLanguages()
{
    languageModel = new QStandardItemModel(q);
    for (const Localization::Info &info : Localization::getInstance()->getLocalizations()) {
        auto *item = new QStandardItem(info.displayName);
        item->setData(info.name, ValueRole);
        languageModel->appendRow(item);
    }
    languageComboBox->setModel(languageModel);
    // Looks for the language that is loaded, not the one stored, so with "System" chosen the
    // disabled box still shows the language in force if it is listed.
    const int current = languageComboBox->findData(
        Localization::getInstance()->getLoadedLocalization(), ValueRole, Qt::MatchExactly);
    if (current >= 0)
        languageComboBox->setCurrentIndex(current);
}

void ClientSettingsDialogPrivate::readSettings()
{
    Settings *settings = Settings::getInstance();
    const QString language = settings->getLanguage();
    // An empty stored name means the system language, and so does a name with no localization
    // here: both check "System".
    systemLanguage = language.isEmpty() || !Localization::getInstance()->hasLocalization(language);
    languageSystem->setChecked(systemLanguage);
    languageSelected->setChecked(!systemLanguage);
    // Set by hand because the toggled signal is connected only after this method has run.
    languageComboBox->setEnabled(!systemLanguage);

    // The box says "check" while the flag says "ignore", hence the negation. The value comes from
    // the network layer in force, not from the settings file.
    checkSslCert->setChecked(!NetworkRequest::isGlobalIgnoreSslErrors());
    checkNotSecureWarning->setChecked(settings->isNotSecureWarning());
    // A hidden box keeps its unchecked default, which is why applySettings() repeats the same test
    // before it writes.
    if (settings->isSecureStorageAvailable())
        checkSecureStorage->setChecked(settings->isSecureStorage());
    else
        checkSecureStorage->hide();
    if (QSystemTrayIcon::isSystemTrayAvailable())
        checkCloseToTray->setChecked(settings->isCloseToTray());
    else
        checkCloseToTray->hide();
    checkHiDpi->hide();
    checkOneInstance->setChecked(settings->isOneInstance());
    checkUseSelvarineRDP->hide();
}

void ClientSettingsDialogPrivate::fixSize()
{
    // At least 480 wide: a hint of 430 gives 480, a hint of 520 stays 520. The height is then
    // asked for that width.
    const int width = qMax(q->sizeHint().width(), 480);
    q->setFixedSize(width, q->getHeightForWidth(width));
}

void ClientSettingsDialogPrivate::retranslateThemes()
{
    if (!themeModel)
        return;
    // Renames the items in place instead of filling the model again, so the theme picked in the
    // box stays picked.
    for (int row = 0; row < themeModel->rowCount(); ++row) {
        QStandardItem *item = themeModel->item(row);
        if (auto *style = item->data(ValueRole).value<Style *>())
            item->setText(style->getName());
    }
}

void ClientSettingsDialogPrivate::applyTheme()
{
    auto *style = themeComboBox->currentData(ValueRole).value<Style *>();
    // An empty box gives a null pointer; then neither the style in force nor the stored one
    // changes.
    if (!style)
        return;
    // The id is stored rather than the name, because the displayed name is read anew on a language
    // change.
    const QString id = style->getId();
    Styles::getInstance()->setCurrentStyle(id, true);
    Settings::getInstance()->setStyle(id);
}

void ClientSettingsDialogPrivate::applyLanguage()
{
    Localization *localization = Localization::getInstance();
    // Does nothing when the system language was already in force. So if the stored name is unknown
    // and "System" is left checked, that name stays in the settings file.
    if (languageSystem->isChecked() && !systemLanguage) {
        localization->loadSystemLocale();
        // An empty name is what readSettings() takes as the system language.
        Settings::getInstance()->setLanguage(QString());
    } else if (languageSelected->isChecked()) {
        const QString name = languageComboBox->currentData(ValueRole).toString();
        // An unknown name loads nothing; it is kept all the same, as the user chose it.
        if (name != localization->getLoadedLocalization())
            localization->load(name);
        Settings::getInstance()->setLanguage(name);
    }
    // Remembered for the next Apply, as the dialog may stay open.
    systemLanguage = languageSystem->isChecked();
}

void ClientSettingsDialogPrivate::applyCertificateCheck()
{
    const bool ignore = !checkSslCert->isChecked();
    // Logged on each Apply with the box unchecked, not only when the choice changes.
    if (ignore)
        LOG_WARNING("SSL errors will be ignored\n");
    // The first call changes the running client, the second what is stored.
    NetworkRequest::setGlobalIgnoreSslErrors(ignore);
    Settings::getInstance()->setIgnoreSslErrors(ignore);
}

ClientSettingsDialog::ClientSettingsDialog(QWidget *parent)
    : Dialog(parent)
    , d(new ClientSettingsDialogPrivate(this))
{
    // The dialog deletes itself on closing, so it has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    d->setupUi();
    setWindowTitleTr(TranslatableText("ClientSettingsDialog",
                                      QT_TRANSLATE_NOOP("ClientSettingsDialog", "Settings")));
    d->addButtons();

    d->themeComboBox->setFocus();
    Style::setStyledItemDelegateComboBox(d->themeComboBox);
    Style::setStyledItemDelegateComboBox(d->languageComboBox);
    updateStyle();
    new StandardButtonsRetranslator(d->buttonBox);

    d->fillThemes();
    d->fillLanguages();
    d->readSettings();
    d->fixSize();
    // Connected after readSettings(), which has already set the enabled state itself.
    connect(d->languageSelected, &QRadioButton::toggled, this,
            &ClientSettingsDialog::onLanguageSelectedToggled);
}

// Defined here because unique_ptr needs the complete private class to delete it.
ClientSettingsDialog::~ClientSettingsDialog() = default;

void ClientSettingsDialog::retranslate()
{
    d->retranslateUi();
    d->retranslateThemes();
}

void ClientSettingsDialog::updateStyle()
{
    Style *style = currentStyle();
    if (!style)
        return;
    // Builds the whole sheet and replaces the old one, so repeated calls do not pile up rules.
    // Without a current style the old sheet stays.
    setStyleSheet(style->fill(QStringLiteral("QDialog { background-color: {C_Background}; }"))
                  + style->all());
}

void ClientSettingsDialog::applySettings()
{
    // The theme and language go first and may restyle or rename widgets; the check boxes read
    // afterwards keep their state through that.
    d->applyTheme();
    d->applyLanguage();
    d->applyCertificateCheck();

    Settings *settings = Settings::getInstance();
    settings->setNotSecureWarning(d->checkNotSecureWarning->isChecked());
    // what this machine cannot offer is never written
    if (QSystemTrayIcon::isSystemTrayAvailable())
        settings->setCloseToTray(d->checkCloseToTray->isChecked());
    if (settings->isSecureStorageAvailable())
        settings->setSecureStorage(d->checkSecureStorage->isChecked());
    settings->setOneInstance(d->checkOneInstance->isChecked());
}

void ClientSettingsDialog::onLanguageSelectedToggled(bool checked)
{
    // One signal covers both directions: the two radio buttons share a parent and exclude each
    // other, so choosing "System" unchecks this one.
    d->languageComboBox->setEnabled(checked);
}

void ClientSettingsDialog::onOkClicked()
{
    applySettings();
    accept();
}
