/*
 * Builds a message box from a request, sizes it to its text and reports the clicked button as the
 * dialog result. setParams() stores the request, then sets texts, icon and buttons and measures
 * last, because the icon column and the texts decide the height. Texts reach the two labels
 * through translators that add places to break over-wide words, and a clipboard handler takes
 * those marks out of what the user copies. Button clicks and rejection meet in done(), which logs
 * the answer before the base class finishes the dialog.
 */
#include "messagebox.h"
#include "messagebox_p.h"

#include "displaytext.h"
#include "logs_cli.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <QTextDocument>

namespace {

// Also the floor under the heights updateSize() computes.
const int smallestHeight = 148;
// what the window manager may add around the box: its title bar and borders
const int frameAllowance = 48;

QSpacerItem *verticalSpacer()
{
    return new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding);
}

} // namespace

MessageBoxPrivate::MessageBoxPrivate(MessageBox *q)
    : q(q)
{
}

void MessageBoxPrivate::setupForm()
{
    q->setObjectName(QStringLiteral("MessageBox"));
    q->resize(Dialog::prettyWidth(), smallestHeight);
    q->setMinimumSize(Dialog::prettyWidth(), smallestHeight);
    q->setMaximumSize(Dialog::prettyWidth(), smallestHeight);

    gridLayout = new QGridLayout(q);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(12);
    gridLayout->setContentsMargins(12, 12, 12, 12);

    iconPlaceholder = new QWidget(q);
    iconPlaceholder->setObjectName(QStringLiteral("iconPlaceholder"));
    iconPlaceholder->setMinimumSize(12, 0);
    gridLayout2 = new QGridLayout(iconPlaceholder);
    gridLayout2->setObjectName(QStringLiteral("gridLayout_2"));
    gridLayout2->setSpacing(0);
    gridLayout2->setContentsMargins(12, 12, 12, 0);
    icon = new QLabel(iconPlaceholder);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setAlignment(Qt::AlignCenter);
    gridLayout2->addWidget(icon, 0, 0);
    gridLayout2->addItem(verticalSpacer(), 1, 0);
    gridLayout2->setRowStretch(1, 1);
    gridLayout->addWidget(iconPlaceholder, 0, 0, 3, 1);

    text = new QLabel(q);
    text->setObjectName(QStringLiteral("text"));
    text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    text->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::TextSelectableByMouse);
    gridLayout->addWidget(text, 0, 1);

    informativeText = new QLabel(q);
    informativeText->setObjectName(QStringLiteral("informativeText"));
    informativeText->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    informativeText->setWordWrap(true);
    informativeText->setTextInteractionFlags(Qt::LinksAccessibleByMouse
                                             | Qt::TextSelectableByMouse);
    gridLayout->addWidget(informativeText, 1, 1);

    gridLayout->addItem(verticalSpacer(), 2, 1);

    checkBox = new QCheckBox(q);
    checkBox->setObjectName(QStringLiteral("checkBox"));
    checkBox->setVisible(false);
    gridLayout->addWidget(checkBox, 3, 1);

    buttonBox = new QDialogButtonBox(q);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setStandardButtons(QDialogButtonBox::NoButton);
    gridLayout->addWidget(buttonBox, 4, 0, 1, 2);

    gridLayout->setColumnStretch(1, 1);
}

// Runs as the shape step of both text translators, so at each language switch too. It reads
// params.textFormat, so the request must be stored before a text is set.
QString MessageBoxPrivate::wrappable(const QLabel *label, const QString &shown) const
{
    // markup is the caller's own and laid out as written
    if (params.textFormat == Qt::RichText
        || (params.textFormat == Qt::AutoText && Qt::mightBeRichText(shown)))
        return shown;
    return breakableText(shown, label->fontMetrics(), textWidth());
}

