/*
 * Shows the program's name and version, the system, the Qt version and the installed viewer in a
 * window of fixed size. The viewer is looked up on a worker thread while a time line animates dots
 * in its place; both write viewerText, and updateInfo() rebuilds the whole label from it. Changes
 * of style or language go through the same updateInfo(). The search can outlive the dialog, so its
 * thread, worker and result do not belong to the dialog.
 */
#include "clientaboutdialog.h"

#include "executablefinder.h"
#include "logs_cli.h"
#include "style.h"
#include "tasktechinfo.h"
#include "translatabletext.h"
#include "workerthreads.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QSysInfo>
#include <QThread>
#include <QTimeLine>
#include <QVariant>

namespace {

// Must stay equal to the context literal in the QT_TRANSLATE_NOOP calls: the texts are collected
// under that literal and looked up under this one.
const char Context[] = "ClientAboutDialog";
const char ViewerName[] = "Selvarine Viewer";
const char MinimumServerVersion[] = "5.0";

// Look of the logo until updateStyle() applies the template; its image path is fixed to the light
// theme.
const char LogoSheet[] = "QWidget\n{\nmin-width: 204px;\nmax-width: 204px;\nmin-height: 40px;\n"
                         "max-height: 40px;\nbackground-color: #00000000;\nborder: none;\n"
                         "background-repeat: no-repeat;\nbackground-position: center;\n"
                         "background-clip: padding;\n"
                         "image: url(:/theme/light/selvarine_blue.svg);\n}";
// The same rules with {Id} in place of the theme's folder. The label carries this text as its
// StyleSheetTemplate property.
const char LogoTemplate[] = " QWidget\n{\n        min-width: 204px;\n        max-width: 204px;\n"
                            "        min-height: 40px;\n        max-height: 40px;\n"
                            "        background-color: #00000000;\n        border: none;\n"
                            "        background-repeat: no-repeat;\n"
                            "        background-position: center;\n"
                            "        background-clip: padding;\n"
                            "        image: url(:/theme/{Id}/selvarine_blue.svg);\n}\n";

QString translated(const char *text)
{
    return QCoreApplication::translate(Context, text);
}

// The viewer's version comes from the program's own output and the system's name from its
// files: shown in rich text, they must read as text, never as markup or a link.
QString line(const char *label, const QString &argument)
{
    // Only the argument is escaped. The label goes in as it is, so markup in a translation takes
    // effect.
    return translated(label).arg(argument.toHtmlEscaped());
}

// Runs on the worker thread: finds the viewer and asks its version.
TranslatableText searchViewer()
{
    ExecutableFinder finder(ExecutableFinder::Params{
        QString::fromLatin1(ViewerName), {}, true, {QStringLiteral("--version")}});
    const ExecutableFinder::Info info = finder.search();
    LOG_DEBUG("AboutDialog viewer path [%s]\n", info.path.toUtf8().constData());
    // An empty path means that no viewer was found, while a path without a version means that it
    // was found but its version could not be told. Both texts stay translatable until they are
    // shown; a real version is passed on untranslated.
    if (info.path.isEmpty())
        return TranslatableText(Context, QT_TRANSLATE_NOOP("ClientAboutDialog", "Not found"));
    LOG_DEBUG("AboutDialog viewer version [%s]\n", info.version.toUtf8().constData());
    if (info.version.isEmpty())
        return TranslatableText(Context, QT_TRANSLATE_NOOP("ClientAboutDialog", "Unknown"));
    return TranslatableText::noTr(info.version);
}

} // namespace

class ClientAboutDialogPrivate
{
public:
    explicit ClientAboutDialogPrivate(ClientAboutDialog *q)
        : q(q)
    {
        // Both calls run while the dialog's d is still being initialised, so neither may reach
        // updateInfo(), which reads d. The widgets must exist before retranslateUi() sets their
        // texts.
        setupUi();
        retranslateUi();
    }

    void setupUi();
    void retranslateUi();
    void findViewer();
    void onTechInfoClicked();
    void onCloseButtonClicked();

    ClientAboutDialog *const q;

    // The widgets and layouts belong to their Qt parents and are never deleted here.
    QGridLayout *gridLayout = nullptr;
    QWidget *infoLeft = nullptr;
    QGridLayout *gridLayout_2 = nullptr;
    QLabel *logoSelvarine = nullptr;
    QWidget *infoRight = nullptr;
    QGridLayout *gridLayout_3 = nullptr;
    QLabel *info = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QPushButton *techInfo = nullptr;
    QPushButton *close = nullptr;

    // What the viewer line shows at the moment: empty at first, then the moving dots, then the
    // result of the search.
    TranslatableText viewerText = TranslatableText::noTr(QString());
};

