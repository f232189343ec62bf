#include "transportscript.h"

#include "compressor.h"
#include "logs_cli.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Programs a transport script may not name, even when the user's setting lists them: the script
// road starts only the viewers it knows and those the user lists, and these stay out of the
// latter whatever a site's list says. The client writes the broker's text to a file and
// starts the named program on it; each of these reads that file as a program (shells,
// interpreters, awk, sed, editors with macros or modelines, build tools that run what a project
// file says, the crontab) or hands it to another program (openers, terminals, browsers,
// privilege and process wrappers). A broker, or any web page with a workplace link naming a
// broker, would then run code as the user. A version or build suffix does not change what a
// program is: "python3.11", "lua5.4", "node18", "perl5.36-x86_64-linux-gnu", "guile-3.0",
// "vim.basic", "emacs-nox" are judged as their family.
// "snap" is left out on purpose: snap-packaged viewers are links to it named after the viewer.
// The names are separated by spaces, in groups.
// Shells stand apart: a wrapper script of the user's own that a shell runs is allowed, since the
// shell runs the wrapper and not the connection file.
const char Shells[] = "sh bash rbash dash zsh ksh mksh lksh pdksh oksh loksh csh bsd-csh tcsh "
                      "fish ash yash posh rc es sash hush elvish nu xonsh osh ysh";
const char FileRunners[] =
    // multi-call programs that hold a shell, and the program that runs its arguments
    "busybox toybox env "
    // script interpreters, and tools that load their argument as a module or a script
    "python pypy ipython jython micropython pydoc pdb perl cperl raku rakudo perl6 ruby jruby "
    "irb erb node nodejs deno bun tsx gjs cjs qjs rhino d8 jsc jrunscript jjs php php-cgi hhvm "
    "lua luajit texlua texluajit luatex lualatex luahbtex tclsh wish jimsh expect expectk pwsh "
    "powershell r rscript julia octave guile racket sbcl clisp ecl csi gosh chibi-scheme "
    "scheme mit-scheme chezscheme petite swipl gprolog ocaml runghc runhaskell elixir "
    "escript iex crystal java jshell groovy kotlin scala clojure dotnet mono wine gforth "
    "pike swift dart gnuplot maxima gp sage tcc ld xdotool crontab gs gsc gsx gsnd "
    "ghostscript qml qmlscene "
    // build tools whose project files run commands; qtchooser answers as qmake through a link
    "qmake qmake-qt qtchooser "
    // awk and its kin, stream editors, macro processors, calculators with a language
    "awk gawk mawk nawk original-awk goawk sed gsed ssed m4 gm4 dc bc "
    // editors that run what a file says (macros, modelines, local variables)
    "ed red ex vi view vim rvim rview gvim gview evim eview vimdiff nvim nvi elvis vile "
    "xvile emacs emacsclient xemacs jove mg zile jed xjed "
    // openers: they start whatever program the file's type or content asks for
    "xdg-open xdg-email gio gvfs-open gnome-open mate-open exo-open kde-open kioclient "
    "kfmclient kstart gtk-launch mimeopen mimeo handlr open openvt run-mailcap see edit "
    "compose print dex wslview "
    // browsers, which run the scripts of a page they are given
    "x-www-browser www-browser gnome-www-browser firefox chromium google-chrome epiphany "
    "konqueror falkon qutebrowser opera brave vivaldi microsoft-edge "
    // terminals and terminal multiplexers, which run their argument
    "x-terminal-emulator xterm uxterm lxterm koi8rxterm rxvt urxvt rxvt-unicode "
    "gnome-terminal konsole xfce4-terminal lxterminal mate-terminal qterminal terminator "
    "tilix kitty alacritty foot wezterm terminology sakura st stterm eterm aterm screen "
    "tmux dtach abduco script "
    // wrappers that run their argument as a command, with other rights or in another setting
    "sudo sudoedit su doas pkexec run0 gksu gksudo kdesu kdesudo setsid nohup xargs nice "
    "ionice timeout stdbuf chrt taskset flatpak-spawn systemd-run systemd-cat "
    "dbus-launch dbus-run-session xvfb-run xinit firejail bwrap unshare nsenter chroot "
    "runuser sg newgrp setpriv capsh prlimit time strace ltrace valgrind watch at batch";
// Families known by how their names begin, whatever follows: "ts-node-esm", "jupyter-run",
// "ansible-playbook".
const char FileRunnerPrefixes[] = "sensible- ld-linux ld-musl ts-node jupyter ansible";

