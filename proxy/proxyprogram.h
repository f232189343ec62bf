#ifndef PROXYPROGRAM_H
#define PROXYPROGRAM_H

#include <QObject>
#include <QStringList>

#include <memory>

class ProxyProgramPrivate;

// One run of "vdi-proxy -c FILE PROGRAM [ARGUMENTS...]": reads the ini file, listens where it
// says, starts PROGRAM and carries its connections through the broker's WebSocket proxy. It ends
// with PROGRAM's exit code once PROGRAM has ended and its connections are closed. Bad input ends
// the run with one line on standard error, a log line and a non-zero code, without PROGRAM.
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