void ClientAboutDialogPrivate::setupUi()
{
    if (q->objectName().isEmpty())
        q->setObjectName(QStringLiteral("ClientAboutDialog"));
    q->resize(598, 264);
    q->setMinimumSize(598, 264);
    gridLayout = new QGridLayout(q);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 20, 0, 0);

    infoLeft = new QWidget(q);
    infoLeft->setObjectName(QStringLiteral("infoLeft"));
    infoLeft->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    gridLayout_2 = new QGridLayout(infoLeft);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    gridLayout_2->setSpacing(0);
    gridLayout_2->setContentsMargins(0, 0, 0, 0);
    // A fixed gap of 12 pixels stands left of the logo, a growing one right of it, and a third
    // below across all three columns, which together hold the logo in the top left corner.
    gridLayout_2->addItem(new QSpacerItem(12, 1, QSizePolicy::Fixed, QSizePolicy::Minimum), 0, 0);
    logoSelvarine = new QLabel(infoLeft);
    logoSelvarine->setObjectName(QStringLiteral("logoSelvarine"));
    logoSelvarine->setStyleSheet(QString::fromLatin1(LogoSheet));
    logoSelvarine->setProperty("StyleSheetTemplate", QString::fromLatin1(LogoTemplate));
    gridLayout_2->addWidget(logoSelvarine, 0, 1);
    gridLayout_2->addItem(new QSpacerItem(44, 1, QSizePolicy::Expanding, QSizePolicy::Minimum), 0,
                          2);
    gridLayout_2->addItem(new QSpacerItem(1, 145, QSizePolicy::Minimum, QSizePolicy::Expanding), 1,
                          0, 1, 3);
    gridLayout->addWidget(infoLeft, 0, 0);

    infoRight = new QWidget(q);
    infoRight->setObjectName(QStringLiteral("infoRight"));
    infoRight->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    gridLayout_3 = new QGridLayout(infoRight);
    gridLayout_3->setObjectName(QStringLiteral("gridLayout_3"));
    gridLayout_3->setContentsMargins(0, 6, 20, 0);
    info = new QLabel(infoRight);
    info->setObjectName(QStringLiteral("info"));
    info->setStyleSheet(QString());
    // Needed for the line breaks and the site link that updateInfo() writes.
    info->setTextFormat(Qt::RichText);
    info->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    info->setOpenExternalLinks(true);
    info->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::TextSelectableByMouse);
    gridLayout_3->addWidget(info, 0, 0);
    gridLayout->addWidget(infoRight, 0, 1);

    // Created without a parent; addLayout() below hands it to the grid.
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(12, 0, 12, 12);
    techInfo = new QPushButton(q);
    techInfo->setObjectName(QStringLiteral("techInfo"));
    techInfo->setMinimumSize(0, 0);
    horizontalLayout->addWidget(techInfo);
    // Takes up the spare width, which pushes the two buttons to opposite ends of the row.
    horizontalLayout->addItem(
        new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    close = new QPushButton(q);
    close->setObjectName(QStringLiteral("close"));
    close->setMinimumSize(0, 0);
    close->setDefault(true);
    horizontalLayout->addWidget(close);
    gridLayout->addLayout(horizontalLayout, 1, 0, 1, 2);

    // Equal factors share spare width evenly between the logo and the text.
    gridLayout->setColumnStretch(0, 1);
    gridLayout->setColumnStretch(1, 1);
    // Close comes before Technical Info in the tab order, although it stands to its right.
    QWidget::setTabOrder(close, techInfo);
}

void ClientAboutDialogPrivate::retranslateUi()
{
    techInfo->setText(translated(QT_TRANSLATE_NOOP("ClientAboutDialog", "Technical Info")));
    close->setText(translated(QT_TRANSLATE_NOOP("ClientAboutDialog", "Close")));
}

void ClientAboutDialogPrivate::findViewer()
{
    // One round lasts 800 ms over frames 0 to 4, and a loop count of 0 repeats it until it is
    // stopped.
    QPointer<QTimeLine> timeLine = new QTimeLine(800, q);
    timeLine->setFrameRange(0, 4);
    timeLine->setLoopCount(0);
    timeLine->setEasingCurve(QEasingCurve::Linear);
    QObject::connect(timeLine.data(), &QTimeLine::frameChanged, q, [this, timeLine] {
        if (!timeLine)
            return;
        // The frame number is the number of dots: at 400 ms the linear curve gives frame 2 and the
        // line reads "Search..", while frame 0 adds none.
        const QString dots(timeLine->currentFrame(), QLatin1Char('.'));
        viewerText = TranslatableText(Context, QT_TRANSLATE_NOOP("ClientAboutDialog", "Search%1"),
                                      {TranslatableText::noTr(dots)});
        q->updateInfo();
    });
    timeLine->start();

    // Neither the thread nor the worker gets a parent: closing the dialog must not destroy a
    // running thread, and an object with a parent cannot be moved to another thread.
    auto *thread = new QThread;
    auto *worker = new QObject;
    worker->moveToThread(thread);
    // Shared by the worker, which writes it, and the dialog, which reads it only after the thread
    // has finished, so it needs no lock.
    auto *result = new TranslatableText(TranslatableText::noTr(QString()));

    // With the dialog as context, the call is dropped once the dialog is gone and otherwise runs
    // in the dialog's thread. It is connected before deleteLater() below, so the result is read
    // before the thread's destruction frees it.
    QObject::connect(thread, &QThread::finished, q, [this, timeLine, result] {
        if (timeLine) {
            // Stopped before the result is stored, or a further frame would overwrite it with
            // dots.
            timeLine->stop();
            timeLine->deleteLater();
        }
        viewerText = *result;
        q->updateInfo();
    });
    // The dialog may be closed long before the search ends; the result goes with the thread.
    QObject::connect(thread, &QObject::destroyed, QCoreApplication::instance(),
                     [result] { delete result; });
    QObject::connect(thread, &QThread::started, worker, [worker, result] {
        *result = searchViewer();
        // Starts the shutdown: the worker's destruction calls quit(), the end of the event loop
        // emits finished(), and that updates the dialog and deletes the thread. Without this line
        // the thread would go on waiting for events.
        worker->deleteLater();
    });
    QObject::connect(worker, &QObject::destroyed, thread, &QThread::quit);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Comes after all the connections, so that started() cannot be missed.
    WorkerThreads::start(thread, QThread::InheritPriority);
}

