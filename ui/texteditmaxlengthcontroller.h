#ifndef TEXTEDITMAXLENGTHCONTROLLER_H
#define TEXTEDITMAXLENGTHCONTROLLER_H

#include <QObject>

#include <memory>

class QPlainTextEdit;
class TextEditMaxLengthControllerPrivate;

// Holds the text of a plain-text edit to a maximum number of characters (UTF-16 units, as the
// settings file stores them): inserting keys are swallowed at the limit, and any change that
// still makes the text longer (a paste, a replaced selection) is cut back with an undo. Lives
// as a child of the edit. A limit of 0 or less means no limit.
class TextEditMaxLengthController : public QObject
{
    Q_OBJECT

public:
    TextEditMaxLengthController(QPlainTextEdit *edit, int maxLength);
    ~TextEditMaxLengthController() override;

    // A lower limit leaves a longer text alone until its next change.
    void setMaxLength(int maxLength);
    int getMaxLength() const;
    // Without the document's closing paragraph separator.
    int getTextLength() const;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class TextEditMaxLengthControllerPrivate;
    const std::unique_ptr<TextEditMaxLengthControllerPrivate> d;
};

#endif // TEXTEDITMAXLENGTHCONTROLLER_H