// How much of a program the kernel reads for its "#!" line; the rest of a longer line is cut.
constexpr ssize_t InterpreterLineBytes = 256;

QString alternatives(const char *list)
{
    QStringList escaped;
    for (const QString &name :
         QString::fromLatin1(list).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        escaped.append(QRegularExpression::escape(name));
    return escaped.join(QLatin1Char('|'));
}

// A name of one of `names`, then an optional version ("3.11", "-3.0", "5.36-x86_64-linux-gnu")
// and an optional build ("-dbg", "-nox", "-esr", ...); or one of `prefixes` with anything after.
QRegularExpression familyPattern(const QString &names, const QString &prefixes)
{
    const QString version = QStringLiteral("(?:[-_]?[0-9][0-9a-z._+-]*)?");
    const QString build = QStringLiteral(
        "(?:-(?:dbg|debug|nox|gtk[0-9]*|lucid|athena|motif|x11|static|cli|bin|real|esr|stable|"
        "beta|dev|nightly|browser))?");
    QString pattern = QStringLiteral("(?:%1)%2%3").arg(names, version, build);
    if (!prefixes.isEmpty())
        pattern += QStringLiteral("|(?:%1).*").arg(prefixes);
    return QRegularExpression(QStringLiteral("^(?:%1)$").arg(pattern),
                              QRegularExpression::CaseInsensitiveOption
                                  | QRegularExpression::DotMatchesEverythingOption);
}

bool isFamilyName(const QRegularExpression &pattern, const QString &fileName)
{
    if (pattern.match(fileName).hasMatch())
        return true;
    // "vim.basic", "vim.tiny", "ld.so": a dotted build name
    const int dot = fileName.indexOf(QLatin1Char('.'));
    return dot > 0 && pattern.match(fileName.left(dot)).hasMatch();
}

bool isShell(const QString &fileName)
{
    static const QRegularExpression pattern = familyPattern(alternatives(Shells), QString());
    return isFamilyName(pattern, fileName);
}

// A program that would run the file it is given, other than a shell.
bool runsItsFileUnlessShell(const QString &fileName)
{
    return TransportScript::runsItsFile(fileName) && !isShell(fileName);
}

// The first line of a regular file, as much of it as the kernel would read for "#!". Opened
// without waiting, so that a pipe or a device in the file's place holds nothing up.
QByteArray interpreterLine(const QString &filePath)
{
    const int fd = ::open(QFile::encodeName(filePath).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray head;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        head.resize(InterpreterLineBytes);
        ssize_t got;
        do {
            got = ::read(fd, head.data(), InterpreterLineBytes);
        } while (got < 0 && errno == EINTR);
        head.resize(got > 0 ? int(got) : 0);
    }
    ::close(fd);
    const int end = head.indexOf('\n');
    return end >= 0 ? head.left(end) : head;
}

// The program "env" starts from the words after it on a "#!" line: the first that is neither
// an option, an option's value nor a variable assignment. "-S" splits its text into such words.
QString programOfEnv(const QList<QByteArray> &words)
{
    static const QList<QByteArray> withValue = {"-u",
                                                "-C",
                                                "-P",
                                                "-a",
                                                "--unset",
                                                "--chdir",
                                                "--argv0",
                                                "--default-signal",
                                                "--block-signal"};
    for (int i = 0; i < words.size(); ++i) {
        const QByteArray &word = words.at(i);
        if (word.startsWith("-S") && word.size() > 2)
            return QFile::decodeName(word.mid(2));
        if (word.startsWith("--split-string="))
            return QFile::decodeName(word.mid(int(qstrlen("--split-string="))));
        if (word.startsWith('-')) {
            if (withValue.contains(word))
                ++i;
            continue;
        }
        if (word.contains('='))
            continue;
        return QFile::decodeName(word);
    }
    return QString();
}

} // namespace

TransportScript TransportScript::parse(const QString &transportData)
{
    const QByteArray packed = QByteArray::fromBase64(transportData.toLocal8Bit());
    // a null result is data that is not bzip2, or too much of it, and reads as an empty script
    int code = 0;
    const QByteArray script = Compressor::bz2Decompress(packed, &code);
    if (code == Compressor::TooLarge && packed.size() > Compressor::MaxPackedSize)
        LOG_ERROR("The transport script is larger than %d bytes packed\n",
                  Compressor::MaxPackedSize);
    else if (code == Compressor::TooLarge)
        LOG_ERROR("The transport script unpacks to more than %d bytes\n",
                  Compressor::MaxDecompressedSize);
    else if (script.isNull())
        LOG_ERROR("The transport script does not unpack: bzip2 code %d\n", code);
    return fromScript(script);
}

