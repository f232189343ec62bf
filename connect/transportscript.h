#ifndef TRANSPORTSCRIPT_H
#define TRANSPORTSCRIPT_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// The broker's transport script as the script road reads it: Base64 text of bzip2 data, of which
// two lines matter, the one that names the viewer program and the block between triple single
// quotes that is the viewer's connection file. Everything here comes from the broker and is
// untrusted: reading never fails, it only finds less.
struct TransportScript
{
    // Base64, then bzip2; text that is neither, or that unpacks to more than a script needs
    // (Compressor::MaxDecompressedSize), reads as an empty script.
    static TransportScript parse(const QString &transportData);
    // The two lines of an already unpacked script, read up to its first zero byte.
    static TransportScript fromScript(const QByteArray &script);

    // The viewers the client knows for the transports it carries, which a script may name
    // without the user's word: FreeRDP's client, which takes a ".vv" file's path for a host name
    // and never reads it; remote-viewer, whose file keys name no program or module; and the own
    // viewer, which hands such a file's connection values to remote-viewer. Spelled exactly.
    static const QStringList &knownViewers();
    // A program the broker may name: a plain file name to look up, never a path, an option or
    // anything a shell or a lookup would read as more than one name.
    static bool isBareProgramName(const QString &name);
    // A program that would read the connection file as a program, or hand it to one: a shell,
    // an interpreter, an editor with macros, a launcher. Judged on a file name, both the one the
    // script gives and that of the file it resolves to.
    static bool runsItsFile(const QString &fileName);
    // For a program that is a script ("#!" on its first line) whose interpreter would be given
    // the connection file and is one runsItsFile() names, that interpreter ("python3.11" for
    // pydoc3); empty otherwise. A shell is not named here: it runs the script, a wrapper of the
    // user's own, and not the file. Reads at most the first line of a regular file.
    static QString scriptInterpreter(const QString &filePath);

    // The script in the local 8-bit encoding, for the log (unmasked: maskFileForLog() it).
    QString text;
    bool hasViewer = false;
    bool hasViewerIni = false;
    QString viewer;
    QString viewerIni;
    // The connection file byte for byte as the script carries it.
    QByteArray viewerIniData;
};

#endif // TRANSPORTSCRIPT_H
