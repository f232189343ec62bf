#include "clientmainwindow.h"

#include <QPointer>

namespace {

// Guarded, so that the instance reads null again as soon as the window is destroyed.
QPointer<ClientMainWindow> instance;

} // namespace

class ClientMainWindowPrivate
{
public:
    explicit ClientMainWindowPrivate(ClientMainWindow *q)
        : q(q)
    {
    }

    ClientMainWindow *const q;
};

ClientMainWindow::ClientMainWindow(QWidget *parent)
    : QMainWindow(parent)
    , d(new ClientMainWindowPrivate(this))
{
    setObjectName(QStringLiteral("ClientMainWindow"));
    instance = this;
}

ClientMainWindow::~ClientMainWindow() = default;

ClientMainWindow *ClientMainWindow::getInstance()
{
    return instance.data();
}
