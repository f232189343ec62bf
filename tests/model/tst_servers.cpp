/*
 * Checks the server registry: how an address string is split into host, scheme, port and path, how
 * servers are found again, and when signals and deletions happen relative to the list. Except for
 * singleton(), which uses the process-wide instance, each test builds its own Servers object, so
 * no servers carry over between tests. Data functions supply the rows that the test of the same
 * name fetches by column name. Nothing runs an event loop, so the test of deferred removal
 * delivers the deletion event itself.
 */
#include "server.h"
#include "servers.h"

#include <QSignalSpy>
#include <QtTest>

class TestServers : public QObject
{
    Q_OBJECT

private slots:
    void singleton();
    void addServer_data();
    void addServer();
    void addServerSignalsAfterSetup();
    void lookup();
    void findSavedServer_data();
    void findSavedServer();
    void removeServerDeferred();
    void destructorDeletesAll();
};

void TestServers::singleton()
{
    Servers *registry = Servers::getInstance();
    QVERIFY(registry);
    QCOMPARE(Servers::getInstance(), registry);
    // The instance is shared by the whole process, so this holds only while nothing earlier in the
    // run has called init() on it.
    QVERIFY(!registry->isInitialized());
    registry->init();
    QVERIFY(registry->isInitialized());
}

void TestServers::addServer_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");
    // Without a scheme the address counts as https, and -1 means that it named no port.
    QTest::newRow("bare host") << "broker.example"
                               << "broker.example"
                               << "https" << -1 << "";
    QTest::newRow("http with port and path") << "http://broker.example:8080/vdi"
                                             << "broker.example"
                                             << "http" << 8080 << "/vdi";
    QTest::newRow("encoded path") << "https://b/a%20b"
                                  << "b"
                                  << "https" << -1 << "/a b";
    QTest::newRow("slash path") << "https://b/"
                                << "b"
                                << "https" << -1 << "";
}

void TestServers::addServer()
{
    QFETCH(QString, url);
    QFETCH(QString, host);
    QFETCH(QString, scheme);
    QFETCH(int, port);
    QFETCH(QString, path);

    Servers registry;
    QList<Server *> added;
    connect(&registry, &Servers::serverAdded, this, [&](Server *s) { added << s; });
    Server *server = registry.addServer("id", url, false);
    QVERIFY(server);
    // The list holds one pointer right after the call: the signal came once, synchronously, with
    // the server that is returned.
    QCOMPARE(added, QList<Server *>({server}));
    QCOMPARE(server->getUrl(), host);
    QCOMPARE(server->getScheme(), scheme);
    QCOMPARE(server->getPort(), port);
    QCOMPARE(server->getPath(), path);
    QVERIFY(server->isRuntime());
    QVERIFY(!server->parent());
    QCOMPARE(registry.getServers(), QList<Server *>({server}));
}

void TestServers::addServerSignalsAfterSetup()
{
    Servers registry;
    QUrl seen;
    // The slot reads the address during the emission. If addServer() signalled before setting
    // scheme, port and path, the result would lack http, 81 or /x.
    connect(&registry, &Servers::serverAdded, this,
            [&](Server *server) { seen = server->getFullUrl(); });
    registry.addServer("id", "http://b:81/x", true);
    QCOMPARE(seen, QUrl("http://b:81/x"));
}

void TestServers::lookup()
{
    Servers registry;
    Server *first = registry.addServer("Same", "a.example", true);
    Server *second = registry.addServer("Same", "b.example", true);
    QCOMPARE(registry.getServers().size(), 2);
    // Ids need not be unique: the first one added wins the lookup, and case matters.
    QCOMPARE(registry.getServerById("Same"), first);
    QVERIFY(!registry.getServerById("same"));
    QVERIFY(second != first);
}

void TestServers::findSavedServer_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("found");
    // Scheme, host and port decide the match: upper case is folded, 443 equals no port under
    // https, and the path is ignored.
    QTest::newRow("same broker, other spelling and path") << "HTTPS://BROKER.example:443/x/T/S"
                                                          << "saved";
    QTest::newRow("a link's scheme") << "daass://broker.example/T/S"
                                     << "saved";
    QTest::newRow("plain HTTP: another broker") << "http://broker.example"
                                                << "";
    QTest::newRow("another port") << "https://broker.example:8443"
                                  << "";
    QTest::newRow("a runtime server does not count") << "https://runtime.example"
                                                     << "";
    // The runtime server with this address is added first, so the search has to go on past it.
    QTest::newRow("the saved one behind a runtime one") << "https://both.example"
                                                        << "both-saved";
    QTest::newRow("a name that only ends like it") << "https://evilbroker.example"
                                                   << "";
}

void TestServers::findSavedServer()
{
    QFETCH(QString, url);
    QFETCH(QString, found);
    Servers registry;
    registry.addServer("saved", "https://broker.example/portal", true);
    registry.addServer("runtime", "https://runtime.example", false);
    registry.addServer("both-runtime", "https://both.example", false);
    registry.addServer("both-saved", "both.example", true);
    const Server *server = registry.findSavedServer(QUrl(url));
    QCOMPARE(server ? server->getId() : QString(), found);
}

void TestServers::removeServerDeferred()
{
    Servers registry;
    Server *server = registry.addServer("id", "b", true);
    QPointer<Server> guard(server);

    Server stranger("x", "h", true);
    QSignalSpy will(&registry, &Servers::serverWillRemoved);
    QSignalSpy did(&registry, &Servers::serverDidRemoved);
    QVERIFY(!registry.removeServer(&stranger));
    QCOMPARE(will.count() + did.count(), 0);

    QStringList order;
    connect(&registry, &Servers::serverWillRemoved, this,
            [&] { order << QStringLiteral("will %1").arg(registry.getServers().size()); });
    connect(&registry, &Servers::serverDidRemoved, this,
            [&] { order << QStringLiteral("did %1").arg(registry.getServers().size()); });
    QVERIFY(registry.removeServer(server));
    // The first signal still finds the server in the list, the second finds it gone.
    QCOMPARE(order, QStringList({"will 1", "did 0"}));
    QVERIFY(guard);
    // The object is still alive but no longer listed, so a second removal is refused.
    QVERIFY(!registry.removeServer(server));

    // The deletion is a posted event, and the null receiver delivers those of all objects. Until
    // here handlers may still use the pointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(guard.isNull());
}

void TestServers::destructorDeletesAll()
{
    auto *registry = new Servers;
    QPointer<Server> a = registry->addServer("a", "a", true);
    QPointer<Server> b = registry->addServer("b", "b", true);
    QSignalSpy will(registry, &Servers::serverWillRemoved);
    delete registry;
    // The registry's destructor deletes at once, with no posted event needed, and announces
    // nothing.
    QVERIFY(a.isNull() && b.isNull());
    QCOMPARE(will.count(), 0);
}

QTEST_GUILESS_MAIN(TestServers)
#include "tst_servers.moc"
