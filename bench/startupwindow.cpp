// A window that says when it is first painted. The start-up benchmark runs it built twice:
// against the client's libraries, web view included, and against Qt Widgets only.

#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#ifdef STARTUP_WITH_CLIENT
#include "webviewuniinterface.h"
#endif

namespace {

class Window : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        if (painted)
            return;
        painted = true;
        std::printf("PAINTED\n");
        std::fflush(stdout);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

private:
    bool painted = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
#ifdef STARTUP_WITH_CLIENT
    // A web login could be opened, as in the client; this start has none.
    if (argc > 1 && qstrcmp(argv[1], "--web-login") == 0)
        WebViewUniInterface::createWebView(nullptr);
#endif
    Window window;
    window.resize(400, 300);
    window.show();
    return app.exec();
}
