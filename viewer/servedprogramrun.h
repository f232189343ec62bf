#ifndef SERVEDPROGRAMRUN_H
#define SERVEDPROGRAMRUN_H

#include <QObject>
#include <QString>

#include <memory>

class QProcess;
class ServedProgramRunPrivate;
class WsTunnel;

// How a program that starts one other program and carries its connections through a tunnel
// (vdi-proxy, the own viewer) ends its run. The signals from outside that would end this program
// (SignalPassing) are passed to the program started; one that comes before its start ends the run
// with 128 + its number. Once the program has ended, the run waits for its connections, at most
// for the tunnel's WsTunnel::connectionsEndMs(), and ends with the program's code; a signal then
// ends it at once, without waiting. One object per process: it takes those signals for as long
// as it lives.
class ServedProgramRun : public QObject
{
    Q_OBJECT

public:
    explicit ServedProgramRun(QObject *parent = nullptr);
    ~ServedProgramRun() override;

    // Starts catching the signals; false with errorString() when they cannot be watched.
    bool catchSignals();
    QString errorString() const;

    // What the log lines call the program, before its start as after it.
    void setProgramName(const QString &name);
    // The tunnel that carries the program's connections; not owned, and it may go first.
    void setTunnel(WsTunnel *tunnel);
    // The program started, which gets the signals from now on; not owned.
    void passSignalsTo(QProcess *program);
    // The last signal passed on to the program; 0 when none was.
    int lastPassedSignal() const;

    // The program has ended with `exitCode`, as a shell reports it: finished() follows once its
    // connections are closed, their time is up or a signal comes.
    void programEnded(int exitCode);
    // The run has ended some other way: nothing more is reported.
    void stop();

signals:
    // Once: the run is over, and this program ends with `exitCode`.
    void finished(int exitCode);

private:
    const std::unique_ptr<ServedProgramRunPrivate> d;
};

#endif // SERVEDPROGRAMRUN_H
