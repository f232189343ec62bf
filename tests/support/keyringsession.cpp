/*
 * Starts a private dbus-daemon and, on request, a gnome-keyring-daemon on it, and points the
 * environment of this process at them. The order matters: startBus() sets the variables that the
 * keyring daemon, dbus-send and secret-tool inherit. A step of start() that fails goes through
 * fail(), which keeps the message and takes down what already runs. stop() ends both daemons and
 * puts the variables back; it may be called repeatedly.
 */
#include "keyringsession.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Limits each single wait, not the whole start, which goes through several of them.
const int StartTimeoutMs = 10000;

// No service directories: nothing is started on demand, not even a keyring of the system's.
const char *const BusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Asks the process to end, and kills it if it has not done so after five seconds. The pointer is
// empty afterwards, so a second call does nothing and isRunning() sees no bus.
void endProcess(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    process.reset();
}

} // namespace

// A fixed name: the default one follows the application name, which may hold spaces that a
// D-Bus address cannot take unescaped.
KeyringSession::KeyringSession()
    : dir(QDir::tempPath() + QStringLiteral("/slvn-keyring-XXXXXX"))
{
}

// Runs before the members are destroyed, so the daemons end while their folder still exists.
KeyringSession::~KeyringSession()
{
    stop();
}

bool KeyringSession::start(bool withKeyring)
{
    // A running session is ended first. This also restores the variables, so the new session saves
    // the original values and not those of the session before.
    stop();
    error.clear();
    if (!dir.isValid())
        return fail(QStringLiteral("cannot create a temporary folder"));
    if (!startBus())
        return false;
    if (withKeyring && !startKeyring())
        return false;
    return true;
}

// Returns false so that a caller can report and leave in one statement. Messages that quote a
// daemon's output are complete before stop() destroys the process, as arguments are evaluated
// before the call.
bool KeyringSession::fail(const QString &message)
{
    error = QStringLiteral("keyring session: %1").arg(message);
    stop();
    return false;
}

