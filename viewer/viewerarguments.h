#ifndef VIEWERARGUMENTS_H
#define VIEWERARGUMENTS_H

#include <QString>
#include <QStringList>

// The command line as the client writes it: one connection URL or the path of a connection
// file, then the optional "--lang=<language>" and "--debug"; or "--version" alone.
struct ViewerArguments
{
    enum class Mode { Invalid, Version, Url, File };

    Mode mode = Mode::Invalid;
    // the URL or the file path
    QString target;
    QString language;
    bool debug = false;
    // why the arguments are invalid
    QString error;

    // `arguments` without the program's own name.
    static ViewerArguments parse(const QStringList &arguments);
};

#endif // VIEWERARGUMENTS_H
