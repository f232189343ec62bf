#ifndef PROXYPROGRAM_H
#define PROXYPROGRAM_H

#include <QObject>
#include <QStringList>

#include <memory>

class ProxyProgramPrivate;

// One run of "vdi-proxy -c FILE PROGRAM [ARGUMENTS...]": reads the ini file and deletes it,
// listens where it says (a host name resolved), or takes the socket that its "listen-fd" line
// names, which must listen there already, starts PROGRAM and carries its connections
// through the broker's WebSocket proxy. It ends with PROGRAM's exit code (128 + the signal's
// number when a signal ended PROGRAM) once PROGRAM has ended and its connections are closed, or
// the tunnel's close time-out after PROGRAM's end, when a connection that PROGRAM left to a program
// of its own is still open then. It raises its soft limit of open files to the hard limit; PROGRAM
// keeps the limit this program was given. The signals from outside that would end this program
// (SignalPassing) are passed to PROGRAM, whose end ends the run; after PROGRAM's end they end it
// without waiting for the connections. PROGRAM gets SIGTERM from the kernel when this program ends
// any other way (ProgramProcess). Bad input ends the run
// with one line on standard error, a log line and a non-zero code, without PROGRAM. PROGRAM's
// arguments pass unchanged, so the own viewer's URL stays in the parameter file that they name; a
// parameter file that PROGRAM did not read by the end of the run is removed. One object per
// process: it takes those signals for as long as it lives.
class ProxyProgram : public QObject
{
    Q_OBJECT

public:
    explicit ProxyProgram(QObject *parent = nullptr);
    ~ProxyProgram() override;

    // `file`: the ini file; `command`: PROGRAM and its arguments. finished() follows.
    void start(const QString &file, const QStringList &command);

signals:
    void finished(int exitCode);

private:
    const std::unique_ptr<ProxyProgramPrivate> d;
};

#endif // PROXYPROGRAM_H
