// "vdi-proxy": the local WebSocket proxy that the client starts in front of a viewer,
// "vdi-proxy [--debug] -c FILE PROGRAM [ARGUMENTS...]".

#include "logs_cli.h"
#include "processlog.h"
#include "proxyprogram.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace {

const char *const Usage = "usage: vdi-proxy [--debug] -c FILE PROGRAM [ARGUMENTS...]";

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(SLVN_CLIENT_VERSION));
    // the client's organisation: the log lies beside the client's own
    QCoreApplication::setOrganizationName(QStringLiteral("VELQA"));
    QCoreApplication::setApplicationName(QStringLiteral("Selvarine Proxy"));
    QCoreApplication app(argc, argv);
    // a connection that ends while bytes are on their way must not take this program with it
    std::signal(SIGPIPE, SIG_IGN);

    QStringList arguments = app.arguments().mid(1);
    if (arguments == QStringList{QStringLiteral("--version")}) {
        std::printf("%s\n", SLVN_CLIENT_VERSION);
        return 0;
    }
    bool debug = false;
    if (arguments.value(0) == QLatin1String("--debug")) {
        debug = true;
        arguments.removeFirst();
    }

    int mask = ProcessLog::defaultLogLevel;
    if (debug)
        mask |= ProcessLog::debugLogLevel;
    ProcessLog::startLogger(ProcessLog::getLogFilePath(QStringLiteral("Selvarine Proxy")), mask,
                            false);
    LOG_INFO("Starting: %s, version: %s\n", "vdi-proxy", SLVN_CLIENT_VERSION);

    if (arguments.size() < 3 || arguments.first() != QLatin1String("-c")) {
        LOG_ERROR("Bad arguments: %s\n", Usage);
        std::fprintf(stderr, "vdi-proxy: %s\n", Usage);
        deinit_logger();
        return 2;
    }

    ProxyProgram program;
    QObject::connect(&program, &ProxyProgram::finished, &app, &QCoreApplication::exit);
    program.start(arguments.at(1), arguments.mid(2));
    const int code = app.exec();
    LOG_INFO("Exit with code %d\n", code);
    deinit_logger();
    return code;
}
