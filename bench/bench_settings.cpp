// Cost of the settings file as the number of saved servers grows: loading every saved server at
// start-up, and one write-through change of a saved server. Target: 200 servers (each with 50
// favourite workplaces) cost at most 4.5 times what 50 servers cost, for both.

#include "server.h"
#include "servers.h"
#include "settings.h"
#include "settings_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const double Target = 4.5;
const int FavouritesPerServer = 50;

QByteArray makeFile(int servers)
{
    QByteArray text = "[Global]\nVersion=7.0.2.26257\n[Servers]\n";
    for (int s = 0; s < servers; ++s) {
        const QByteArray id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
        const QByteArray prefix = id + '\\';
        text += prefix + "Url=broker" + QByteArray::number(s) + ".example\n";
        text += prefix + "Port=8443\n" + prefix + "Path=/vdi\n" + prefix + "Version=7.0.2\n";
        text += prefix + "Comment=saved server " + QByteArray::number(s) + "\n";
        text += prefix + "Auth=ldap\n" + prefix + "Login=user" + QByteArray::number(s) + "\n";
        text += prefix + "PassType=Keyboard\n" + prefix + "RefreshResSec=600\n";
        text += prefix + "Password=" +
                Settings::encryptPassword("password", Settings::getKey(QString::fromLatin1(id)))
                    .toLatin1() +
                "\n";
        QByteArrayList favourites;
        for (int w = 0; w < FavouritesPerServer; ++w) {
            const QByteArray workplace = "workplace-" + QByteArray::number(w);
            favourites.append(workplace);
            text += prefix + "Workplaces\\" + workplace + "\\FavoriteTransportId=rdp\n";
        }
        text += prefix + "FavoriteWorkplaces=" + favourites.join(", ") + "\n";
    }
    return text;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Costs
{
    double loadMs = 0;
    double changeMs = 0;
};

Costs measure(const QString &folder, int servers)
{
    const QString path = folder + QStringLiteral("/VELQA/Selvarine Client.ini");
    QDir().mkpath(folder + QStringLiteral("/VELQA"));
    const QByteArray contents = makeFile(servers);

    SettingsPrivate *d = SettingsPrivate::get(Settings::getInstance());
    std::vector<double> loads;
    std::unique_ptr<Servers> registry;
    for (int round = 0; round < 7; ++round) {
        // A start-up reads the file from disk: write it anew so nothing parsed before is reused.
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(contents + "\n; round " + QByteArray::number(round) + "\n");
        file.close();
        registry.reset(new Servers());
        QElapsedTimer timer;
        timer.start();
        d->load(registry.get());
        loads.push_back(timer.nsecsElapsed() / 1e6);
    }

    std::vector<double> changes;
    Server *server = registry->getServers().at(servers / 2);
    for (int round = 0; round < 41; ++round) {
        QElapsedTimer timer;
        timer.start();
        server->setComment(QStringLiteral("changed %1").arg(round));
        changes.push_back(timer.nsecsElapsed() / 1e6);
    }
    registry.reset();
    return {median(loads), median(changes)};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Selvarine Client"));
    QCoreApplication::setOrganizationName(QStringLiteral("VELQA"));

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::printf("cannot create a temporary folder\n");
        return 1;
    }

    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath("small"));
    measure(dir.filePath("small"), 50); // warm-up
    const Costs small = measure(dir.filePath("small"), 50);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath("large"));
    const Costs large = measure(dir.filePath("large"), 200);

    const double loadRatio = large.loadMs / small.loadMs;
    const double changeRatio = large.changeMs / small.changeMs;
    std::printf("load, 50 servers:    %.3f ms\n", small.loadMs);
    std::printf("load, 200 servers:   %.3f ms\n", large.loadMs);
    std::printf("change, 50 servers:  %.3f ms\n", small.changeMs);
    std::printf("change, 200 servers: %.3f ms\n", large.changeMs);
    std::printf("load ratio 200/50:   %.2f (target <= %.1f): %s\n", loadRatio, Target,
                loadRatio <= Target ? "met" : "NOT met");
    std::printf("change ratio 200/50: %.2f (target <= %.1f): %s\n", changeRatio, Target,
                changeRatio <= Target ? "met" : "NOT met");
    return 0;
}
