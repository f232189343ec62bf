#ifndef DIALOGDRIVER_H
#define DIALOGDRIVER_H

#include <QList>
#include <QPointer>
#include <QString>

class Dialog;
class QAbstractButton;

// Drives the message boxes and busy dialogs that a flow opens, the way a user would: finds the
// top-level window by class and object name, reads what it shows and answers it by a button's
// standard value, Escape or the window's close button.
class DialogDriver
{
public:
    // The icon a message box shows; the values of the standard ones are those of
    // MessageParams::Type.
    enum Icon {
        NoIcon = 0,
        InformationIcon = 1,
        WarningIcon = 2,
        CriticalIcon = 3,
        QuestionIcon = 4,
        CustomIcon = 100,
    };

    DialogDriver() = default;
    explicit DialogDriver(Dialog *dialog);

    // The visible top-level dialogs that inherit `className` and, when `objectName` is not
    // empty, carry that object name; in the order of QApplication::topLevelWidgets().
    static QList<Dialog *> findAll(const char *className, const QString &objectName = QString());
    // Waits until such a dialog is visible and drives the last one found; an invalid driver
    // when none appeared in time.
    static DialogDriver waitFor(const char *className, const QString &objectName = QString(),
                                int timeoutMs = 5000);
    static DialogDriver waitForMessageBox(int timeoutMs = 5000,
                                          const QString &objectName = QStringLiteral("MessageBox"));
    static DialogDriver
    waitForOperationDialog(int timeoutMs = 5000,
                           const QString &objectName = QStringLiteral("OperationDialog"));

    bool isValid() const;
    Dialog *dialog() const;
    bool isMessageBox() const;
    bool isOperationDialog() const;

    QString title() const;
    // The texts as the user reads them.
    QString text() const;
    // Empty when the box shows no informative line.
    QString informativeText() const;
    // What of a message box's texts the user cannot see: a line laid out past the edge of its
    // label, a label outside the box, the box outside its screen's available part; empty when
    // all of it is in sight.
    QString unseenText() const;
    // The caption of a message box's check box; empty when it shows none.
    QString checkBoxText() const;
    bool isChecked() const;
    // Clicks the check box as a user does; false when the box shows none.
    bool toggleCheckBox();
    Icon icon() const;
    // The standard values of the buttons in the order of the request (a busy dialog: Cancel).
    QList<int> buttons() const;
    // The caption a button shows now.
    QString buttonText(int standardButton) const;
    // The standard value of the default button, 0 when there is none.
    int defaultButton() const;
    QAbstractButton *button(int standardButton) const;

    // False when the dialog has no such button.
    bool click(int standardButton);
    void pressReturn();
    void pressEscape();
    // As the window manager's close button does.
    void closeWindow();
    // Until the dialog is gone (closed dialogs delete themselves).
    bool waitForDeleted(int timeoutMs = 5000);

    // One line for failure messages: class, title, text and buttons.
    QString describe() const;

private:
    QPointer<Dialog> m_dialog;
};

#endif // DIALOGDRIVER_H
