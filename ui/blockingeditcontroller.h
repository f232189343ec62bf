#ifndef BLOCKINGEDITCONTROLLER_H
#define BLOCKINGEDITCONTROLLER_H

#include "styleinterface.h"
#include "translatabletext.h"

#include <QObject>
#include <QString>

#include <memory>

class QLineEdit;
class BlockingEditControllerPrivate;

// Turns a line edit into a read-only field with an Edit button. An edit locks the rest of the
// window behind a dark overlay, takes the keyboard focus from every other widget, validates
// each change of the text and ends only through OK (or Return/Enter) or Cancel (or Escape), so
// that a value such as a broker address is changed as a whole or not at all.
//
// The controller watches the keys of the field's window as it is at construction: create it
// once the field sits inside its dialog. It lives as a child of the field.
class BlockingEditController : public QObject, public StyleInterface
{
    Q_OBJECT

public:
    explicit BlockingEditController(QLineEdit *edit);
    ~BlockingEditController() override;

    bool isEditMode() const;
    bool isEditable() const;
    bool isVisible() const;

    // Taking either away during an edit cancels it and restores the text.
    void setEditable(bool editable);
    void setVisible(bool visible);

    void setEditToolTip(const TranslatableText &toolTip);

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void editStarting();
    // The answer comes back through the references: connect receivers directly
    // (Qt::DirectConnection, in the GUI thread). A receiver sets ok to false to refuse the text
    // and may put the reason into toolTip; one that does nothing accepts the text.
    void validate(QString text, bool &ok, TranslatableText &toolTip);
    // The new text stays in the field; whether it differs is the receiver's business.
    void editFinished(QString newText, QString originalText);
    void editCancelled();

public slots:
    void startEdit();
    void cancelEdit();
    void updateStyle() override;

private:
    friend class BlockingEditControllerPrivate;
    const std::unique_ptr<BlockingEditControllerPrivate> d;
};

#endif // BLOCKINGEDITCONTROLLER_H