void ClientAboutDialogPrivate::onTechInfoClicked()
{
    // deletes itself when it has finished
    auto *task = new TaskTechInfo;
    task->execute();
}

void ClientAboutDialogPrivate::onCloseButtonClicked()
{
    q->close();
}

ClientAboutDialog::ClientAboutDialog(QWidget *parent)
    : Dialog(parent)
    , d(new ClientAboutDialogPrivate(this))
{
    // Closing deletes the dialog, so it must be created with new and not used after close().
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitleTr(
        TranslatableText(Context, QT_TRANSLATE_NOOP("ClientAboutDialog", "About %1"),
                         {TranslatableText::noTr(QCoreApplication::applicationName())}));
    updateStyle();
    updateInfo();
    // Once, with the viewer line still empty: a long version or another language later must
    // not make the window jump.
    const QSize hint = sizeHint();
    // The width gets 32 pixels beyond the hint: a hint of 600 by 264 gives a window of 632 by 264.
    setFixedSize(hint.width() + 32, hint.height());
    connect(d->techInfo, &QPushButton::clicked, this, [this] { d->onTechInfoClicked(); });
    connect(d->close, &QPushButton::clicked, this, [this] { d->onCloseButtonClicked(); });
    // Started after the size is fixed, so that neither the dots nor the result can affect it.
    d->findViewer();
}

ClientAboutDialog::~ClientAboutDialog() = default;

QString ClientAboutDialog::siteUrl()
{
    // The macro has to expand to a string literal, since QStringLiteral accepts nothing else.
    return QStringLiteral(SLVN_PRODUCT_SITE);
}

// Rebuilds the text from scratch on each call, so it can be called at any time once d is set.
void ClientAboutDialog::updateInfo()
{
    Style *style = currentStyle();
    // The colour is written into the text itself, which is why a change of style has to rebuild
    // it. Without a style it stays empty.
    const QString linkColor = style ? style->getColorHex(Style::Link) : QString();
    const QString site = siteUrl().toHtmlEscaped();
    const QString br = QStringLiteral("<br>");
    // In the site line, all three arguments go into one arg() call, which replaces them in a
    // single pass: a percent sequence such as %2 inside the address is not taken for a
    // placeholder.
    const QString text =
        line(QT_TRANSLATE_NOOP("ClientAboutDialog", "Name: %1"),
             QCoreApplication::applicationName())
        + br
        + line(QT_TRANSLATE_NOOP("ClientAboutDialog", "Version: %1"),
               QCoreApplication::applicationVersion())
        + br
        + line(QT_TRANSLATE_NOOP("ClientAboutDialog", "OS version: %1"),
               QSysInfo::prettyProductName())
        + br
        + line(QT_TRANSLATE_NOOP("ClientAboutDialog", "Qt version: %1"),
               QString::fromLatin1(qVersion()))
        + br
        + line(QT_TRANSLATE_NOOP("ClientAboutDialog", "Selvarine Viewer: %1"), d->viewerText.tr())
        + br + br
        + line(QT_TRANSLATE_NOOP("ClientAboutDialog", "Minimum supported server version: %1"),
               QString::fromLatin1(MinimumServerVersion))
        + br + br
        + translated(QT_TRANSLATE_NOOP("ClientAboutDialog",
                                       "Site: <a href='%1'><span style='color:%2;'>%3</span></a>"))
              .arg(site, linkColor, site);
    d->info->setText(text);
}

void ClientAboutDialog::retranslate()
{
    d->retranslateUi();
    // The viewer line changes language too, without a new search, because viewerText is translated
    // only when the label is built.
    updateInfo();
}

void ClientAboutDialog::updateStyle()
{
    Style *style = currentStyle();
    if (style) {
        // The logo is named separately here because its sheet comes from its own template, applied
        // by the next call.
        style->setStyleRecursive(this, {d->logoSelvarine});
        style->updateTemplate(d->logoSelvarine);
    }
    updateInfo();
}
