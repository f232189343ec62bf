// test-broker: the loopback test broker as a program of its own, for the tests that run the
// installed client as a separate process and for the demo. It serves the same fixtures as the
// in-process tests (TestBroker, BrokerProfile, DemoProfile), so the two cannot drift apart.

#include "brokerprofile.h"
#include "demoprofile.h"
#include "testbroker.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The self-pipe that carries a signal into the event loop: onSignal() writes to end 1 and the
// notifier in main() watches end 0. It is global because a signal handler receives nothing but the
// signal number. Both ends stay -1 until main() makes the pipe, which happens before the handler
// is installed.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write() are allowed. Calling
// QCoreApplication::quit() or anything that allocates from here could deadlock, so the handler
// passes on one byte and the loop does the rest.
void onSignal(int)
{
    const char byte = 1;
    // nothing to do when the pipe is full: one byte already wakes the loop
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// The record holds every request as it came, login passwords and tokens included: it is made the
// user's alone before the first line, whatever the process mask or an older file's mode. Empty
// when it is open; else why not.
QString openPrivately(QFile &file)
{
    const QByteArray path = QFile::encodeName(file.fileName());
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so the
    // record never truncates or fills a file somewhere else. O_CLOEXEC keeps the descriptor out of
    // programs started by this one.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    // The mode given to open() counts only for a file it creates, and the process mask narrows it
    // further. An existing file of mode 0644 would keep that mode, so it is set to 0600 on the
    // open descriptor.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        // Taken before close(), which may overwrite errno.
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return why;
    }
    // From here the QFile owns the descriptor and closes it; only when this open fails is it still
    // ours to close.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    return QString();
}

// Reports on standard error, so that standard output carries the READY line alone. The 2 it
// returns is the exit status main() passes on for bad options and failed starts.
int fail(const QString &message)
{
    std::fprintf(stderr, "test-broker: %s\n", qPrintable(message));
    return 2;
}

