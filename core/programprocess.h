#ifndef PROGRAMPROCESS_H
#define PROGRAMPROCESS_H

#include <QProcess>

#include <memory>

class ProgramProcessPrivate;

// The program that this one starts and ends with (the viewer behind "vdi-proxy", xfreerdp or
// remote-viewer behind the own viewer): the kernel sends it SIGTERM when this program ends in a
// way that passes nothing on (SIGKILL, a fault of its own), so that it never runs on alone. It
// gets the limit of open files that this program was given, also after raiseOpenFileLimit().
class ProgramProcess : public QProcess
{
    Q_OBJECT

public:
    explicit ProgramProcess(QObject *parent = nullptr);
    ~ProgramProcess() override;

    // The code a shell reports for the program's end: its exit code, or 128 + the signal's
    // number when a signal ended it.
    int shellExitCode() const;

    // Raises this process's soft limit of open files to the hard limit, for a program that holds
    // a descriptor or two for each connection it carries. False with `error` when it cannot.
    static bool raiseOpenFileLimit(QString *error);

protected:
    // in the child, between fork and exec
    void setupChildProcess() override;

private:
    const std::unique_ptr<ProgramProcessPrivate> d;
};

#endif // PROGRAMPROCESS_H
