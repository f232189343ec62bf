/*
 * Chooses and fills the widget for a row: the last row gets a ServerAddItemWidget, the others a
 * ServerItemWidget bound to the server the model gives for that index.
 */
#include "serveritemdelegate.h"

#include "serveradditemwidget.h"
#include "serveritemwidget.h"
#include "serversmodel.h"

namespace {

// The same size that both card widgets fix for themselves, so a row's area and its card match.
const QSize CardSize(426, 362);

} // namespace

ServerItemDelegate::ServerItemDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

void ServerItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    Q_UNUSED(painter)
    Q_UNUSED(option)
    Q_UNUSED(index)
}

QSize ServerItemDelegate::sizeHint(const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    Q_UNUSED(option)
    Q_UNUSED(index)
    return CardSize;
}

QWidget *ServerItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                          const QModelIndex &index) const
{
    // The row's position alone decides: with 4 rows, row 3 gets the add card and rows 0 to 2 get
    // server cards.
    Q_UNUSED(option)
    if (index.model()->rowCount() == index.row() + 1)
        return new ServerAddItemWidget(parent);

    auto *card = new ServerItemWidget(parent);
    connect(card, &ServerItemWidget::connectToServer, this, &ServerItemDelegate::connectToServer);
    // The model hands over a guarded pointer, so a server already deleted arrives as null, which
    // setServer() accepts.
    const QPointer<Server> server =
        index.data(ServersModel::ServerPointerRole).value<QPointer<Server>>();
    card->setServer(server.data());
    return card;
}
