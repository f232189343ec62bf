#include "localization.h"
#include "passtypewrapper.h"
#include "server.h"
#include "serverconnection.h"
#include "servers.h"
#include "settings.h"
#include "settingsfile.h"
#include "taskserverconnect.h"
#include "testbroker.h"
#include "workerthreads.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QPointer>
#include <QtTest>

#include <cstdio>

// The process-wide services and what they run end with the application object, not after it:
// a login still waiting for the broker when the user quits must end while the event dispatcher
// and the network parts it uses still exist. What happens at the end of the application is
// recorded here and checked once the application object is gone.
namespace {

struct Ending
{
    int count = 0;
    bool withApplication = false;
};

bool applicationLives()
{
    return QCoreApplication::instance() && QAbstractEventDispatcher::instance();
}

void recordEnding(Ending *ending)
{
    ++ending->count;
    ending->withApplication = applicationLives();
}

Ending loginFinished;
int loginResult = -1;
Ending loginDeleted;
Ending serverDeleted;
QList<QPair<QString, Ending *>> services;
// The worker threads still running once every service had ended, before the application object
// went on to take down the platform and the network parts; -1: not looked at.
int threadsAfterServices = -1;

void watchDeletion(QObject *object, Ending *ending)
{
    QObject::connect(object, &QObject::destroyed, [ending] { recordEnding(ending); });
}

} // namespace

class TestApplicationExit : public QObject
{
    Q_OBJECT

private slots:
    void startLoginAndQuit();

private:
    SettingsFile file;
    TestBroker broker;
};

void TestApplicationExit::startLoginAndQuit()
{
    QVERIFY(file.isValid());
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    // The broker holds every answer back: the login is still waiting when the application ends.
    TestReply never = TestReply::json("{}");
    never.delayMs = 600000;
    broker.addPatternRoute("*", ".*", never);

    Settings::init();
    // the loopback broker speaks plain http; the question about it is not what this test is about
    Settings::getInstance()->setNotSecureWarning(false);
    Servers *registry = Servers::getInstance();
    Server *server = registry->addServer("exit", broker.baseUrl().toString(), false);
    TaskServerConnect *login = server->getConnection()->serverConnect(false);
    QVERIFY(login);
    connect(login, &Task::finished, [](int result) {
        recordEnding(&loginFinished);
        loginResult = result;
    });
    watchDeletion(login, &loginDeleted);
    watchDeletion(server, &serverDeleted);

    const QList<QPair<QString, QObject *>> used = {
        {"Servers", registry},
        {"Settings", Settings::getInstance()},
        {"Localization", Localization::getInstance()},
        {"PassTypeWrapper", PassTypeWrapper::instance()},
    };
    for (const auto &service : used) {
        services.append({service.first, new Ending});
        watchDeletion(service.second, services.last().second);
    }

    QTRY_COMPARE(broker.requestCount(), 1);
    QVERIFY(login->isRunning());
}

namespace {

int failures = 0;

void expect(bool condition, const QString &what)
{
    std::printf("%s   : TestApplicationExit::afterApplication() %s\n", condition ? "PASS" : "FAIL!",
                qPrintable(what));
    if (!condition)
        ++failures;
}

void expectEnded(const Ending &ending, const QString &what)
{
    expect(ending.count == 1,
           what + QStringLiteral(" ended once (ended %1 times)").arg(ending.count));
    expect(ending.withApplication, what + QStringLiteral(" ended while the application existed"));
}

} // namespace

int main(int argc, char **argv)
{
    int status = 0;
    {
        QApplication application(argc, argv);
        // Post routines run newest first: this one after every service's deletion.
        qAddPostRoutine([] { threadsAfterServices = WorkerThreads::running().size(); });
        TestApplicationExit test;
        status = QTest::qExec(&test, argc, argv);
    }
    if (status != 0)
        return status;

    expectEnded(loginFinished, QStringLiteral("the running login"));
    expect(Task::isFailure(loginResult),
           QStringLiteral("the login ended without success (result %1)").arg(loginResult));
    expectEnded(loginDeleted, QStringLiteral("the login task's deletion"));
    expectEnded(serverDeleted, QStringLiteral("the server's deletion"));
    // The login's exchange ends on a thread of its own, with the framework's parts it holds;
    // one left running met the process's end, and the framework's own threads with it.
    expect(threadsAfterServices == 0,
           QStringLiteral("no worker thread ran on once the services had ended (%1 running)")
               .arg(threadsAfterServices));
    for (const auto &service : qAsConst(services)) {
        expectEnded(*service.second, QStringLiteral("the deletion of ") + service.first);
        delete service.second;
    }
    return failures == 0 ? 0 : 1;
}

#include "tst_applicationexit.moc"
