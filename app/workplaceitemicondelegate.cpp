/*
 * Gives each row of the tile view a fixed area and fills it with a card widget bound to the row's
 * workplace. The view must open the editors itself, since without them the tiles stay blank.
 */
#include "workplaceitemicondelegate.h"

#include "workplaceitemwidget.h"
#include "workplacesmodel.h"

WorkplaceItemIconDelegate::WorkplaceItemIconDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

void WorkplaceItemIconDelegate::paint(QPainter *, const QStyleOptionViewItem &,
                                      const QModelIndex &) const
{
}

QSize WorkplaceItemIconDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // The same for each row, whatever the card holds.
    return QSize(300, 192);
}

QWidget *WorkplaceItemIconDelegate::createEditor(QWidget *parent,
                                                 const QStyleOptionViewItem &option,
                                                 const QModelIndex &index) const
{
    // An index without a model or beyond its rows gets no card and goes to the base class.
    if (index.model() && index.row() >= 0 && index.row() < index.model()->rowCount()) {
        auto *card = new WorkplaceItemWidget(parent);
        card->setWorkplace(
            index.data(WorkplacesModel::WorkplacePointerRole).value<QPointer<Workplace>>());
        return card;
    }
    return QStyledItemDelegate::createEditor(parent, option, index);
}
