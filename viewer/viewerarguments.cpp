#include "viewerarguments.h"

#include <QRegularExpression>

namespace {

ViewerArguments invalid(const QString &error)
{
    ViewerArguments result;
    result.error = error;
    return result;
}

} // namespace

// A path may hold a colon too, but never before its first slash with only scheme characters in
// front of it.
bool ViewerArguments::isUrl(const QString &text)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return scheme.match(text).hasMatch();
}

ViewerArguments ViewerArguments::parse(const QStringList &arguments)
{
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("--version")) {
        ViewerArguments result;
        result.mode = Mode::Version;
        return result;
    }
    if (arguments.isEmpty() || arguments.first().isEmpty())
        return invalid(QStringLiteral("no connection URL or connection file was given"));

    if (arguments.first().startsWith(QLatin1String("--")))
        return invalid(QStringLiteral("unknown argument \"%1\"").arg(arguments.first()));

    ViewerArguments result;
    result.target = arguments.first();
    result.mode = isUrl(result.target) ? Mode::Url : Mode::File;
    for (const QString &option : arguments.mid(1)) {
        if (option.startsWith(QLatin1String("--lang="))) {
            result.language = option.mid(7);
        } else if (option == QLatin1String("--debug")) {
            result.debug = true;
        } else {
            // the target stays known, so that a parameter file it names is not left behind
            ViewerArguments bad = invalid(QStringLiteral("unknown argument \"%1\"").arg(option));
            bad.target = result.target;
            return bad;
        }
    }
    return result;
}