// `startedMs`: the monotonic clock when the broker started, which its arrival times count from.
QByteArray recordLine(const TestRequest &request, qint64 startedMs)
{
    // An array of [name, value] pairs rather than an object: it keeps the order of the headers and
    // a name that occurs twice, both of which an object would lose.
    QJsonArray headers;
    for (const auto &header : request.headers)
        headers.append(
            QJsonArray{QString::fromLatin1(header.first), QString::fromLatin1(header.second)});
    // Latin-1 maps each byte to one character, so these fields take any byte without a decoding
    // error. The times are doubles because JSON numbers are; milliseconds since the epoch are far
    // below 2^53 and stay exact. With startedMs 5000 and elapsedMs 250, monotonicMs is 5250.
    const QJsonObject line{
        {"wallMs", double(request.arrival.toMSecsSinceEpoch())},
        {"monotonicMs", double(startedMs + request.elapsedMs)},
        {"method", QString::fromLatin1(request.method)},
        {"target", QString::fromLatin1(request.target)},
        {"path", QString::fromLatin1(request.path)},
        {"query", QString::fromLatin1(request.query)},
        {"headers", headers},
        {"body", QString::fromUtf8(request.body)},
    };
    // Compact JSON has no line breaks of its own and escapes those inside strings, so the one '\n'
    // added here ends exactly one request.
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("test-broker"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A loopback test broker. Prints \"READY <url>\" once it listens on "
                       "127.0.0.1; ends on SIGTERM or SIGINT."));
    parser.addHelpOption();
    const QCommandLineOption profileOption(QStringLiteral("profile"),
                                           QStringLiteral("\"5.0\", \"6.1\", \"7.0\" or \"demo\"."),
                                           QStringLiteral("profile"), QStringLiteral("7.0"));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("The port (0: any free one)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption basePathOption(QStringLiteral("base-path"),
                                            QStringLiteral("Every route below this prefix."),
                                            QStringLiteral("path"));
    const QCommandLineOption tlsOption(QStringLiteral("tls"),
                                       QStringLiteral("HTTPS with a self-signed certificate."));
    const QCommandLineOption scriptOption(
        QStringLiteral("script"), QStringLiteral("JSON routes that override the profile's."),
        QStringLiteral("file"));
    const QCommandLineOption recordOption(QStringLiteral("record"),
                                          QStringLiteral("One JSON line per request."),
                                          QStringLiteral("file"));
    const QCommandLineOption rdpPortOption(
        QStringLiteral("rdp-port"), QStringLiteral("demo: the port of the demo's RDP server."),
        QStringLiteral("port"));
    const QCommandLineOption spicePortOption(
        QStringLiteral("spice-port"), QStringLiteral("demo: the port of the demo's SPICE server."),
        QStringLiteral("port"));
    const QCommandLineOption rdpProxyPortOption(
        QStringLiteral("rdp-proxy-port"),
        QStringLiteral("demo: the port of the demo's WebSocket proxy (wss://) in front of its RDP "
                       "server."),
        QStringLiteral("port"));
    // a file, so that the password stands on no command line
    const QCommandLineOption spicePasswordOption(
        QStringLiteral("spice-password-file"),
        QStringLiteral("demo: the file whose whole text is the SPICE desktop's password."),
        QStringLiteral("file"));
    parser.addOptions({profileOption, portOption, basePathOption, tlsOption, scriptOption,
                       recordOption, rdpPortOption, spicePortOption, rdpProxyPortOption,
                       spicePasswordOption});
    // Handles --help and unknown options itself by printing a text and ending the program, so the
    // code below sees only options it knows.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    const QString profileName = parser.value(profileOption);
    const bool demo = profileName == QLatin1String("demo");
    if (!demo && !QStringList{"5.0", "6.1", "7.0"}.contains(profileName))
        return fail(
            QStringLiteral("unknown profile \"%1\" (5.0, 6.1, 7.0 or demo)").arg(profileName));
    bool valid = false;
    // toUInt() refuses signs, letters and an empty text through `valid`; the upper limit is
    // checked apart because 70000 is a valid uint that the cast to quint16 would turn into 4464.
    const uint port = parser.value(portOption).toUInt(&valid);
    if (!valid || port > 65535)
        return fail(QStringLiteral("bad port \"%1\"").arg(parser.value(portOption)));
    DemoDesktops desktops;
    // Each option is paired with the field it fills. An option that was not given leaves the
    // default of DemoDesktops alone. Unlike --port, 0 is refused here: these ports belong to
    // servers that already have one.
    for (const auto &option : {std::make_pair(&rdpPortOption, &desktops.rdpPort),
                               std::make_pair(&spicePortOption, &desktops.spicePort),
                               std::make_pair(&rdpProxyPortOption, &desktops.rdpProxyPort)}) {
        if (!parser.isSet(*option.first))
            continue;
        const uint value = parser.value(*option.first).toUInt(&valid);
        if (!valid || value == 0 || value > 65535)
            return fail(QStringLiteral("bad port \"%1\"").arg(parser.value(*option.first)));
        *option.second = int(value);
    }
    if (parser.isSet(spicePasswordOption)) {
        QFile file(parser.value(spicePasswordOption));
        if (!file.open(QIODevice::ReadOnly))
            return fail(
                QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        // Nothing is trimmed: a file holding "abc" and a line break yields a password of four
        // characters, so the file must be written without a final newline unless that is meant.
        desktops.spicePassword = QString::fromUtf8(file.readAll());
        if (desktops.spicePassword.isEmpty())
            return fail(QStringLiteral("no password in %1").arg(file.fileName()));
    }
    // Brings the prefix to the form "/a/b", or to nothing: "demo//" becomes "/demo", "/demo/"
    // becomes "/demo", and "/" becomes empty, which means no prefix. The trailing slashes go
    // first, so that a lone "/" is not given a new one.
    QString basePath = parser.value(basePathOption);
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    if (!basePath.isEmpty() && !basePath.startsWith(QLatin1Char('/')))
        basePath.prepend(QLatin1Char('/'));

    // Declared before the broker and so destroyed after it, since the slot connected below writes
    // to it by reference. Opening it before the broker starts makes an unwritable path fail before
    // anything listens.
    QFile record;
    if (parser.isSet(recordOption)) {
        record.setFileName(parser.value(recordOption));
        const QString why = openPrivately(record);
        if (!why.isEmpty())
            return fail(QStringLiteral("cannot write %1: %2").arg(parser.value(recordOption), why));
    }

    TestBroker broker(parser.isSet(tlsOption) ? TestBroker::Https : TestBroker::Http);
    QElapsedTimer monotonic;
    // Started just before the broker, so that its fixed reference point can serve as the start
    // time to which recordLine() adds each request's elapsed time.
    monotonic.start();
    if (!broker.start(quint16(port)))
        return fail(QStringLiteral("cannot listen on 127.0.0.1:%1: %2")
                        .arg(port)
                        .arg(broker.errorString()));
    // the discovery names the modules' addresses with the port, so the routes follow the start
    BrokerProfile profile(&broker, demo ? DemoProfile::Version : profileName, basePath);
    if (demo)
        DemoProfile::install(&profile, desktops);
    else
        profile.install();
    // Loaded after the profile's own routes are installed, because the script is meant to override
    // them.
    if (parser.isSet(scriptOption)) {
        QFile script(parser.value(scriptOption));
        if (!script.open(QIODevice::ReadOnly))
            return fail(
                QStringLiteral("cannot read %1: %2").arg(script.fileName(), script.errorString()));
        if (!broker.loadRoutesJson(script.readAll()))
            return fail(
                QStringLiteral("%1 holds no routes a broker can play").arg(script.fileName()));
    }
    QObject::connect(&broker, &TestBroker::requestReceived, &app, [&](const TestRequest &request) {
        if (!record.isOpen())
            return;
        // msecsSinceReference() gives the moment of start(), not the time passed since, so it is
        // the same for each request.
        record.write(recordLine(request, monotonic.msecsSinceReference()));
        // Flushed per request, so that a test can read the line while this program still runs.
        record.flush();
    });

    // The pipe and the notifier must exist before the handlers are installed, or an early signal
    // would write to descriptor -1 and be lost. A signal that arrives between sigaction() and
    // exec() leaves its byte in the pipe, and the loop finds it as soon as it runs.
    if (::pipe(signalPipe) != 0)
        return fail(QStringLiteral("no pipe for the signals"));
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    // Comes last on purpose: whoever waits for this line may connect or send a signal at once, and
    // by now the routes, the record and the handlers are in place.
    std::printf("READY %s\n", qPrintable(profile.baseUrl().toString()));
    // Standard output to a pipe is fully buffered; without the flush the parent process would wait
    // for a line that is still in this process.
    std::fflush(stdout);

    app.exec();
    // Reached once a signal has ended the loop. The broker stops before its record is closed, and
    // the 0 tells the parent process that the end was a clean one.
    broker.stop();
    record.close();
    return 0;
}
