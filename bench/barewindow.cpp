// The baseline of the client's start: a bare Qt Widgets program with one window.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Selvarine Client")));
    window.resize(800, 600);
    window.show();
    return app.exec();
}