bool KeyringSession::startBus()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty())
        return fail(QStringLiteral("dbus-daemon not found (package dbus)"));

    const QString configPath = dir.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1").arg(configPath));
    // The socket lies in the temporary folder, which gives each session a bus of its own.
    config.write(QString::fromLatin1(BusConfig).arg(dir.filePath(QStringLiteral("bus"))).toUtf8());
    // Closing writes out the buffered text, which the daemon reads as soon as it starts.
    config.close();

    bus.reset(new QProcess());
    bus->setProgram(program);
    // --nofork keeps the daemon a direct child, so that ending this QProcess ends the bus. The
    // address is printed on descriptor 1, standard output.
    bus->setArguments({QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
    // Keeps warnings on standard error out of the line that is read as the address.
    bus->setProcessChannelMode(QProcess::SeparateChannels);
    bus->start();
    if (!bus->waitForStarted(StartTimeoutMs))
        return fail(QStringLiteral("dbus-daemon did not start: %1").arg(bus->errorString()));
    QElapsedTimer timer;
    timer.start();
    // One read may bring only part of a line, so the loop waits for a whole one. It gives up when
    // the daemon ends or stays silent too long.
    while (!bus->canReadLine()) {
        if (timer.elapsed() > StartTimeoutMs || !bus->waitForReadyRead(StartTimeoutMs)) {
            return fail(QStringLiteral("dbus-daemon printed no address: %1")
                            .arg(QString::fromLocal8Bit(bus->readAllStandardError())));
        }
    }
    address = QString::fromUtf8(bus->readLine()).trimmed();

    // From here on the bus is up. The variables change only now, so a failure further above leaves
    // the environment as it was.
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(home);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setEnvironment("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    setEnvironment("HOME", QFile::encodeName(home));
    setEnvironment("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // gnome-keyring keeps its keyring files below this folder; without the change it could open
    // those of the user who runs the tests.
    setEnvironment("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
    return true;
}

bool KeyringSession::startKeyring()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (program.isEmpty())
        return fail(QStringLiteral("gnome-keyring-daemon not found (package gnome-keyring)"));
    if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
        return fail(QStringLiteral("secret-tool not found (package libsecret-tools)"));

    // Taken after startBus() has changed the variables, so the daemon finds the private bus and
    // folders.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No display: the keyring must never wait for a prompt nobody can answer.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));

    keyring.reset(new QProcess());
    keyring->setProcessEnvironment(environment);
    keyring->setProgram(program);
    // --foreground keeps the daemon a child that can be watched and ended, and --unlock makes it
    // read the keyring's password from standard input.
    keyring->setArguments({QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                           QStringLiteral("--components=secrets")});
    keyring->setProcessChannelMode(QProcess::MergedChannels);
    keyring->start();
    if (!keyring->waitForStarted(StartTimeoutMs))
        return fail(
            QStringLiteral("gnome-keyring-daemon did not start: %1").arg(keyring->errorString()));
    // An empty line is the empty password of the new login keyring, which unlocks it.
    keyring->write("\n");
    keyring->closeWriteChannel();

    // The wait also ends when the daemon dies, so that a failure shows at once and not after ten
    // seconds. That is why the state is tested again below: a true result alone does not mean that
    // the name is owned.
    const bool owned = QTest::qWaitFor(
        [this] {
            return keyring->state() != QProcess::Running
                   || nameHasOwner(QStringLiteral("org.freedesktop.secrets"));
        },
        StartTimeoutMs);
    if (!owned || keyring->state() != QProcess::Running) {
        return fail(QStringLiteral("gnome-keyring-daemon did not serve the Secret Service: %1")
                        .arg(QString::fromLocal8Bit(keyring->readAll())));
    }

    // The default collection must take an entry before a test relies on it.
    const QStringList probe = {QStringLiteral("keyring-session-probe"), QStringLiteral("1")};
    // Stores an entry with the secret "probe" and clears it by the same attribute, so the keyring
    // is empty again when a test begins.
    if (!secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=probe")} + probe,
                    nullptr, "probe")
        || !secretTool(QStringList{QStringLiteral("clear")} + probe)) {
        return fail(QStringLiteral("the keyring's default collection takes no entry: %1")
                        .arg(QString::fromLocal8Bit(keyring->readAll())));
    }
    return true;
}

// Asks the bus itself through dbus-send, which takes the address from the environment, and looks
// for the printed reply. A call that fails counts as no owner.
bool KeyringSession::nameHasOwner(const QString &name) const
{
    QProcess send;
    send.start(
        QStringLiteral("dbus-send"),
        {QStringLiteral("--session"), QStringLiteral("--print-reply"),
         QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
         QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:") + name});
    if (!send.waitForFinished(StartTimeoutMs))
        return false;
    return send.readAllStandardOutput().contains("boolean true");
}

void KeyringSession::stop()
{
    // The keyring goes first, as it is a client of the bus.
    endProcess(keyring);
    endProcess(bus);
    address.clear();
    restoreEnvironment();
}

// The bus may drop the name a moment after the process has ended, so this waits until nobody owns
// it. The result of the wait is not reported.
void KeyringSession::stopKeyring()
{
    endProcess(keyring);
    QTest::qWaitFor([this] { return !nameHasOwner(QStringLiteral("org.freedesktop.secrets")); },
                    StartTimeoutMs);
}

// Speaks of the bus alone: it stays true after stopKeyring().
bool KeyringSession::isRunning() const
{
    return bus && bus->state() == QProcess::Running;
}

QString KeyringSession::errorString() const
{
    return error;
}

QString KeyringSession::busAddress() const
{
    return address;
}

// The tool inherits the session's variables from this process. `output` is filled even when the
// tool exits with a failure, but stays untouched when it cannot start or runs too long.
bool KeyringSession::secretTool(const QStringList &arguments, QByteArray *output,
                                const QByteArray &input) const
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), arguments);
    if (!tool.waitForStarted(StartTimeoutMs))
        return false;
    tool.write(input);
    // The end of input tells the tool that the secret is complete.
    tool.closeWriteChannel();
    if (!tool.waitForFinished(StartTimeoutMs)) {
        tool.kill();
        tool.waitForFinished(StartTimeoutMs);
        return false;
    }
    if (output)
        *output = tool.readAllStandardOutput();
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// Keeps a missing password apart from an empty one: a failed lookup gives a null array, a
// successful one without output an empty array that is not null.
QByteArray KeyringSession::lookup(const QString &user) const
{
    QByteArray output;
    if (!secretTool({QStringLiteral("lookup"), QStringLiteral("user"), user}, &output))
        return QByteArray();
    // secret-tool ends nothing with a line feed of its own, but an empty password still exists.
    return output.isNull() ? QByteArray("") : output;
}

// Remembers what a variable held before its first change only. If HOME was /root and is set twice,
// /root stays saved. Variables that did not exist are listed apart, so that they are removed later
// and not left empty.
void KeyringSession::setEnvironment(const char *name, const QByteArray &value)
{
    bool known = false;
    for (const auto &saved : qAsConst(savedEnvironment))
        known = known || saved.first == name;
    if (!known && !unsetEnvironment.contains(name)) {
        if (qEnvironmentVariableIsSet(name))
            savedEnvironment.append({QByteArray(name), qgetenv(name)});
        else
            unsetEnvironment.append(QByteArray(name));
    }
    qputenv(name, value);
}

void KeyringSession::restoreEnvironment()
{
    for (const auto &saved : qAsConst(savedEnvironment))
        qputenv(saved.first.constData(), saved.second);
    for (const QByteArray &name : qAsConst(unsetEnvironment))
        qunsetenv(name.constData());
    // Empty lists make a second stop() change nothing and let the next start() save afresh.
    savedEnvironment.clear();
    unsetEnvironment.clear();
}
