#ifndef SERVERITEMDELEGATE_H
#define SERVERITEMDELEGATE_H

#include <QStyledItemDelegate>

class Server;

// Puts a card on every row of the servers page: the card widgets are the rows' persistent
// editors and draw themselves, so the delegate paints nothing.
class ServerItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit ServerItemDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The last row gets the add card, every other row the card of its server.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

signals:
    void connectToServer(Server *server);
};

#endif // SERVERITEMDELEGATE_H
