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
    QByteArray text = "[Global]\nVersion=" SLVN_CLIENT_VERSION "\n[Servers]\n";
    for (int s = 0; s < servers; ++s) {
        const QByteArray id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
        const QByteArray prefix = id + '\\';
        text += prefix + "Url=broker" + QByteArray::number(s) + ".example\n";
        text += prefix + "Port=8443\n" + prefix + "Path=/vdi\n" + prefix + "Version=7.0.2\n";
        text += prefix + "Comment=saved server " + QByteArray::number(s) + "\n";
        text += prefix + "Auth=ldap\n" + prefix + "Login=user" + QByteArray::number(s) + "\n";
        text += prefix + "PassType=Keyboard\n" + prefix + "RefreshResSec=600\n";
        text += prefix + "Password="
                + Settings::encryptPassword("password", Settings::getKey(QString::fromLatin1(id)))
                      .toLatin1()
                + "\n";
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

// The best of several rounds: other work on the machine only ever adds time.
double best(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

struct Costs
{
    double loadMs = 0;
    double changeMs = 0;
};

// One size of the comparison: its own folder, file contents and registry.
struct Case
{
    Case(const QString &folder, int servers)
        : folder(folder)
        , servers(servers)
        , contents(makeFile(servers))
    {
        QDir().mkpath(folder + QStringLiteral("/VELQA"));
    }

    void use() const { QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder); }

    void load(int round)
    {
        use();
        // A start-up reads the file from disk: write it anew so nothing parsed before is reused.
        QFile file(folder + QStringLiteral("/VELQA/Selvarine Client.ini"));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(contents + "\n; round " + QByteArray::number(round) + "\n");
        file.close();
        registry.reset(new Servers());
        QElapsedTimer timer;
        timer.start();
        SettingsPrivate::get(Settings::getInstance())->load(registry.get());
        loads.push_back(timer.nsecsElapsed() / 1e6);
    }

    void change(int round)
    {
        use();
        Server *server = registry->getServers().at(servers / 2);
        QElapsedTimer timer;
        timer.start();
        server->setComment(QStringLiteral("changed %1").arg(round));
        changes.push_back(timer.nsecsElapsed() / 1e6);
    }

    QString folder;
    int servers;
    QByteArray contents;
    std::unique_ptr<Servers> registry;
    std::vector<double> loads;
    std::vector<double> changes;
};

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

    Case small(dir.filePath(QStringLiteral("small")), 50);
    Case large(dir.filePath(QStringLiteral("large")), 200);
    // warm-up
    small.load(-1);
    large.load(-1);
    small.loads.clear();
    large.loads.clear();

    // The two sizes take turns, so that a busy spell of the machine falls on both alike.
    for (int round = 0; round < 25; ++round) {
        small.load(round);
        large.load(round);
    }
    for (int round = 0; round < 61; ++round) {
        small.change(round);
        large.change(round);
    }
    small.registry.reset();
    large.registry.reset();

    const Costs smallCosts = {best(small.loads), best(small.changes)};
    const Costs largeCosts = {best(large.loads), best(large.changes)};
    const double loadRatio = largeCosts.loadMs / smallCosts.loadMs;
    const double changeRatio = largeCosts.changeMs / smallCosts.changeMs;
    std::printf("load, 50 servers:    %.3f ms\n", smallCosts.loadMs);
    std::printf("load, 200 servers:   %.3f ms\n", largeCosts.loadMs);
    std::printf("change, 50 servers:  %.3f ms\n", smallCosts.changeMs);
    std::printf("change, 200 servers: %.3f ms\n", largeCosts.changeMs);
    std::printf("load ratio 200/50:   %.2f (target <= %.1f): %s\n", loadRatio, Target,
                loadRatio <= Target ? "met" : "NOT met");
    std::printf("change ratio 200/50: %.2f (target <= %.1f): %s\n", changeRatio, Target,
                changeRatio <= Target ? "met" : "NOT met");
    return 0;
}
