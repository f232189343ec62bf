/*
 * Draws the rows of the workplace list and handles input in them. Painting greys out workplaces
 * that cannot be opened and centres the favourite's check box; a combo box edits the protocol
 * column, and editorEvent() opens the help address and toggles the favourite. Drawing and hit
 * testing share their geometry through favoriteCheckRect() and the style option set up from the
 * index, so a change to how a cell is drawn must keep the clickable area in step.
 */
#include "workplaceitemlistdelegate.h"

#include "displaytext.h"
#include "logs_cli.h"
#include "maskurlforlog.h"
#include "style.h"
#include "styles.h"
#include "workplace.h"
#include "workplacesmodel.h"
#include "workplaceviewrules.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

// Gives a null pointer when the model has no workplace for the index, so callers check before they
// use it.
QPointer<Workplace> workplaceOf(const QModelIndex &index)
{
    return index.data(WorkplacesModel::WorkplacePointerRole).value<QPointer<Workplace>>();
}

bool isRowInModel(const QModelIndex &index)
{
    return index.model() && index.row() >= 0 && index.row() < index.model()->rowCount();
}

QStyle *styleOf(const QStyleOptionViewItem &option)
{
    return option.widget ? option.widget->style() : QApplication::style();
}

// The popup lists whole transport names, however narrow the column.
void widenPopup(QComboBox *combo)
{
    // The width is measured from the items, so this has to run after the combo box has been
    // filled.
    combo->view()->setMinimumWidth(combo->view()->sizeHintForColumn(0));
}

} // namespace

WorkplaceItemListDelegate::WorkplaceItemListDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

// The square measures 24 by 24 pixels, as both corners belong to a QRect. A cell of 100 by 40 at
// the origin has its centre at (49, 19), which gives the corners (38, 8) and (61, 31). Both
// paint() and editorEvent() use it, so the box reacts where it is drawn.
QRect WorkplaceItemListDelegate::favoriteCheckRect(const QRect &cell)
{
    const QPoint centre = cell.center();
    return QRect(QPoint(centre.x() - 11, centre.y() - 11),
                 QPoint(centre.x() + 12, centre.y() + 12));
}

void WorkplaceItemListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const
{
    QStyleOptionViewItem opt(option);
    // Fills the copy with the index's text, icon and check state; the drawing below relies on
    // these.
    initStyleOption(&opt, index);

    const Style *theme = Styles::getInstance()->getCurrentStyle();
    const QPointer<Workplace> workplace = workplaceOf(index);
    // A row without a workplace is drawn in the normal colour.
    const bool usable = !workplace || WorkplaceViewRules::isUsable(workplace);
    const QColor colour =
        usable ? theme->getColor(Style::Foreground) : theme->getColor(Style::Foreground_Disabled);
    // selected rows too: a greyed-out row must not look usable once selected
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // The style picks the colour group from the item's state, so all three are set, or the
        // colour would change when the window loses focus.
        opt.palette.setBrush(group, QPalette::Text, colour);
        opt.palette.setBrush(group, QPalette::HighlightedText, colour);
    }
    if (index.column() == WorkplacesModel::ColumnProtocol)
        opt.decorationPosition = QStyleOptionViewItem::Right;

    QStyle *style = styleOf(opt);
    // A style sheet's item colour replaces the palette's, and the page's sheet colours selected
    // items: the grey text of a row that cannot be opened is drawn apart from the cell's panel.
    QRect greyTextRect;
    QString greyText;
    if (!usable && !opt.text.isEmpty()) {
        // Measured while the text is still in the option, because the style lays out the cell by
        // its contents. Only then is the text cleared, so that the style draws the panel without
        // it.
        greyTextRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
        greyText = opt.text;
        opt.text.clear();
    }

    if (index.column() == WorkplacesModel::ColumnFavorite) {
        QStyleOptionViewItem item(opt);
        // The style would put the check box at its own place in the cell; without this feature it
        // draws only the rest, and the box follows separately, centred.
        item.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, opt.widget);

        QStyleOptionButton check;
        // Takes over only the part common to all style options, such as state, palette and
        // direction; the rectangle is then replaced by the box's own.
        check.QStyleOption::operator=(opt);
        check.rect = favoriteCheckRect(opt.rect);
        // The copied state may already carry a check flag, so all three are cleared and the switch
        // sets the one that fits. Dropping the focus flag keeps a focus mark off the box.
        check.state &= ~(QStyle::State_HasFocus | QStyle::State_On | QStyle::State_Off
                         | QStyle::State_NoChange);
        switch (opt.checkState) {
        case Qt::Unchecked:
            check.state |= QStyle::State_Off;
            break;
        case Qt::PartiallyChecked:
            check.state |= QStyle::State_NoChange;
            break;
        case Qt::Checked:
            check.state |= QStyle::State_On;
            break;
        }
        style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, opt.widget);
    } else {
        // The option as initialised above, text and all: the base class would read it again.
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    }

    // Comes after the cell itself, or the panel would cover the text.
    if (!greyText.isEmpty())
        drawItemText(painter, opt, greyTextRect, greyText, colour);
}

