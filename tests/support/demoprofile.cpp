/*
 * Sets up a test broker that plays a whole session: login, workplace list, enabling a workplace,
 * and the connection data that leads to the desktops given in DemoDesktops. One static table of
 * workplaces feeds the answers. The handlers keep no record of a session; the workplace's id
 * travels inside the task name and the ticket, and each later request is traced back through it.
 * install() has to run after the desktops' ports and passwords are known, because it builds the
 * packed script and configuration from them.
 */
#include "demoprofile.h"

#include "brokerprofile.h"
#include "brokersamples.h"
#include "selvarinerestapi.h"
#include "selvarinerestapi_4_0_0_connectioninfo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

const QString DemoProfile::Version = QStringLiteral("7.0");
const QString DemoProfile::Authenticator = QStringLiteral("Demo");
const QString DemoProfile::User = QStringLiteral("demo");
const QString DemoProfile::Password = QStringLiteral("demo");

namespace {

const QByteArray SessionToken = "demo-session-token";

// One row of the demo table. The id is also the root of the task name, the ticket and the
// transport's id, so it must be unique.
struct DemoWorkplace
{
    QString id;
    QString name;
    QString group;
    QString transport;
    // what the broker calls the transport, which the workplaces table shows as the protocol
    QString transportName;
};

// The list is static, so pointers to its rows stay valid for the whole process. Ids may hold just
// lower-case letters and hyphens, since workplaceOfTicket() reads no other characters.
const QList<DemoWorkplace> &workplaces()
{
    static const QList<DemoWorkplace> list{
        {QStringLiteral("desk-rdp"), QStringLiteral("Desk RDP"), QStringLiteral("Office"),
         QStringLiteral("RDPTransport"), QStringLiteral("RDP")},
        {QStringLiteral("desk-spice"), QStringLiteral("Desk SPICE"), QStringLiteral("Office"),
         QStringLiteral("SLVNSPICETransport"), QStringLiteral("SPICE")},
        {QStringLiteral("desk-voka"), QStringLiteral("Desk VOKA"), QStringLiteral("Office"),
         QStringLiteral("VOKATransport"), QStringLiteral("VOKA")},
        {QStringLiteral("desk-proxy"), QStringLiteral("Desk via proxy"), QStringLiteral("Lab"),
         QStringLiteral("WSTRDPTransport"), QStringLiteral("WSTRDP")},
        {QStringLiteral("desk-script"), QStringLiteral("Desk by script"), QStringLiteral("Lab"),
         QStringLiteral("SPICETransport"), QStringLiteral("SPICE")},
        {QStringLiteral("desk-stream"), QStringLiteral("Streaming desk"), QStringLiteral("Lab"),
         QStringLiteral("VendrixDirectTransport"), QStringLiteral("Vendrix")},
    };
    return list;
}

// Returns a pointer into the static table, or null for an unknown id; the handlers turn null into
// a 404.
const DemoWorkplace *workplaceById(const QString &id)
{
    for (const DemoWorkplace &workplace : workplaces()) {
        if (workplace.id == id)
            return &workplace;
    }
    return nullptr;
}

// Meant for arrays and objects: any other value goes through toObject(), which yields an empty
// object.
QByteArray compact(const QJsonValue &value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// The status goes both into the body and into the HTTP reply, so the two cannot disagree.
TestReply refusal(int status, const QString &detail)
{
    return TestReply::json(compact(QJsonObject{{"status_code", status}, {"detail", detail}}),
                           status);
}

QByteArray workplaceList()
{
    QJsonArray list;
    int priority = 0;
    for (const DemoWorkplace &workplace : workplaces()) {
        // The group's id is its name in lower case ("office", "lab"). Office gets priority 1 and
        // any other group 2, while the workplaces themselves are numbered from 1 in table order.
        const QJsonObject group{{"id", workplace.group.toLower()},
                                {"name", workplace.group},
                                {"priority", workplace.group == QLatin1String("Office") ? 1 : 2}};
        list.append(QJsonObject{
            {"id", workplace.id},
            {"name", workplace.name},
            {"published_name", workplace.name},
            {"autorun", false},
            {"in_use", false},
            {"viewer_connected", false},
            {"maintenance", false},
            {"to_be_replaced", false},
            {"allowed_show_pool", true},
            {"priority", ++priority},
            {"group", group},
            {"transports", QJsonArray{QJsonObject{{"id", workplace.id + QStringLiteral("-tr")},
                                                  {"name", workplace.transportName},
                                                  {"type", workplace.transport}}}}});
    }
    return compact(list);
}

// The ticket names the workplace, so that the calls after the enable know which one it was.
QString ticketOf(const QString &workplaceId)
{
    return QStringLiteral("ticket-") + workplaceId;
}

const DemoWorkplace *workplaceOfTicket(const QByteArray &path)
{
    // The match ends at the first character that is neither a lower-case letter nor a hyphen, so a
    // path with "/ticket-desk-rdp/" in it yields "desk-rdp". An id with a digit would be cut short
    // and not be found.
    static const QRegularExpression ticket(QStringLiteral("ticket-([a-z-]+)"));
    const QRegularExpressionMatch match = ticket.match(QString::fromLatin1(path));
    return match.hasMatch() ? workplaceById(match.captured(1)) : nullptr;
}

// What a broker sends packed: the text through bzip2 (the bzip2 tool), in Base64.
QByteArray packed(const QByteArray &text)
{
    // Needs the bzip2 tool in the search path. When it does not start, takes too long or fails,
    // the result is an empty array, which callers pass on without an error.
    QProcess bzip2;
    bzip2.start(QStringLiteral("bzip2"), {QStringLiteral("-c")});
    if (!bzip2.waitForStarted(5000))
        return QByteArray();
    bzip2.write(text);
    // Tells bzip2 that its input has ended. Without this it would keep waiting for more, and
    // waitForFinished() would run into its 10 seconds.
    bzip2.closeWriteChannel();
    if (!bzip2.waitForFinished(10000) || bzip2.exitCode() != 0)
        return QByteArray();
    return bzip2.readAllStandardOutput().toBase64();
}

// A real viewer the client knows, on the SPICE desktop; it removes the file, which holds the
// desktop's password, once it has read it.
QByteArray transportScript(const DemoDesktops &desktops)
{
    // The "\n" sequences become real line breaks in the script, and the text between the triple
    // quotes is the viewer's settings file, with port and password taken from the SPICE desktop.
    return "import tools\n"
           "executable = tools.findApp('remote-viewer')\n"
           "import os\n"
           "theFile = '''[virt-viewer]\ntype=spice\nhost=127.0.0.1\nport="
           + QByteArray::number(desktops.spicePort) + "\npassword="
           + desktops.spicePassword.toUtf8() + "\ndelete-this-file=1\n'''\nos.unlink(theFile)\n";
}

// The streaming client's configuration, packed as the broker sends it.
QString streamingConfig(const DemoDesktops &desktops)
{
    // Names the SPICE port as well, which is where connectionInfo() sends the streaming workplace.
    return QString::fromLatin1(packed(
        QStringLiteral("[stream]\nhost=127.0.0.1\nport=%1\n").arg(desktops.spicePort).toUtf8()));
}

SelvarineRestApi_4_0_0_connectionInfo connectionInfo(const DemoWorkplace &workplace,
                                                     const DemoDesktops &desktops,
                                                     const QString &packedConfig)
{
    SelvarineRestApi_4_0_0_connectionInfo info;
    const bool proxied = workplace.transport == QLatin1String("WSTRDPTransport");
    const bool rdp = proxied || workplace.transport == QLatin1String("RDPTransport");
    // Two transports lead to the RDP desktop, the direct one and the proxied one. The others, VOKA
    // and streaming included, get the port of the SPICE desktop.
    const int port = rdp ? desktops.rdpPort : desktops.spicePort;
    info.host = QStringLiteral("127.0.0.1");
    info.port = QString::number(port);
    info.transport = workplace.transport;
    info.ticket = ticketOf(workplace.id);
    info.transportParams.address = QStringLiteral("127.0.0.1:%1").arg(port);
    if (proxied) {
        // Behind the broker's proxy the workplace has an address only the proxy reaches (one
        // that no machine answers), so the desktop shows only through the proxy. Like a
        // broker's, the proxy's address carries the session's ticket.
        info.host = QStringLiteral("192.0.2.10");
        info.port = QStringLiteral("3389");
        info.transportParams.address = QStringLiteral("192.0.2.10:3389");
        info.proxy = QStringLiteral("wss://127.0.0.1:%1/rdp?ticket=%2")
                         .arg(desktops.rdpProxyPort)
                         .arg(ticketOf(workplace.id));
    }
    // RDP signs in with user and password. The SPICE side has no user name here, and its one
    // password goes into both password fields.
    if (rdp) {
        info.transportParams.username = desktops.rdpUser;
        info.transportParams.password = desktops.rdpPassword;
        info.transportParams.domain = QString();
    } else {
        info.transportParams.password = desktops.spicePassword;
        info.transportParams.connectionPassword = desktops.spicePassword;
    }
    // Only the streaming workplace carries the configuration. It arrives already packed, so that
    // bzip2 does not run for each request.
    if (workplace.transport == QLatin1String("VendrixDirectTransport"))
        info.transportParams.configFile = packedConfig;
    // The same two values as in the PreconnectionInfo answer; change them together.
    info.suid = QStringLiteral("demo-session");
    info.uizr = QStringLiteral("demo-user");
    info.service.id = workplace.id;
    info.service.name = workplace.name;
    info.transport_data.uuid = workplace.id + QStringLiteral("-tr");
    info.transport_data.name = workplace.transportName;
    info.user.name = DemoProfile::User;
    return info;
}

// Serves both steps of an enable: done is false for the creation and true for the poll. A body
// that is not a JSON object reads as an empty one, which leaves service and transport empty.
TestReply enableState(const QByteArray &body, bool done)
{
    const QJsonObject request = QJsonDocument::fromJson(body).object();
    const QString service = request.value(QLatin1String("service")).toString();
    QJsonObject state{{"uuid", QStringLiteral("task-") + service},
                      {"status", done ? "done" : "running"},
                      {"message", done ? "" : "Starting the virtual machine."},
                      {"delay", 1},
                      {"service", service},
                      {"transport", request.value(QLatin1String("transport")).toString()}};
    // Ticket and scrambler appear only once the task is done, so a client has to poll before it
    // can ask for the connection.
    if (done) {
        state.insert("ticket", ticketOf(service));
        state.insert("scrambler", QStringLiteral("scrambler-") + service);
    }
    // Status 201 goes out for the poll too, not just for the creation.
    return TestReply::json(compact(state), 201);
}

} // namespace

// Names in table order, the order in which workplaceList() sends them.
QStringList DemoProfile::workplaceNames()
{
    QStringList names;
    for (const DemoWorkplace &workplace : workplaces())
        names << workplace.name;
    return names;
}

void DemoProfile::install(BrokerProfile *profile, const DemoDesktops &desktops)
{
    profile->install();
    profile->answer(SelvarineRestApi::AuthSettings,
                    TestReply::json(R"({"clientKeepUserPassword":true,"clientKeepUserLogin":true,)"
                                    R"("clientUsePasswordWorkplaceAccess":true})"));
    profile->answer(SelvarineRestApi::ServerAuths,
                    TestReply::json(compact(QJsonArray{QJsonObject{{"authId", 1},
                                                                   {"auth", Authenticator},
                                                                   {"authSmallName", "D"},
                                                                   {"type", "Ldap"},
                                                                   {"domain_name", "DEMO"}}})));
    profile->answer(
        SelvarineRestApi::Login,
        [](const TestRequest &request) {
            // A missing field or a broken body reads as an empty text and is refused like a wrong
            // password. The comparison is case-sensitive.
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            if (body.value(QLatin1String("username")).toString() != User
                || body.value(QLatin1String("password")).toString() != Password)
                return refusal(401, QStringLiteral("Invalid credentials."));
            return BrokerSamples::session(SessionToken, "demo-session");
        },
        "POST");
    // The list is built once, here, so enabling a workplace does not change what later list
    // requests show.
    profile->answer(SelvarineRestApi::Workplaces, TestReply::json(workplaceList()));

    // The creation of the enable carries the workplace in its body; the poll finds it again
    // through the task's identifier.
    profile->answer(SelvarineRestApi::EnableAsync, [](const TestRequest &request) {
        // A POST starts the task and is answered "running"; any other method counts as a poll and
        // is answered "done", so the first poll already completes the enable.
        if (request.method == "POST")
            return enableState(request.body, false);
        // The last part of the path is the task's name: "task-desk-rdp" loses its first 5
        // characters and leaves "desk-rdp". The prefix is tested afterwards, so a name of another
        // form still ends in the 404.
        const QString task = QString::fromLatin1(request.path).section(QLatin1Char('/'), -1);
        const QString service = task.mid(int(qstrlen("task-")));
        if (!task.startsWith(QLatin1String("task-")) || !workplaceById(service))
            return refusal(404, QStringLiteral("No such task"));
        // Rebuilds a creation body from the service alone so that enableState() can be reused; the
        // transport in the finished state is therefore empty.
        return enableState(compact(QJsonObject{{"service", service}}), true);
    });
    profile->answer(SelvarineRestApi::PreconnectionInfo, [](const TestRequest &request) {
        const DemoWorkplace *workplace = workplaceOfTicket(request.path);
        if (!workplace)
            return refusal(404, QStringLiteral("Ticket is unknown"));
        // proxy_use goes by the workplace's id, while connectionInfo() recognises the proxied case
        // by its transport. Both have to keep naming the same row of the table.
        return TestReply::json(compact(QJsonObject{{"protocol", workplace->transport},
                                                   {"suid", "demo-session"},
                                                   {"uizr", "demo-user"},
                                                   {"proxy_use", workplace->id == "desk-proxy"}}));
    });
    // Packed once during install(), which waits for bzip2. The handler below holds its own copies
    // of this text and of desktops, so the caller's object need not outlive install().
    const QString config = streamingConfig(desktops);
    profile->answer(SelvarineRestApi::ConnectionInfo, [desktops,
                                                       config](const TestRequest &request) {
        const DemoWorkplace *workplace = workplaceOfTicket(request.path);
        if (!workplace)
            return refusal(404, QStringLiteral("Ticket is unknown"));
        return TestReply::json(QJsonDocument(connectionInfo(*workplace, desktops, config).toJson())
                                   .toJson(QJsonDocument::Compact));
    });

    // the transport script of "Desk by script", at the broker's default script address
    const QByteArray packedScript = packed(transportScript(desktops));
    // A pattern route answers any script address under /rest/client/ with the one script. The base
    // path is escaped because it is plain text inside a regular expression, where a dot would
    // match any character.
    TestRoute script;
    script.method = "GET";
    script.path =
        QRegularExpression::escape(profile->basePath()) + QStringLiteral("/rest/client/.*");
    script.pattern = true;
    script.replies = {
        TestReply::json(compact(QJsonObject{{"result", QString::fromLatin1(packedScript)}}))};
    profile->testBroker()->addRoute(script);
}
