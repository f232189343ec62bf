/*
 * Lays out the window by hand in a private class and turns a click on Save into a file dialog that
 * runs without blocking. The constructor first creates the private object, which builds the form,
 * and then connects the button. When the file dialog is accepted, the chosen path is stored and
 * the window itself is accepted, after which the getters hand out path and comment. Texts are set
 * apart from the layout so that a change of language can set them again.
 */
#include "techinfodialog.h"

#include "qtmessagehandler.h"
#include "translatabletext.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QTextEdit>

namespace {

const char context[] = "TechInfoDialog";

} // namespace

class TechInfoDialogPrivate
{
public:
    // Runs while the dialog's constructor is still initialising its members: setupForm() can use q
    // as a widget, but nothing called from here may go through q->d, which is not set yet.
    TechInfoDialogPrivate(TechInfoDialog *q, const QString &folderPath)
        : q(q)
        , folderPath(folderPath)
    {
        setupForm();
    }

    void setupForm();
    void applyTexts();
    void onSaveClicked();

    TechInfoDialog *const q;
    QGridLayout *gridLayout2 = nullptr;
    QLabel *lblHeader = nullptr;
    QTextEdit *editComment = nullptr;
    QGridLayout *gridLayout = nullptr;
    QPushButton *btnSave = nullptr;
    const QString folderPath;
    // Empty until a file dialog was accepted with a file selected.
    QString zipFilePath;
};

void TechInfoDialogPrivate::setupForm()
{
    if (q->objectName().isEmpty())
        q->setObjectName(QStringLiteral("TechInfoDialog"));
    q->resize(600, 360);
    q->setMinimumSize(600, 360);

    gridLayout2 = new QGridLayout(q);
    gridLayout2->setObjectName(QStringLiteral("gridLayout_2"));
    gridLayout2->setSpacing(12);
    gridLayout2->setContentsMargins(12, 12, 12, 12);

    lblHeader = new QLabel(q);
    lblHeader->setObjectName(QStringLiteral("lblHeader"));
    lblHeader->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    lblHeader->setWordWrap(true);
    gridLayout2->addWidget(lblHeader, 0, 0);

    editComment = new QTextEdit(q);
    editComment->setObjectName(QStringLiteral("editComment"));
    // Pasted text loses its formatting, in line with getUserMessage(), which returns plain text.
    editComment->setAcceptRichText(false);
    gridLayout2->addWidget(editComment, 1, 0);

    // Made without a parent; addLayout() below hands it to the outer layout.
    gridLayout = new QGridLayout;
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0,
                        0);
    btnSave = new QPushButton(q);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    gridLayout->addWidget(btnSave, 0, 1);
    gridLayout2->addLayout(gridLayout, 2, 0);

    QWidget::setTabOrder(editComment, btnSave);
    applyTexts();
    QMetaObject::connectSlotsByName(q);
}

void TechInfoDialogPrivate::applyTexts()
{
    lblHeader->setText(QCoreApplication::translate(
        "TechInfoDialog", "Technical information prepared. You can add comments."));
    btnSave->setText(QCoreApplication::translate("TechInfoDialog", "Save"));
}

void TechInfoDialogPrivate::onSaveClicked()
{
    QPointer<QFileDialog> dialog = new QFileDialog(q, QString(), QString(), QString());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    // Suggests the folder's last path component: "/tmp/Info_1" gives "Info_1.zip".
    dialog->selectFile(QFileInfo(folderPath).fileName() + QStringLiteral(".zip"));
    // With q as context the connection ends with the window, so the captured `this` is not used
    // after it.
    QObject::connect(dialog, &QDialog::finished, q, [this, dialog](int result) {
        if (!dialog || result != QDialog::Accepted)
            return;
        const QStringList files = dialog->selectedFiles();
        if (files.isEmpty())
            return;
        // Stored before accept(), whose signals may lead a handler straight to getZipFilePath().
        zipFilePath = files.first();
        q->accept();
    });
    // Returns at once; the user's choice arrives later in the lambda above.
    dialog->open();
    // The file dialog may have put its own message handler in place.
    installClientQtMessageHandler();
}

TechInfoDialog::TechInfoDialog(const QString &folderPath, QWidget *parent)
    : Dialog(parent)
    , d(new TechInfoDialogPrivate(this, folderPath))
{
    // The dialog has to live on the heap, and its getters have to be read while its result is
    // handled, before the deletion takes place.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitleTr(
        TranslatableText(context, QT_TRANSLATE_NOOP("TechInfoDialog", "Technical Information")));
    updateStyle();
    connect(d->btnSave, &QPushButton::clicked, this, [this] { d->onSaveClicked(); });
}

// Defaulted here because the unique_ptr needs the complete private class to delete it.
TechInfoDialog::~TechInfoDialog() = default;

QString TechInfoDialog::getUserMessage() const
{
    return d->editComment->toPlainText();
}

QString TechInfoDialog::getZipFilePath() const
{
    return d->zipFilePath;
}

void TechInfoDialog::retranslate()
{
    d->applyTexts();
}

void TechInfoDialog::updateStyle()
{
    StyleInterface::updateStyle();
}
