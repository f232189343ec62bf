#ifndef VIEWERARGUMENTS_H
#define VIEWERARGUMENTS_H

#include <QString>
#include <QStringList>

// The command line as the client writes it: one connection URL or the path of a file (a SPICE
// connection file, or the parameter file that holds the connection URL), then the optional
// "--lang=<language>" and "--debug"; or "--version" alone.
struct ViewerArguments
{
    enum class Mode { Invalid, Version, Url, File };

    Mode mode = Mode::Invalid;
    // the URL or the file path; also when an option after it is invalid
    QString target;
    QString language;
    bool debug = false;
    // why the arguments are invalid
    QString error;

    // `arguments` without the program's own name.
    static ViewerArguments parse(const QStringList &arguments);
    // Whether `text` begins as a URL does: a scheme, a colon and two slashes.
    static bool isUrl(const QString &text);
};

#endif // VIEWERARGUMENTS_H
