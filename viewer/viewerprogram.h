#ifndef VIEWERPROGRAM_H
#define VIEWERPROGRAM_H

#include <QObject>

#include <memory>

struct ViewerArguments;
class ViewerProgramPrivate;

// One run of the own viewer: reads the connection URL or file, starts xfreerdp or remote-viewer
// on it and ends with that program's exit code. Bad input and a missing program end the run
// with one line on standard error, a log line and a non-zero code, without starting anything.
class ViewerProgram : public QObject
{
    Q_OBJECT

public:
    explicit ViewerProgram(QObject *parent = nullptr);
    ~ViewerProgram() override;

    // Starts the viewer for a URL or file; finished() follows, also after a failure.
    void start(const ViewerArguments &arguments);

    static QString versionText();

signals:
    void finished(int exitCode);

private:
    const std::unique_ptr<ViewerProgramPrivate> d;
};

#endif // VIEWERPROGRAM_H
