#include "viewerprogram.h"

#include "freerdpcommandline.h"
#include "logs_cli.h"
#include "programprocess.h"
#include "rdpconnectionurl.h"
#include "receivedfile.h"
#include "servedprogramrun.h"
#include "signalpassing.h"
#include "spiceconnectionfile.h"
#include "viewerarguments.h"
#include "wstunnel.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>

#include <cstdio>

namespace {

// how the client names the file that carries the connection URL
const char *const ParameterFileEnding = ".slvn";

void removeReceivedFile(const QString &path)
{
    if (!QFile::remove(path))
        LOG_WARNING("Cannot remove the connection file %s\n", qUtf8Printable(path));
}

} // namespace

class ViewerProgramPrivate
{
public:
    explicit ViewerProgramPrivate(ViewerProgram *q)
        : q(q)
    {
    }

    void startRdp(const QString &text, const QString &language);
    void startFromFile(const ViewerArguments &arguments);
    bool readReceivedFile(const QString &path, QByteArray *content);
    void startSpice(const QString &path, const QByteArray &content, const QString &language);
    bool startTunnel(const WsTunnel::Options &options);
    void launch(const QString &program, const QString &package, const QStringList &arguments,
                const QString &language, const QString &secret);
    void onProgramEnded(int exitCode, QProcess::ExitStatus status);
    void fail(const QString &reason, int exitCode = 1);
    void finish(int exitCode);
    void logOutput();

    ViewerProgram *const q;
    // the viewer program gets the signals from outside that would end this program, and its end
    // waits for its connections
    ServedProgramRun run;
    std::unique_ptr<ProgramProcess> process;
    // carries the viewer's connections through the broker's WebSocket proxy, when there is one
    std::unique_ptr<WsTunnel> tunnel;
    QString programName;
    // the plain file written for remote-viewer, removed after it ran should it still be there
    QString writtenFile;
    bool ended = false;
};

void ViewerProgramPrivate::fail(const QString &reason, int exitCode)
{
    LOG_ERROR("%s\n", qUtf8Printable(reason));
    std::fprintf(stderr, "Selvarine Viewer: %s\n", qUtf8Printable(reason));
    finish(exitCode);
}

void ViewerProgramPrivate::finish(int exitCode)
{
    if (ended)
        return;
    ended = true;
    run.stop();
    // the tunnel serves the viewer program only
    tunnel.reset();
    if (!writtenFile.isEmpty() && QFile::exists(writtenFile))
        QFile::remove(writtenFile);
    // after the caller's own steps, so that start() never reports before it returned
    QTimer::singleShot(0, q, [this, exitCode] { emit q->finished(exitCode); });
}

void ViewerProgramPrivate::startRdp(const QString &text, const QString &language)
{
    RdpConnectionUrl url;
    if (!url.read(text)) {
        fail(url.errorString());
        return;
    }
    LOG_INFO("Received %s connection URL: %s\n", url.wasEnciphered() ? "an enciphered" : "a",
             qUtf8Printable(FreeRdpCommandLine::maskedForLog(url)));

    FreeRdpCommandLine commandLine;
    if (!commandLine.build(url)) {
        fail(commandLine.errorString());
        return;
    }
    const QString proxy = url.value(QStringLiteral("proxyWS"));
    if (!proxy.isEmpty()) {
        WsTunnel::Options options;
        options.proxy = QUrl(proxy, QUrl::StrictMode);
        options.sslVerify = url.value(QStringLiteral("sslVerify")) != QLatin1String("0");
        options.gusid = url.value(QStringLiteral("gusid"));
        options.ursi = url.value(QStringLiteral("ursi"));
        if (!startTunnel(options))
            return;
        commandLine.routeThrough(tunnel->address().toString(), tunnel->port());
    }
    launch(QStringLiteral("xfreerdp"), QStringLiteral("freerdp2-x11"), commandLine.arguments(),
           language, commandLine.secret());
}

bool ViewerProgramPrivate::readReceivedFile(const QString &path, QByteArray *content)
{
    QString error;
    // a connection file is a few kilobytes; anything far larger is not one
    if (!ReceivedFile::read(path, 1024 * 1024, content, &error)) {
        fail(error);
        return false;
    }
    if (content->trimmed().isEmpty()) {
        fail(QStringLiteral("the connection file \"%1\" is empty").arg(path));
        return false;
    }
    return true;
}

