#include "transportscript.h"

#include "compressor.h"

#include <QRegularExpression>

namespace {

// Programs a transport script may not name. The client writes the broker's text to a file and
// starts the named program on it; each of these reads that file as a program (shells,
// interpreters, awk, sed, editors with macros or modelines, the crontab) or hands it to another
// program (openers, terminals, browsers, privilege and process wrappers). A broker, or any web
// page with a workplace link naming a broker, would then run code as the user. A version or
// build suffix does not change what a program is: "python3.11", "lua5.4", "node18",
// "perl5.36-x86_64-linux-gnu", "guile-3.0", "vim.basic", "emacs-nox" are judged as their family.
// "snap" is left out on purpose: snap-packaged viewers are links to it named after the viewer.
// The names are separated by spaces, in groups.
const char FileRunners[] =
    // shells and multi-call programs that hold one
    "sh bash rbash dash zsh ksh mksh lksh pdksh oksh loksh csh bsd-csh tcsh fish ash "
    "yash posh rc es sash hush elvish nu xonsh osh ysh busybox toybox env "
    // script interpreters
    "python pypy ipython jython micropython perl cperl raku rakudo perl6 ruby jruby irb "
    "erb node nodejs deno bun gjs cjs qjs rhino d8 jsc php php-cgi hhvm lua luajit "
    "texlua texluajit luatex lualatex luahbtex tclsh wish jimsh expect expectk pwsh "
    "powershell r rscript julia octave guile racket sbcl clisp ecl csi gosh chibi-scheme "
    "scheme mit-scheme chezscheme petite swipl gprolog ocaml runghc runhaskell elixir "
    "escript iex crystal java jshell groovy kotlin scala clojure dotnet mono wine gforth "
    "pike gnuplot maxima gp sage tcc ld xdotool crontab "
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
// Families known by how their names begin, whatever follows.
const char FileRunnerPrefixes[] = "sensible- ld-linux ld-musl";

const QRegularExpression &fileRunnerPattern()
{
    static const QRegularExpression pattern = [] {
        const auto alternatives = [](const char *list) {
            QStringList escaped;
            for (const QString &name :
                 QString::fromLatin1(list).split(QLatin1Char(' '), Qt::SkipEmptyParts))
                escaped.append(QRegularExpression::escape(name));
            return escaped.join(QLatin1Char('|'));
        };
        // a name, then an optional version ("3.11", "-3.0", "5.36-x86_64-linux-gnu") and an
        // optional build ("-dbg", "-nox", "-esr", ...); or a prefix with anything after it
        const QString version = QStringLiteral("(?:[-_]?[0-9][0-9a-z._+-]*)?");
        const QString build = QStringLiteral(
            "(?:-(?:dbg|debug|nox|gtk[0-9]*|lucid|athena|motif|x11|static|cli|bin|real|esr|stable|"
            "beta|dev|nightly|browser))?");
        return QRegularExpression(
            QStringLiteral("^(?:(?:%1)%2%3|(?:%4).*)$")
                .arg(alternatives(FileRunners), version, build, alternatives(FileRunnerPrefixes)),
            QRegularExpression::CaseInsensitiveOption
                | QRegularExpression::DotMatchesEverythingOption);
    }();
    return pattern;
}

} // namespace

TransportScript TransportScript::parse(const QString &transportData)
{
    const QByteArray packed = QByteArray::fromBase64(transportData.toLocal8Bit());
    // a null result is data that is not bzip2, and reads as an empty script
    return fromScript(Compressor::bz2Decompress(packed));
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

QString TransportScript::maskPasswords(const QString &text)
{
    static const QRegularExpression password(QStringLiteral("password=.+"));
    return QString(text).replace(password, QStringLiteral("password=*****"));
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
    const QRegularExpression &pattern = fileRunnerPattern();
    if (pattern.match(fileName).hasMatch())
        return true;
    // "vim.basic", "vim.tiny", "ld.so": a dotted build name
    const int dot = fileName.indexOf(QLatin1Char('.'));
    return dot > 0 && pattern.match(fileName.left(dot)).hasMatch();
}
