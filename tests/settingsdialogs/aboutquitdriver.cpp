// Runs the client's own start-up order (ClientStartup::run, as the program does) with the about
// dialog opened as soon as the event loop runs, as the tray menu's "About" opens it. When the
// test writes a line to standard input, the quit flow starts as the tray menu's "Quit" starts
// it, and its question is answered Yes. The exit routine is the program's own. With
// SLVN_TEST_PRESS_TECH_INFO set, the dialog's "Technical Info" is pressed once it is shown.

#include "application.h"
#include "clientstartup.h"
#include "dialog.h"
#include "dialogdriver.h"
#include "taskstartapplication.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

int main(int argc, char **argv)
{
    ClientStartup::Hooks hooks;
    hooks.startupTaskCreated = [](TaskStartApplication *) {
        QTimer::singleShot(0, qApp, [] {
            Application::getInstance()->showDailogAbout();
            if (!qEnvironmentVariableIsSet("SLVN_TEST_PRESS_TECH_INFO"))
                return;
            for (QWidget *window : QApplication::topLevelWidgets())
                if (auto *button = window->findChild<QPushButton *>(QStringLiteral("techInfo")))
                    button->click();
        });
        auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
        QObject::connect(input, &QSocketNotifier::activated, qApp, [input] {
            input->setEnabled(false);
            Application::getInstance()->quitApplication();
        });
        auto *answer = new QTimer(qApp);
        QObject::connect(answer, &QTimer::timeout, [] {
            for (Dialog *box : DialogDriver::findAll("MessageBox"))
                DialogDriver(box).click(QDialogButtonBox::Yes);
        });
        answer->start(20);
    };
    return ClientStartup::run(argc, argv, hooks);
}