// A ".slvn" file of a single line that is a URL is the parameter file: the connection URL that
// the client keeps off the command line, where every user of the machine could read it. Any
// other file is a SPICE connection file, whose values reach remote-viewer alone: a broker's
// transport script may name this program on a ".vv" file of the broker's text, which must never
// become FreeRDP options (a local folder shared with the desktop, a plug-in's subsystem).
void ViewerProgramPrivate::startFromFile(const ViewerArguments &arguments)
{
    QByteArray content;
    if (!readReceivedFile(arguments.target, &content))
        return;
    if (arguments.target.endsWith(QLatin1String(ParameterFileEnding))
        && ReceivedFile::isParameterFile(content)) {
        // ours to delete also when the URL does not read: nothing else removes its secrets
        removeReceivedFile(arguments.target);
        LOG_INFO("Read the connection URL from %s\n", qUtf8Printable(arguments.target));
        startRdp(QString::fromUtf8(content.trimmed()), arguments.language);
        return;
    }
    startSpice(arguments.target, content, arguments.language);
}

void ViewerProgramPrivate::startSpice(const QString &path, const QByteArray &content,
                                      const QString &language)
{
    SpiceConnectionFile file;
    const bool ok = file.read(content);
    // The client leaves the file to us ("delete-this-file=1"); it holds the connection's secrets.
    // A file that is no connection file is not ours to delete.
    if (ok || file.wasEnciphered() || content.trimmed().startsWith("slvn_viewer_data="))
        removeReceivedFile(path);
    if (!ok) {
        fail(file.errorString());
        return;
    }
    LOG_INFO("Received %s connection file %s:\n%s", file.wasEnciphered() ? "an enciphered" : "a",
             qUtf8Printable(path), qUtf8Printable(file.receivedForLog()));

    // A WebSocket proxy is no HTTP proxy, which is all remote-viewer knows; any other proxy is
    // passed on as it is.
    const WsTunnel::Options options = file.tunnelOptions();
    if (WsTunnel::isProxyUrl(options.proxy)) {
        if (!startTunnel(options))
            return;
        file.routeThrough(tunnel->address().toString(), tunnel->port());
    }

    QTemporaryFile written(QDir::tempPath() + QStringLiteral("/Selvarine Viewer-XXXXXX.vv"));
    written.setAutoRemove(false);
    const QByteArray data = file.remoteViewerFile();
    if (!written.open() || written.write(data) != data.size() || !written.flush()) {
        written.remove();
        fail(QStringLiteral("cannot write the file for remote-viewer: %1")
                 .arg(written.errorString()));
        return;
    }
    written.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    writtenFile = written.fileName();
    written.close();
    LOG_INFO("File for remote-viewer %s:\n%s", qUtf8Printable(writtenFile),
             qUtf8Printable(file.remoteViewerFileForLog()));

    launch(QStringLiteral("remote-viewer"), QStringLiteral("virt-viewer"), {writtenFile}, language,
           QString());
}

bool ViewerProgramPrivate::startTunnel(const WsTunnel::Options &options)
{
    tunnel = std::make_unique<WsTunnel>(options);
    if (!tunnel->listen()) {
        fail(QStringLiteral("cannot start the tunnel: %1").arg(tunnel->errorString()));
        return false;
    }
    run.setTunnel(tunnel.get());
    QObject::connect(tunnel.get(), &WsTunnel::connectionFailed, q, [](const QString &reason) {
        std::fprintf(stderr, "Selvarine Viewer: %s\n", qUtf8Printable(reason));
    });
    return true;
}

