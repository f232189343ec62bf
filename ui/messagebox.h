#ifndef MESSAGEBOX_H
#define MESSAGEBOX_H

#include "dialog.h"
#include "messageparams.h"

#include <memory>

class QAbstractButton;
class MessageBoxPrivate;

// The one dialog through which tasks inform the user or ask a question. The dialog result is
// the standard value of the clicked button, 0 when the box was closed or rejected; only
// finished(int) carries it.
class MessageBox : public Dialog
{
    Q_OBJECT

public:
    explicit MessageBox(const MessageParams &params, QWidget *parent = nullptr,
                        Qt::WindowFlags flags = Qt::WindowFlags());
    ~MessageBox() override;

    void setParams(const MessageParams &params);
    void setText(const TranslatableText &text);
    void setInformativeText(const TranslatableText &text);
    // Whether the request's check box is ticked; false when it has none.
    bool isChecked() const;
    void updateIcon();
    void updateButtons();
    void updateSize();

public slots:
    void done(int result) override;
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void onButtonClicked(QAbstractButton *button);

private:
    friend class MessageBoxPrivate;
    const std::unique_ptr<MessageBoxPrivate> d;
};

#endif // MESSAGEBOX_H