TransportScript TransportScript::fromScript(const QByteArray &script)
{
    TransportScript result;
    const int nul = script.indexOf('\0');
    const QByteArray bytes = nul >= 0 ? script.left(nul) : script;
    result.text = QString::fromLocal8Bit(bytes);

    // Both parts are found by a plain scan, not by patterns: a pattern that backtracked over a
    // broker's line of quotes without an end held the window's thread for minutes. The scan
    // finds what "^executable = tools\.findApp\('(.+)'.*\)$" on one line and
    // "^theFile = '''(.+)'''$" across lines would.
    static const QByteArray viewerStart("executable = tools.findApp('");
    int lineStart = 0;
    while (lineStart <= bytes.size()) {
        int lineEnd = bytes.indexOf('\n', lineStart);
        if (lineEnd < 0)
            lineEnd = bytes.size();
        const int nameStart = lineStart + viewerStart.size();
        if (lineEnd > nameStart && bytes.at(lineEnd - 1) == ')'
            && bytes.mid(lineStart, viewerStart.size()) == viewerStart) {
            // the name runs up to the line's last quote and holds at least one byte
            const int quote = bytes.lastIndexOf('\'', lineEnd - 1);
            if (quote > nameStart) {
                result.hasViewer = true;
                result.viewer = QString::fromLocal8Bit(bytes.mid(nameStart, quote - nameStart));
                break;
            }
        }
        lineStart = lineEnd + 1;
    }

    static const QByteArray iniStart("theFile = '''");
    static const QByteArray iniEnd("'''");
    int blockStart = -1;
    for (int at = bytes.indexOf(iniStart); at >= 0; at = bytes.indexOf(iniStart, at + 1)) {
        if (at == 0 || bytes.at(at - 1) == '\n') {
            blockStart = at + iniStart.size();
            break;
        }
    }
    if (blockStart >= 0) {
        // the block ends at the last closing quotes that stand at a line's end
        for (int close = bytes.lastIndexOf(iniEnd); close > blockStart;
             close = bytes.lastIndexOf(iniEnd, close - 1)) {
            const int after = close + iniEnd.size();
            if (after == bytes.size() || bytes.at(after) == '\n') {
                result.hasViewerIni = true;
                result.viewerIniData = bytes.mid(blockStart, close - blockStart);
                result.viewerIni = QString::fromLocal8Bit(result.viewerIniData);
                break;
            }
        }
    }
    return result;
}

const QStringList &TransportScript::knownViewers()
{
    static const QStringList names{QStringLiteral("xfreerdp"), QStringLiteral("remote-viewer"),
                                   QStringLiteral("Selvarine Viewer")};
    return names;
}

bool TransportScript::isBareProgramName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : name) {
        // isPrint() is false for control, format, private-use and unassigned characters
        if (c.isSpace() || !c.isPrint() || c == QLatin1Char('/') || c == QLatin1Char('\\')
            || c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`'))
            return false;
    }
    return true;
}

bool TransportScript::runsItsFile(const QString &fileName)
{
    static const QRegularExpression pattern =
        familyPattern(alternatives(Shells) + QLatin1Char('|') + alternatives(FileRunners),
                      alternatives(FileRunnerPrefixes));
    return isFamilyName(pattern, fileName);
}

QString TransportScript::scriptInterpreter(const QString &filePath)
{
    const QByteArray line = interpreterLine(filePath);
    if (!line.startsWith("#!"))
        return QString();
    // the kernel splits the line at spaces and tabs; a carriage return ends a name as well
    QList<QByteArray> named;
    for (const QByteArray &word : line.mid(2).replace('\t', ' ').replace('\r', ' ').split(' ')) {
        if (!word.isEmpty())
            named.append(word);
    }
    if (named.isEmpty())
        return QString();
    const QString interpreter = QFile::decodeName(named.takeFirst());
    const QString name = QFileInfo(interpreter).fileName();
    if (name == QLatin1String("env")) {
        const QString program = QFileInfo(programOfEnv(named)).fileName();
        return runsItsFileUnlessShell(program) ? program : QString();
    }
    if (isShell(name))
        return QString();
    if (runsItsFileUnlessShell(name))
        return name;
    // a link under another name to an interpreter, as "#!/opt/tool/bin/runtime"
    const QString real = QFileInfo(QFileInfo(interpreter).canonicalFilePath()).fileName();
    return runsItsFileUnlessShell(real) ? real : QString();
}