void WorkplaceItemListDelegate::drawItemText(QPainter *painter, const QStyleOptionViewItem &option,
                                             const QRect &rect, const QString &text,
                                             const QColor &colour) const
{
    // the same inner margin as the style keeps around an item's text
    const int margin =
        styleOf(option)->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
    // A focus margin of 2 gives a margin of 3 on each side, so a text area 100 pixels wide leaves
    // 94 for the text.
    const QRect inner = rect.adjusted(margin, 0, -margin, 0);
    // The view paints other cells with the same painter, so clip, font and pen must be put back
    // afterwards.
    painter->save();
    painter->setClipRect(option.rect);
    painter->setFont(option.font);
    painter->setPen(colour);
    // Measures with the font that is set on the painter, so that the shortened text really fits
    // the inner width.
    const QFontMetrics metrics(option.font);
    painter->drawText(inner, static_cast<int>(option.displayAlignment),
                      metrics.elidedText(text, option.textElideMode, inner.width()));
    painter->restore();
}

QSize WorkplaceItemListDelegate::sizeHint(const QStyleOptionViewItem &option,
                                          const QModelIndex &index) const
{
    // Only the height grows: a base hint of 80 by 20 becomes 80 by 47.
    return QStyledItemDelegate::sizeHint(option, index) + QSize(0, 27);
}

QWidget *WorkplaceItemListDelegate::createEditor(QWidget *parent,
                                                 const QStyleOptionViewItem &option,
                                                 const QModelIndex &index) const
{
    // The combo box is returned empty; setEditorData() fills it and selects the current transport.
    if (index.column() == WorkplacesModel::ColumnProtocol && isRowInModel(index)) {
        auto *combo = new QComboBox(parent);
        Style::setStyledItemDelegateComboBox(combo);
        return combo;
    }
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void WorkplaceItemListDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *combo = qobject_cast<QComboBox *>(editor);
    const QPointer<Workplace> workplace = workplaceOf(index);
    if (index.column() != WorkplacesModel::ColumnProtocol || !combo || !workplace) {
        QStyledItemDelegate::setEditorData(editor, index);
        return;
    }
    // The view can call this again for an open editor, so old entries go first. Entries are added
    // in the order of getTransports(), which makes the combo box's index the transport's index;
    // setModelData() relies on that, so the entries must not be sorted or filtered here.
    combo->clear();
    for (const WorkplaceTransport &transport : workplace->getTransports())
        combo->addItem(::displayText(transport.getName()));
    widenPopup(combo);
    const int selected = workplace->getSelectedTransport();
    // A selection outside the list is ignored, and the box stays on the first entry, which Qt
    // selects when it is added to an empty box. With three transports, 0 to 2 are taken over,
    // while -1 and 3 leave entry 0 showing.
    if (selected >= 0 && selected < combo->count())
        combo->setCurrentIndex(selected);
}

void WorkplaceItemListDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                             const QModelIndex &index) const
{
    auto *combo = qobject_cast<QComboBox *>(editor);
    if (index.column() != WorkplacesModel::ColumnProtocol || !combo) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    // Hands over the position in the list, not the text shown.
    model->setData(index, combo->currentIndex(), Qt::EditRole);
    widenPopup(combo);
}

void WorkplaceItemListDelegate::updateEditorGeometry(QWidget *editor,
                                                     const QStyleOptionViewItem &option,
                                                     const QModelIndex &index) const
{
    QStyledItemDelegate::updateEditorGeometry(editor, option, index);
    // The base class may give the editor only part of the cell; this stretches it over the whole
    // of it.
    editor->setGeometry(option.rect);
}

