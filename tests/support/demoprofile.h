#ifndef DEMOPROFILE_H
#define DEMOPROFILE_H

#include <QString>
#include <QStringList>

class BrokerProfile;

// Where the demo's workplaces lead: the loopback RDP and SPICE servers that the demo starts, with
// the credentials they check, and the WebSocket proxy (wss://) in front of the RDP server. The
// defaults lead nowhere (port 1).
struct DemoDesktops
{
    int rdpPort = 1;
    int rdpProxyPort = 1;
    QString rdpUser = QStringLiteral("demo");
    QString rdpPassword = QStringLiteral("demo");
    int spicePort = 1;
    QString spicePassword = QStringLiteral("demo-spice");
};

// The demo broker: a "7.0" broker with one password authenticator, "Demo" (domain "DEMO"), which
// lets "demo" / "demo" in and refuses anyone else with "Invalid credentials.", client settings
// that keep the password for workplace access, and six workplaces in the groups "Office" and
// "Lab", one per kind of viewer, each with one transport named as a broker names it ("RDP",
// "SPICE", ...). Each enables asynchronously: the creation answers "running"
// ("Starting the virtual machine.", poll again in 1 s), the first poll "done".
//
//   TestBroker broker(TestBroker::Https);
//   BrokerProfile profile(&broker, DemoProfile::Version);
//   DemoProfile::install(&profile, desktops);
class DemoProfile
{
public:
    static const QString Version;
    static const QString Authenticator;
    static const QString User;
    static const QString Password;

    // Installs the profile's routes and the demo's replies over them.
    static void install(BrokerProfile *profile, const DemoDesktops &desktops = DemoDesktops());
    // The names of the demo's workplaces, in the list's order.
    static QStringList workplaceNames();
};

#endif // DEMOPROFILE_H
