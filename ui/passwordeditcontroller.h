#ifndef PASSWORDEDITCONTROLLER_H
#define PASSWORDEDITCONTROLLER_H

#include "styleinterface.h"

#include <QIcon>
#include <QObject>

#include <memory>

class QLineEdit;
class PasswordEditControllerPrivate;

// Turns a line edit into a password field with a trailing eye button ("showPassword"): the text
// shows while the button is held, stays shown after a click and hides on the next press. Lives
// as a child of the line edit.
class PasswordEditController : public QObject, public StyleInterface
{
    Q_OBJECT

public:
    explicit PasswordEditController(QLineEdit *edit);
    ~PasswordEditController() override;

    QIcon getIconPassword() const;
    QIcon getIconNormal() const;

public slots:
    void updateStyle() override;

private:
    const std::unique_ptr<PasswordEditControllerPrivate> d;
};

#endif // PASSWORDEDITCONTROLLER_H