void MessageBoxPrivate::copyWithoutBreaks(QClipboard::Mode mode) const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *copied = clipboard->mimeData(mode);
    if (!copied || !copied->hasText())
        return;
    const QString copiedText = copied->text();
    const QString shown = withoutBreakOpportunities(copiedText);
    // Ends the recursion as well: setMimeData() below makes the clipboard report a change again,
    // and that second call finds no marks left.
    if (shown == copiedText)
        return;
    // Only what one of the labels gave: its selection, as a copy of a text document's fragment
    // writes it. Whatever another program or widget copied stays as it was.
    const auto copiedFrom = [&copiedText](const QLabel *label) {
        QString selected = label->selectedText();
        selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n'))
            .replace(QChar::LineSeparator, QLatin1Char('\n'))
            .replace(QChar::Nbsp, QLatin1Char(' '));
        return label->hasSelectedText() && selected == copiedText;
    };
    if (!copiedFrom(text) && !copiedFrom(informativeText))
        return;
    // Text and HTML are both read before setMimeData(), which replaces the data that copied points
    // to and takes ownership of the new object.
    auto *data = new QMimeData;
    data->setText(shown);
    if (copied->hasHtml())
        data->setHtml(withoutBreakOpportunities(copied->html()));
    clipboard->setMimeData(data, mode);
}

// Width left for the texts in a box of the usual width: 440 less two margins of 12 is 416. A
// 32-pixel icon takes 32 + 24 for its own margins + 12 spacing, leaving 348. A box widened by
// updateSize() still gets its breaks for this width.
int MessageBoxPrivate::textWidth() const
{
    const QMargins margins = gridLayout->contentsMargins();
    int width = Dialog::prettyWidth() - margins.left() - margins.right();
    // isHidden(), not isVisible(): before the box is shown no child counts as visible, though the
    // column will take its space.
    if (!iconPlaceholder->isHidden())
        width -= qMax(iconPlaceholder->minimumWidth(), iconPlaceholder->sizeHint().width())
                 + gridLayout->horizontalSpacing();
    return width;
}

// Goes by the parent window's screen, where there is a parent. Without a screen the empty
// rectangle makes updateSize() keep the usual width.
QRect MessageBoxPrivate::availableGeometry() const
{
    const QWidget *over = q->parentWidget() ? q->parentWidget()->window() : q;
    const QScreen *screen = over->screen();
    return screen ? screen->availableGeometry() : QRect();
}

MessageBox::MessageBox(const MessageParams &params, QWidget *parent, Qt::WindowFlags flags)
    : Dialog(parent, flags)
    , d(new MessageBoxPrivate(this))
{
    // The form comes first: each text translator runs its shape on construction, and wrappable()
    // needs the labels and the layout. setParams() in turn needs the translators to pass the texts
    // on.
    d->setupForm();
    d->textTranslator = new DisplayTextTranslator(
        d->text, QStringLiteral("text"), TranslatableText(),
        [this](const QString &shown) { return d->wrappable(d->text, shown); });
    d->informativeTextTranslator = new DisplayTextTranslator(
        d->informativeText, QStringLiteral("text"), TranslatableText(),
        [this](const QString &shown) { return d->wrappable(d->informativeText, shown); });
    d->checkBoxTranslator =
        new PropertyTranslator(d->checkBox, QStringLiteral("text"), TranslatableText());
    setAttribute(Qt::WA_DeleteOnClose);
    setParams(params);
    updateStyle();
    retranslate();
    connect(d->buttonBox, &QDialogButtonBox::clicked, this, &MessageBox::onButtonClicked);
    connect(QGuiApplication::clipboard(), &QClipboard::changed, this,
            [this](QClipboard::Mode mode) { d->copyWithoutBreaks(mode); });
}

MessageBox::~MessageBox() = default;