void ViewerProgramPrivate::launch(const QString &program, const QString &package,
                                  const QStringList &arguments, const QString &language,
                                  const QString &secret)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        fail(QStringLiteral("%1 was not found on PATH; install the Debian package %2")
                 .arg(program, package),
             127);
        return;
    }

    programName = program;
    run.setProgramName(program);
    process = std::make_unique<ProgramProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    if (!language.isEmpty()) {
        // the programs speak through gettext, which takes the language from here
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LANGUAGE"), language);
        process->setProcessEnvironment(environment);
    }
    QObject::connect(process.get(), &QProcess::readyRead, q, [this] { logOutput(); });
    QObject::connect(process.get(), &QProcess::errorOccurred, q, [this](QProcess::ProcessError) {
        if (process->state() == QProcess::NotRunning
            && process->exitStatus() == QProcess::NormalExit
            && process->error() == QProcess::FailedToStart)
            fail(QStringLiteral("%1 cannot be started: %2")
                     .arg(programName, process->errorString()));
    });
    QObject::connect(
        process.get(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished), q,
        [this](int exitCode, QProcess::ExitStatus status) { onProgramEnded(exitCode, status); });
    run.passSignalsTo(process.get());

    // no secret is among the arguments: xfreerdp reads it from its standard input
    LOG_INFO("Starting %s %s\n", qUtf8Printable(path),
             qUtf8Printable(arguments.join(QLatin1Char(' '))));
    process->start(path, arguments);
    if (!process->waitForStarted(-1))
        return;
    LOG_INFO("Started %s, process %lld\n", qUtf8Printable(program), process->processId());
    if (!secret.isEmpty())
        process->write(secret.toUtf8() + '\n');
    process->closeWriteChannel();
}

void ViewerProgramPrivate::onProgramEnded(int exitCode, QProcess::ExitStatus status)
{
    logOutput();
    if (status == QProcess::CrashExit) {
        // QProcess gives the number of the signal that ended the program
        if (exitCode != run.lastPassedSignal()) {
            fail(QStringLiteral("%1 ended abnormally").arg(programName));
            return;
        }
        // the signal this program was sent, passed on: the run ends as the signal would have
        // ended it, as a shell reports it
        LOG_INFO("%s was ended by signal %s\n", qUtf8Printable(programName),
                 qUtf8Printable(SignalPassing::signalText(exitCode)));
    } else {
        LOG_INFO("%s exited with code %d\n", qUtf8Printable(programName), exitCode);
    }
    run.programEnded(process->shellExitCode());
}

void ViewerProgramPrivate::logOutput()
{
    while (process->canReadLine()) {
        const QByteArray line = process->readLine().trimmed();
        if (!line.isEmpty())
            LOG_INFO("%s: %s\n", qUtf8Printable(programName), line.constData());
    }
    if (process->state() == QProcess::NotRunning) {
        const QByteArray rest = process->readAll().trimmed();
        if (!rest.isEmpty())
            LOG_INFO("%s: %s\n", qUtf8Printable(programName), rest.constData());
    }
}

ViewerProgram::ViewerProgram(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<ViewerProgramPrivate>(this))
{
}

ViewerProgram::~ViewerProgram()
{
    if (d->process && d->process->state() != QProcess::NotRunning) {
        d->process->kill();
        d->process->waitForFinished(5000);
    }
}

void ViewerProgram::start(const ViewerArguments &arguments)
{
    // before the viewer program starts, so that no signal meant for it ends this program alone
    d->run.setProgramName(QStringLiteral("the viewer"));
    if (!d->run.catchSignals()) {
        d->fail(d->run.errorString());
        return;
    }
    connect(&d->run, &ServedProgramRun::finished, this,
            [this](int exitCode) { d->finish(exitCode); });
    switch (arguments.mode) {
    case ViewerArguments::Mode::Url:
        d->startRdp(arguments.target, arguments.language);
        break;
    case ViewerArguments::Mode::File:
        d->startFromFile(arguments);
        break;
    case ViewerArguments::Mode::Invalid:
        // a parameter file that will not be read now would keep its URL until someone looks
        if (!arguments.target.isEmpty() && !ViewerArguments::isUrl(arguments.target))
            ReceivedFile::discardParameterFile(arguments.target);
        Q_FALLTHROUGH();
    case ViewerArguments::Mode::Version:
        d->fail(arguments.error.isEmpty() ? QStringLiteral("nothing to connect to")
                                          : arguments.error);
        break;
    }
}

QString ViewerProgram::versionText()
{
    return QStringLiteral(SLVN_CLIENT_VERSION);
}

QString ViewerProgram::versionOutput()
{
    return versionText() + QStringLiteral("\nfeatures: ") + QLatin1String(ParameterFileFeature)
           + QLatin1Char('\n');
}
