// Cost of a background refresh of a broker's workplace list, from the list request to the end of
// its completion: reading the reply, merging it into the server and building the reconnect queue
// under roaming rule 2 with one workplace in ten in use. Target: 10,000 workplaces cost at most
// 2.2 times what 5,000 cost (the queue looks workplaces up by id and never turns quadratic).
//
// The list comes from a small HTTP server on 127.0.0.1 inside this process. The listed
// workplaces offer no transport, so the first queued reconnection ends the refresh at once
// instead of opening anything.

#include "server.h"
#include "serverconnection.h"
#include "taskworkplacesupdate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const double Target = 2.2;

QByteArray makeList(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i) {
        list.append(
            QJsonObject{{"id", QStringLiteral("workplace-%1").arg(i)},
                        {"name", QStringLiteral("Workplace %1").arg(i)},
                        {"in_use", i % 10 == 0},
                        {"viewer_connected", false},
                        {"allowed_show_pool", true},
                        {"group", QJsonObject{{"id", QStringLiteral("group-%1").arg(i % 20)},
                                              {"name", QStringLiteral("Group %1").arg(i % 20)},
                                              {"priority", i % 20}}}});
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

// Answers every request with the list.
class ListServer : public QTcpServer
{
public:
    explicit ListServer(const QByteArray &body)
        : reply("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                auto *received = new QByteArray;
                connect(socket, &QObject::destroyed, [received] { delete received; });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                    *received += socket->readAll();
                    if (!received->contains("\r\n\r\n"))
                        return;
                    received->clear();
                    socket->write(reply);
                    socket->disconnectFromHost();
                });
            }
        });
    }

private:
    QByteArray reply;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double refreshOnce(Server *server)
{
    QPointer<TaskWorkplacesUpdate> task = new TaskWorkplacesUpdate({server, true, false});
    bool done = false;
    QObject::connect(task, &Task::finished, [&done] { done = true; });
    QElapsedTimer timer;
    timer.start();
    task->execute();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double ms = timer.nsecsElapsed() / 1e6;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ms;
}

double measure(int count)
{
    ListServer http(makeList(count));
    if (!http.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1: %s\n", qPrintable(http.errorString()));
        std::exit(1);
    }
    Server server(QStringLiteral("bench"), QStringLiteral("127.0.0.1"), false);
    server.setScheme(QStringLiteral("http"));
    server.setPort(http.serverPort());
    server.setVersion(QStringLiteral("7.0"));
    server.setSessionReconnect(0x4);
    server.setSessionRoaming(0x2);
    server.getConnection()->setToken(QStringLiteral("bench-token"));

    refreshOnce(&server); // the first refresh fills the model; the later ones merge into it
    if (server.getWorkplaces().size() != count) {
        std::fprintf(stderr, "the refresh did not list %d workplaces\n", count);
        std::exit(1);
    }
    std::vector<double> times;
    for (int round = 0; round < 15; ++round)
        times.push_back(refreshOnce(&server));
    return median(times);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    const double smallMs = measure(5000);
    const double largeMs = measure(10000);
    const double ratio = largeMs / smallMs;
    std::printf("refresh with reconnect queue, 5,000 workplaces:  %.3f ms\n", smallMs);
    std::printf("refresh with reconnect queue, 10,000 workplaces: %.3f ms\n", largeMs);
    std::printf("ratio 10,000/5,000: %.2f (target <= %.1f): %s\n", ratio, Target,
                ratio <= Target ? "met" : "NOT met");
    return 0;
}