// Can be called again on a live box: buttons that the new request shares stay, the others go, the
// tick is cleared and the size is computed afresh.
void MessageBox::setParams(const MessageParams &params)
{
    d->params = params;
    setWindowTitleTr(d->params.title);
    d->text->setTextFormat(d->params.textFormat);
    d->informativeText->setTextFormat(d->params.textFormat);
    setText(d->params.text);
    setInformativeText(d->params.informativeText);
    if (d->checkBoxTranslator)
        d->checkBoxTranslator->setText(d->params.checkBoxText);
    d->checkBox->setChecked(false);
    // The same noTr() test decides here, in isChecked() and in done(), so a check box hidden here
    // never reports a tick.
    d->checkBox->setVisible(!d->params.checkBoxText.noTr().isEmpty());
    updateIcon();
    updateButtons();
    updateStyle();
    updateSize();
}

// Leaves the fixed size of the box alone; call updateSize() after changing a text on its own.
void MessageBox::setText(const TranslatableText &text)
{
    if (d->textTranslator)
        d->textTranslator->setText(text);
}

void MessageBox::setInformativeText(const TranslatableText &text)
{
    // Kept in the copy as well, so that the label's visibility follows the text given here.
    d->params.informativeText = text;
    if (d->informativeTextTranslator)
        d->informativeTextTranslator->setText(text);
    d->informativeText->setVisible(!d->params.informativeText.tr().isEmpty());
}

bool MessageBox::isChecked() const
{
    return !d->params.checkBoxText.noTr().isEmpty() && d->checkBox->isChecked();
}

// A pixmap in the request wins over the style's icon for its type. With neither, the column is
// hidden, which widens textWidth(), so updateSize() has to follow.
void MessageBox::updateIcon()
{
    QPixmap pixmap;
    if (!d->params.icon.isNull()) {
        pixmap = d->params.icon;
    } else if (d->params.showIcon) {
        QStyle *style = QApplication::style();
        const int size = style->pixelMetric(QStyle::PM_MessageBoxIconSize);
        QIcon icon;
        switch (d->params.type) {
        case MessageParams::Information:
            icon = style->standardIcon(QStyle::SP_MessageBoxInformation);
            break;
        case MessageParams::Warning:
            icon = style->standardIcon(QStyle::SP_MessageBoxWarning);
            break;
        case MessageParams::Critical:
            icon = style->standardIcon(QStyle::SP_MessageBoxCritical);
            break;
        case MessageParams::Question:
            icon = style->standardIcon(QStyle::SP_MessageBoxQuestion);
            break;
        }
        if (!icon.isNull())
            pixmap = icon.pixmap(size, size, QIcon::Normal, QIcon::Off);
    }
    d->icon->setPixmap(pixmap);
    d->icon->setFixedSize(pixmap.isNull() ? QSize(1, 1) : pixmap.size());
    // no icon, no column
    d->iconPlaceholder->setVisible(!pixmap.isNull());
}

void MessageBox::updateButtons()
{
    // Buttons of an earlier request leave with it; the box owns whatever it was given.
    const QList<QAbstractButton *> shown = d->buttonBox->buttons();
    // removeButton() clears the button's parent without deleting it, hence the deleteLater(),
    // which also lets a button finish handling its own click.
    for (QAbstractButton *button : shown) {
        bool kept = false;
        d->params.findButton(button, kept);
        if (!kept) {
            d->buttonBox->removeButton(button);
            button->deleteLater();
        }
    }

    for (int i = 0; i < d->params.buttons.size(); ++i) {
        // A reference, so that a button made here is remembered in the box's request, where
        // findButton() looks it up on a click.
        ButtonInfo &info = d->params.buttons[i];
        if (!info.button)
            info.button = new QPushButton;
        // A kept button still has the translator of its earlier caption, which would set the old
        // text again at the next language switch.
        qDeleteAll(
            info.button->findChildren<PropertyTranslator *>(QString(), Qt::FindDirectChildrenOnly));
        new PropertyTranslator(info.button, QStringLiteral("text"), info.text);
        // The button box would refuse an invalid role and leave the button without a parent,
        // unseen and never deleted.
        const QDialogButtonBox::ButtonRole role =
            info.role == QDialogButtonBox::InvalidRole ? QDialogButtonBox::ActionRole : info.role;
        d->buttonBox->addButton(info.button, role);
        // The order of the request chooses the default answer: its first button gets the focus
        // and, if it is a push button, Enter.
        if (i == 0) {
            if (auto *push = qobject_cast<QPushButton *>(info.button.data()))
                push->setDefault(true);
            info.button->setFocus(Qt::OtherFocusReason);
        }
    }
}

