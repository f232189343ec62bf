#ifndef WORKPLACEITEMLISTDELEGATE_H
#define WORKPLACEITEMLISTDELEGATE_H

#include <QStyledItemDelegate>

// The table view's delegate: greys out the workplaces that cannot be opened, centres the
// favourite check box, offers the transports in a combo box and opens the support address.
class WorkplaceItemListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit WorkplaceItemListDelegate(QObject *parent = nullptr);

    // The favourite check box of a cell: 24 x 24 around the cell's centre.
    static QRect favoriteCheckRect(const QRect &cell);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    QRect supportIconRect(const QStyleOptionViewItem &option, const QModelIndex &index) const;
    void drawItemText(QPainter *painter, const QStyleOptionViewItem &option, const QRect &rect,
                      const QString &text, const QColor &colour) const;
};

#endif // WORKPLACEITEMLISTDELEGATE_H
