#ifndef VIEWERPROGRAM_H
#define VIEWERPROGRAM_H

#include <QObject>

#include <memory>

struct ViewerArguments;
class ViewerProgramPrivate;

// One run of the own viewer: reads the connection URL (given, or in the parameter file) or the
// connection file, starts xfreerdp or remote-viewer on it and ends with that program's exit code.
// The signals from outside that would end this program (SignalPassing) are passed to that
// program, and a run whose program such a signal ended ends with 128 + its number; after the
// program's end they end the run without waiting for its tunnel's connections. The program gets
// SIGTERM from the kernel when this program ends any other way (ProgramProcess). Bad input and a
// missing program end the run with one line on standard error, a log line and a non-zero code,
// without starting anything. One object per process: it takes those signals for as long as it
// lives.
class ViewerProgram : public QObject
{
    Q_OBJECT

public:
    explicit ViewerProgram(QObject *parent = nullptr);
    ~ViewerProgram() override;

    // Starts the viewer for a URL or file; finished() follows, also after a failure.
    void start(const ViewerArguments &arguments);

    static QString versionText();
    // What "--version" prints: the version on the first line, which is all that older clients
    // read, then "features:" and the words of what this program takes beyond the old forms.
    static QString versionOutput();
    // The client hands the connection URL over in a file named by the argument, never on the
    // command line, when the program announces this word.
    static constexpr const char ParameterFileFeature[] = "parameter-file";

signals:
    void finished(int exitCode);

private:
    const std::unique_ptr<ViewerProgramPrivate> d;
};

#endif // VIEWERPROGRAM_H