void MessageBox::updateSize()
{
    // the places to wrap follow the icon column and the font as they are now
    d->text->ensurePolished();
    d->informativeText->ensurePolished();
    if (d->textTranslator)
        d->textTranslator->retranslate();
    if (d->informativeTextTranslator)
        d->informativeTextTranslator->retranslate();

    const auto heightFor = [this](int width) {
        return qMax(smallestHeight, getHeightForWidth(width));
    };
    int width = Dialog::prettyWidth();
    int height = heightFor(width);
    // A text too long for the usual width takes more of the screen's width rather than running
    // past its bottom, where the rest of it and the buttons would be out of reach.
    const QRect available = d->availableGeometry();
    // With 1366 x 728 available the box may take 1318 x 680. If the text fits at 1318, the search
    // halves the span from 440, trying 879 first, until its two limits are one pixel apart.
    const int maxWidth = available.width() - frameAllowance;
    const int maxHeight = available.height() - frameAllowance;
    if (!available.isEmpty() && height > maxHeight && maxWidth > width) {
        int fits = maxWidth;
        int tooNarrow = width;
        if (heightFor(fits) <= maxHeight) {
            // Throughout, the text fits at fits and not at tooNarrow. The search relies on the
            // height not growing with the width, and so ends at the narrowest width that fits.
            while (fits - tooNarrow > 1) {
                const int middle = (fits + tooNarrow) / 2;
                if (heightFor(middle) <= maxHeight)
                    fits = middle;
                else
                    tooNarrow = middle;
            }
        }
        width = fits;
        height = heightFor(width);
    }
    setFixedSize(width, height);
}

// A result that no button of the request has is logged as eight hex digits, 0 as 00000000.
void MessageBox::done(int result)
{
    bool found = false;
    const ButtonInfo info = d->params.findButtonByResult(result, found);
    const QString resultText =
        found ? info.dump() : QStringLiteral("%1").arg(uint(result), 8, 16, QLatin1Char('0'));
    QString line = QStringLiteral("id=%1, result=%2").arg(d->params.id, resultText);
    if (!d->params.checkBoxText.noTr().isEmpty())
        line += QStringLiteral(", checked=%1").arg(isChecked() ? 1 : 0);
    LOG_INFO("MessageBox done: %s\n", line.toUtf8().constData());
    d->showLogged = false;
    Dialog::done(result);
}

// Escape and the window's close button lead QDialog here, so they are logged like a click.
void MessageBox::reject()
{
    done(0);
}

void MessageBox::showEvent(QShowEvent *event)
{
    // Show events also arrive when a minimized window is restored; the flag keeps it to one log
    // line until done() clears it.
    if (!d->showLogged) {
        d->showLogged = true;
        LOG_INFO("MessageBox show: %s\n", d->params.dump().toUtf8().constData());
    }
    Dialog::showEvent(event);
}

// The role plays no part in the answer: Yes gives 16384 under whatever role it was laid out. A
// button whose value is NoButton answers 0 and cannot be told from a closed box, so give each
// button its own value.
void MessageBox::onButtonClicked(QAbstractButton *button)
{
    bool found = false;
    const ButtonInfo info = d->params.findButton(button, found);
    done(found ? int(info.standardButton) : 0);
}
