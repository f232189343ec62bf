// A program that uses nothing of the web view but createWebView. The web view tests run it to
// see what a program of the client links and loads: it prints the class of the view it got,
// the logger echoes its lines to the standard output.

#include "logs_cli.h"
#include "webviewunicontroller.h"
#include "webviewuniinterface.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    log_params params;
    get_default_log_params(&params);
    params.cli_mode = 1;
    params.echo_stdout = 1;
    params.mask = LOG_DEFAULT_MASK | LOG_LEVEL_DEBUG;
    init_logger(&params);

    WebViewUniController *controller = WebViewUniInterface::createWebView(nullptr);
    std::printf("VIEW %s\n", controller->getView()->metaObject()->className());
    std::fflush(stdout);
    delete controller->getView();
    deinit_logger();
    return 0;
}
