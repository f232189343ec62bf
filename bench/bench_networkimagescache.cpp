// Cost of the workplace pictures when every picture is already on disk: request() plus
// getPixmap() at a tile's size for each of 5,000 workplaces sharing 50 pictures, against 500,
// measured in this run. Target: at most 12x, and no request reaches the broker (a listener on
// 127.0.0.1 that counts its connections stands in for it).

#include "networkimagescache.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const double Target = 12.0;
const int Pictures = 50;

// The fastest round: on a shared machine the others measure the neighbours as well.
double fastest(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

QUrl pictureUrl(quint16 port, int i)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/img/%2.png").arg(port).arg(i % Pictures));
}

double requestAll(int count, quint16 port)
{
    NetworkImagesCache *cache = NetworkImagesCache::getInstance();
    QElapsedTimer timer;
    timer.start();
    int shown = 0;
    for (int i = 0; i < count; ++i) {
        const QUrl url = pictureUrl(port, i);
        if (cache->request(url, QStringLiteral("bench-token")) == NetworkImagesCache::Cached
            && !cache->getPixmap(url, QSize(60, 60)).isNull())
            ++shown;
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    if (shown != count) {
        std::fprintf(stderr, "only %d of %d pictures came from disk\n", shown, count);
        std::exit(1);
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir cacheHome;
    if (!cacheHome.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path()));
    QApplication app(argc, argv);

    int connections = 0;
    QTcpServer broker;
    QObject::connect(&broker, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = broker.nextPendingConnection()) {
            ++connections;
            socket->deleteLater();
        }
    });
    if (!broker.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }

    NetworkImagesCache *cache = NetworkImagesCache::getInstance();
    QImage image(64, 64, QImage::Format_ARGB32);
    for (int i = 0; i < Pictures; ++i) {
        image.fill(QColor::fromHsv(i * 7, 200, 220));
        const QString file = cache->urlToFile(pictureUrl(broker.serverPort(), i));
        QDir().mkpath(QFileInfo(file).absolutePath());
        if (!image.save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }

    // the two sizes in turns, so that a busy machine slows both alike
    std::vector<double> small, large;
    requestAll(500, broker.serverPort());
    for (int round = 0; round < 15; ++round) {
        small.push_back(requestAll(500, broker.serverPort()));
        large.push_back(requestAll(5000, broker.serverPort()));
    }
    const double smallMs = fastest(small);
    const double largeMs = fastest(large);
    QCoreApplication::processEvents();
    const double ratio = largeMs / smallMs;
    std::printf("request + getPixmap, 500 workplaces:   %.3f ms\n", smallMs);
    std::printf("request + getPixmap, 5,000 workplaces: %.3f ms\n", largeMs);
    std::printf("ratio 5,000/500: %.2f (target <= %.0f): %s; requests at the broker: %d\n", ratio,
                Target, ratio <= Target && connections == 0 ? "met" : "NOT met", connections);
    return 0;
}
