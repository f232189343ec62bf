#ifndef CONNECTFIXTURE_H
#define CONNECTFIXTURE_H

#include "brokerprofile.h"
#include "logcapture.h"
#include "recordingshell.h"
#include "taskworkplaceconnect.h"
#include "testbroker.h"
#include "testviewers.h"
#include "workplacetransport.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class Server;
class Workplace;

// The harness of workplace connection tests: a loopback broker of one version (its profile
// installed under "/vdi"), a logged-in server of that version holding the workplace "w1"
// ("Desk") with the transport "tr-1" (RDP), the recording shell with its main window, the log
// at the application's mask plus debug, and the test viewers in place of the real ones (until
// useRealViewers()).
//
//   ConnectFixture fixture("6.1");
//   QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
//   fixture.start(fixture.transport(), TaskWorkplaceConnect::RequestEnable);
//   QVERIFY(fixture.waitForFinished());
//   QVERIFY(fixture.reachedStop());
//   QVERIFY(fixture.stepsAtStop().contains(TaskWorkplaceConnect::RequestPreconnectionInfo));
//
// Dialogs are answered through DialogDriver.
class ConnectFixture
{
public:
    explicit ConnectFixture(const QString &brokerVersion = QStringLiteral("7.0"));
    ~ConnectFixture();

    // Empty when every part started; otherwise what is missing.
    QString error() const;

    // Puts the real viewer factory back for the rest of the harness's life: the connection then
    // prepares and starts the real viewers (end-to-end tests with the fake viewer programs).
    void useRealViewers();

    Workplace *workplace() const;
    // The transport of "w1": "tr-1" / "RDP" / "RDPTransport".
    WorkplaceTransport transport() const;
    // Replaces the transports (and the API version) of "w1".
    void setWorkplace(const QList<WorkplaceTransport> &transports,
                      const QString &apiVersion = QString());

    // A task from the list (mode 0) for "w1". With `stopAt` of a step, the task ends with 0
    // as soon as it reaches that step, before the step runs.
    TaskWorkplaceConnect *start(const WorkplaceTransport &transport, int stopAt = -1);
    // A task from a workplace URL (mode 1) on this broker, with the ticket "url-ticket" and the
    // scrambler "url-scrambler".
    TaskWorkplaceConnect *startUrl(const QStringList &apiVersions, int stopAt = -1);
    TaskWorkplaceConnect::Params2 urlParams(const QStringList &apiVersions) const;
    // Runs any task under the harness's records. Non-empty `steps` replace the default list
    // as the task starts (execute() sets the defaults, so setSteps() before it has no effect):
    // a test of later steps starts there, with the private state set as the earlier steps
    // would have left it (TaskWorkplaceConnectPrivate::get()).
    TaskWorkplaceConnect *run(TaskWorkplaceConnect *task, int stopAt = -1,
                              const QList<int> &steps = QList<int>());

    bool waitForFinished(int timeoutMs = 15000) const;
    TaskWorkplaceConnect *task() const;
    bool isFinished() const;
    // -1 until the task finished.
    int result() const;
    int finishedCount() const;
    QList<int> stepsStarted() const;
    bool reachedStop() const;
    // The steps left when the task reached the stop step.
    QList<int> stepsAtStop() const;

    static QStringList stepNames(const QList<int> &steps);
    // "GET /vdi/..." of every request the broker received, in order.
    QStringList requestLines() const;
    // One line each for the dialogs still open; empty when none is.
    QStringList openDialogs() const;

    TestBroker broker;
    std::unique_ptr<BrokerProfile> profile;
    RecordingShell shell;
    std::unique_ptr<LogCapture> log;
    TestViewerFactory viewers;
    Server *server = nullptr;

private:
    struct Run;
    std::shared_ptr<Run> current;
    QString problem;
};

#endif // CONNECTFIXTURE_H
