// Cost of opening a workplace end to end, from execute() to the start of the viewer, against a
// loopback broker that answers at once (broker 6.1, the session's password known, no agent, the
// own viewer's version query included). Compared in the same run with its bare work: the same
// four requests sent one after another and one version query of the viewer program. Target: at
// most 2.5 times, which leaves room for the busy dialog and the finder's worker thread but not
// for a heartbeat interval or a retry timer on the main road.

#include "brokerprofile.h"
#include "fakeviewers.h"
#include "networkrequest.h"
#include "server.h"
#include "serverauth.h"
#include "serverconnection.h"
#include "taskworkplaceconnect.h"
#include "testbroker.h"
#include "testviewers.h"
#include "workplace.h"
#include "workplacedata.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const double Target = 2.5;
const int Rounds = 15;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool waitFor(const std::function<bool()> &done, int timeoutMs = 20000)
{
    return QTest::qWaitFor(done, timeoutMs);
}

// Milliseconds from execute() to the end of the task, which ends right after the start line.
double openWorkplace(Workplace *workplace, const WorkplaceTransport &transport, bool *ok)
{
    QPointer<TaskWorkplaceConnect> task =
        new TaskWorkplaceConnect(TaskWorkplaceConnect::Params{workplace, transport, false});
    int result = -1;
    QObject::connect(task, &Task::finished, task, [&result](int value) { result = value; });
    QElapsedTimer timer;
    timer.start();
    task->execute();
    *ok = waitFor([&result] { return result != -1; }) && result == Task::Success;
    return timer.nsecsElapsed() / 1e6;
}

// The same exchanges the task had with the broker, one after another, and the version query.
double bareWork(const QList<TestRequest> &requests, const QUrl &base, const QString &viewer,
                bool *ok)
{
    QElapsedTimer timer;
    timer.start();
    *ok = true;
    for (const TestRequest &sent : requests) {
        NetworkRequest::Params params;
        params.operation = sent.method == "PATCH" ? NetworkRequest::PATCH : NetworkRequest::GET;
        params.url = base.resolved(QUrl::fromEncoded(sent.target));
        params.data = sent.body;
        for (const auto &header : sent.headers) {
            if (header.first.startsWith("X-") || header.first == "Content-Type")
                params.rawHeaders.insert(header.first, header.second);
        }
        NetworkRequest request;
        bool finished = false;
        QObject::connect(&request, &NetworkRequest::finished, [&finished] { finished = true; });
        *ok = *ok && request.request(params) && waitFor([&finished] { return finished; });
    }
    QProcess version;
    version.start(viewer, {QStringLiteral("--version")});
    *ok = *ok && version.waitForFinished(8000) && !version.readAllStandardOutput().isEmpty();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    TestBroker broker;
    if (!broker.start()) {
        std::fprintf(stderr, "the loopback broker did not start: %s\n",
                     qPrintable(broker.errorString()));
        return 1;
    }
    BrokerProfile profile(&broker, QStringLiteral("6.1"));
    profile.install();
    profile.answer(SelvarineRestApi::Enable,
                   TestReply::json(R"({"ticket":"T-1","scrambler":"S-1"})"));
    profile.answer(SelvarineRestApi::PreconnectionInfo,
                   TestReply::json(R"({"protocol":"RDPTransport","suid":"G-1","uizr":"U-1"})"));
    profile.answer(SelvarineRestApi::ComponentInfo, TestReply::json("{}"));
    profile.answer(SelvarineRestApi::ConnectionInfo,
                   TestReply::json(R"({"host":"10.0.0.5","port":"3389","transport":"RDPTransport",)"
                                   R"("transportParams":{}})"));

    FakeViewers programs;
    const QString viewer = programs.install(QStringLiteral("Selvarine Viewer"));
    if (!programs.isValid() || viewer.isEmpty()
        || !programs.setVersionOutput(QStringLiteral("Selvarine Viewer"), "7.0.3\n")) {
        std::fprintf(stderr, "the fake viewer is missing: %s\n",
                     qPrintable(programs.errorString()));
        return 1;
    }
    TestViewerFactory viewers;

    const QUrl base = profile.baseUrl();
    Server server(QStringLiteral("bench"), base.host(), false);
    server.setScheme(base.scheme());
    server.setPort(base.port());
    server.setVersion(QStringLiteral("6.1"));
    server.setModules(profile.modules());
    ServerConnection *session = server.getConnection();
    session->setAuth(ServerAuth(1, "corp", "Corp", "InternalDBAuth", "CORP"));
    session->setLogin(QStringLiteral("alice"));
    session->setPassword(QStringLiteral("bench-password"));
    session->setToken(QStringLiteral("bench-token"));
    session->setGUSID(QStringLiteral("G-1"));
    const WorkplaceTransport transport(QStringLiteral("tr-1"), QStringLiteral("RDP"),
                                       QStringLiteral("RDPTransport"));
    WorkplaceData data;
    data.id = QStringLiteral("wp-1");
    data.name = QStringLiteral("Desk");
    data.transports = {transport};
    server.setWorkplaces({data});
    Workplace *workplace = server.getWorkplaceById(QStringLiteral("wp-1"));

    // a first opening warms up both sides and gives the exchanges to repeat
    bool ok = false;
    openWorkplace(workplace, transport, &ok);
    const QList<TestRequest> requests = broker.requests();
    if (!ok || requests.size() != 4) {
        std::fprintf(stderr, "the warm-up opening failed (%d requests)\n", requests.size());
        return 1;
    }
    bareWork(requests, base, viewer, &ok);

    std::vector<double> task;
    std::vector<double> bare;
    for (int round = 0; round < Rounds; ++round) {
        task.push_back(openWorkplace(workplace, transport, &ok));
        if (!ok) {
            std::fprintf(stderr, "opening %d failed\n", round);
            return 1;
        }
        bare.push_back(bareWork(requests, base, viewer, &ok));
        if (!ok) {
            std::fprintf(stderr, "bare round %d failed\n", round);
            return 1;
        }
    }
    const double ratio = median(task) / median(bare);
    std::printf("open workplace: %.1f ms, four requests and a version query: %.1f ms\n",
                median(task), median(bare));
    std::printf("ratio %.2fx (target <= %.1fx): %s\n", ratio, Target,
                ratio <= Target ? "met" : "NOT met");
    return 0;
}
