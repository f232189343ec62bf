#ifndef STARTUPBENCH_H
#define STARTUPBENCH_H

// What the start-up benchmarks share: a private X server and the median of their rounds.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>

#include <algorithm>
#include <vector>

// A helper program of the benchmark (an X server, a session bus) that prints where to reach it
// on its first line once it is ready, and is stopped with the object.
class HelperProcess
{
public:
    // The first line, or an empty text when none came in time.
    QByteArray start(const QString &program, const QStringList &arguments)
    {
        process.start(program, arguments);
        if (!process.waitForStarted(10000))
            return QByteArray();
        QByteArray output;
        QElapsedTimer timer;
        timer.start();
        while (!output.contains('\n') && timer.elapsed() < 15000) {
            process.waitForReadyRead(500);
            output += process.readAllStandardOutput();
        }
        return output.contains('\n') ? output.left(output.indexOf('\n')).trimmed() : QByteArray();
    }
    ~HelperProcess()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }

private:
    QProcess process;
};

// A private X server on a display it picks itself; -displayfd names the display once it
// listens.
class PrivateXServer
{
public:
    bool start()
    {
        const QByteArray number = server.start(
            QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
             QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
             QStringLiteral("tcp")});
        display = QStringLiteral(":") + QString::fromLatin1(number);
        return !number.isEmpty();
    }

    QString display;

private:
    HelperProcess server;
};

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

#endif // STARTUPBENCH_H
