#ifndef WORKPLACEITEMICONDELEGATE_H
#define WORKPLACEITEMICONDELEGATE_H

#include <QStyledItemDelegate>

// The tile view's delegate: every row is a workplace card, opened as a persistent editor; the
// items themselves draw nothing.
class WorkplaceItemIconDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit WorkplaceItemIconDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
};

#endif // WORKPLACEITEMICONDELEGATE_H