// Prepares the option from the index as paint() does and asks the same style, so the result
// follows the icon when the style or the cell's contents change.
QRect WorkplaceItemListDelegate::supportIconRect(const QStyleOptionViewItem &option,
                                                 const QModelIndex &index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    return styleOf(opt)->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, opt.widget);
}

bool WorkplaceItemListDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                            const QStyleOptionViewItem &option,
                                            const QModelIndex &index)
{
    const QEvent::Type type = event->type();
    const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
                       || type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
    // The cast is valid only for the four mouse types tested above; for other events, such as
    // keys, the pointer stays null.
    const auto *mouseEvent = mouse ? static_cast<const QMouseEvent *>(event) : nullptr;
    const QPointer<Workplace> workplace = workplaceOf(index);
    const QString help = WorkplaceViewRules::helpAddress(workplace);
    // The order of the tests matters: a key event stops at the null pointer before its position is
    // asked for, and the icon is measured only in the support column when there is a help address.
    const bool onSupportIcon = mouseEvent && index.column() == WorkplacesModel::ColumnSupport
                               && !help.isEmpty()
                               && supportIconRect(option, index).contains(mouseEvent->pos());

    if (mouse) {
        // Runs before the columns are told apart, because the cursor belongs to the viewport that
        // all cells share: when the mouse moves from the icon to a cell of another column, that
        // cell's event must take the hand cursor away again.
        if (auto *area =
                qobject_cast<QAbstractScrollArea *>(const_cast<QWidget *>(option.widget))) {
            QWidget *viewport = area->viewport();
            // The current shape is compared first, so the cursor changes only on entering or
            // leaving the icon, not with each mouse move.
            const bool pointing = viewport->cursor().shape() == Qt::PointingHandCursor;
            if (onSupportIcon && !pointing)
                viewport->setCursor(Qt::PointingHandCursor);
            else if (!onSupportIcon && pointing)
                viewport->unsetCursor();
        }
    }

    if (index.column() == WorkplacesModel::ColumnSupport) {
        // Only the release of the left button opens the address, so a press or a double-click
        // event does not open it as well.
        if (onSupportIcon && type == QEvent::MouseButtonRelease
            && mouseEvent->button() == Qt::LeftButton) {
            // The address goes to the log in masked form only, while the browser gets it whole.
            LOG_DEBUG("Open help URL [%s]\n", qUtf8Printable(maskUrlForLog(QUrl(help))));
            QDesktopServices::openUrl(QUrl(help));
            return false;
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

    if (index.column() == WorkplacesModel::ColumnFavorite) {
        // The box can be toggled only if the model marks the item as checkable and enabled and the
        // view's option is enabled too. The base class is not asked in this column, as it would
        // test the click against the style's own box position.
        const Qt::ItemFlags flags = model->flags(index);
        if (!(flags & Qt::ItemIsUserCheckable) || !(flags & Qt::ItemIsEnabled)
            || !(option.state & QStyle::State_Enabled))
            return false;
        const QVariant value = index.data(Qt::CheckStateRole);
        if (!value.isValid())
            return false;
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
            || type == QEvent::MouseButtonDblClick) {
            if (mouseEvent->button() != Qt::LeftButton
                || !favoriteCheckRect(option.rect).contains(mouseEvent->pos()))
                return false;
            // the release toggles; the press and the double click are only taken
            if (type != QEvent::MouseButtonRelease)
                return true;
        } else if (type == QEvent::KeyPress) {
            // Space and Select toggle the favourite without a mouse position, so the hit test
            // above applies to mouse events alone.
            const int key = static_cast<const QKeyEvent *>(event)->key();
            if (key != Qt::Key_Space && key != Qt::Key_Select)
                return false;
        } else {
            return false;
        }
        const int state = value.toInt();
        // Three-state items step from unchecked (0) to partial (1) to checked (2), and (2 + 1) % 3
        // leads back to 0. With two states, anything but checked becomes checked, and checked
        // becomes unchecked.
        const int next = (flags & Qt::ItemIsUserTristate)
                             ? (state + 1) % 3
                             : (state == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        // The event counts as handled only if the model accepts the new state.
        return model->setData(index, next, Qt::CheckStateRole);
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
