#ifndef STARTUPBENCH_H
#define STARTUPBENCH_H

// What the start-up benchmarks share: a private X server and the median of their rounds.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>

#include <algorithm>
#include <vector>

// A private X server on a display it picks itself; -displayfd names the display once it
// listens.
class PrivateXServer
{
public:
    bool start()
    {
        server.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server.waitForStarted(10000))
            return false;
        QByteArray number;
        QElapsedTimer timer;
        timer.start();
        while (!number.contains('\n') && timer.elapsed() < 15000) {
            server.waitForReadyRead(500);
            number += server.readAllStandardOutput();
        }
        display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        return number.contains('\n');
    }
    ~PrivateXServer()
    {
        server.terminate();
        if (!server.waitForFinished(5000))
            server.kill();
        server.waitForFinished(5000);
    }

    QString display;

private:
    QProcess server;
};

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

#endif // STARTUPBENCH_H
