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
        std::printf("%s", qUtf8Printable(ViewerProgram::versionOutput()));
        return 0;
    }

    int mask = ProcessLog::defaultLogLevel;
    if (arguments.debug)
        mask |= ProcessLog::debugLogLevel;
    ProcessLog::startLogger(ProcessLog::getLogFilePath(QStringLiteral("Selvarine Viewer")), mask,
                            false);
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
