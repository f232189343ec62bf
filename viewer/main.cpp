// "Selvarine Viewer": the own viewer program that the client starts with a connection URL (RDP)
// or a connection file (SPICE, VOKA), shown through xfreerdp and remote-viewer.

#include "logs_cli.h"
#include "processlog.h"
#include "viewerarguments.h"
#include "viewerprogram.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationVersion(ViewerProgram::versionText());
    // the client's organisation: the log lies beside the client's own
    QCoreApplication::setOrganizationName(QStringLiteral("VELQA"));
    QCoreApplication::setApplicationName(QStringLiteral("Selvarine Viewer"));
    QCoreApplication app(argc, argv);
    // a viewer that ends before it read its password must not take this program with it
    std::signal(SIGPIPE, SIG_IGN);

    const ViewerArguments arguments = ViewerArguments::parse(app.arguments().mid(1));
    if (arguments.mode == ViewerArguments::Mode::Version) {
        std::printf("%s\n", qUtf8Printable(ViewerProgram::versionText()));
        return 0;
    }

    int mask = ProcessLog::defaultLogLevel;
    if (arguments.debug)
        mask |= ProcessLog::debugLogLevel;
    ProcessLog::setLogLevel(mask);
    const QString logPath = ProcessLog::getLogFilePath(QStringLiteral("Selvarine Viewer"));
    QDir().mkpath(QFileInfo(logPath).absolutePath());
    const QByteArray logPathBytes = QFile::encodeName(logPath);
    log_params params;
    get_default_log_params(&params);
    params.path = logPathBytes.constData();
    params.mask = mask;
    params.max_size = 10485760;
    params.close_delay_us = 10000;
    params.backups = 3;
    params.leading_newline = 0;
    params.tz_once = 0;
    params.cli_mode = 1;
    params.echo_stdout = 0;
    if (init_logger(&params) != 0)
        std::fprintf(stderr, "Failed to init logger: %s\n", logPathBytes.constData());
    LOG_INFO("Starting: %s, version: %s\n", "Selvarine Viewer",
             qUtf8Printable(ViewerProgram::versionText()));
    if (!arguments.language.isEmpty())
        LOG_INFO("Language: %s\n", qUtf8Printable(arguments.language));
    if (arguments.debug)
        LOG_DEBUG("Debug mode enabled\n");

    ViewerProgram program;
    QObject::connect(&program, &ViewerProgram::finished, &app, &QCoreApplication::exit);
    program.start(arguments);
    const int code = app.exec();
    LOG_INFO("Exit with code %d\n", code);
    deinit_logger();
    return code;
}
