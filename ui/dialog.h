#ifndef DIALOG_H
#define DIALOG_H

#include "localizationinterface.h"
#include "styleinterface.h"
#include "translatabletext.h"

#include <QDialog>

#include <memory>

class DialogPrivate;

// Base of every dialog of the client: no context-help button, deleted when closed, a title
// that follows the language, 440 pixels wide, and opened window-modal over its parent or as a
// free window. Owners hold dialogs through guarded pointers and listen to finished(int).
class Dialog : public QDialog, public LocalizationInterface, public StyleInterface
{
    Q_OBJECT

public:
    explicit Dialog(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~Dialog() override;

    static int prettyWidth();

    void setWindowTitleTr(const TranslatableText &title);
    TranslatableText getWindowTitleTr() const;

    int getHeightForWidth(int width) const;
    void setupFixedSize();

public slots:
    void openOrShow();
    void raiseAndActivate();

private:
    const std::unique_ptr<DialogPrivate> d;
};

#endif // DIALOG_H
