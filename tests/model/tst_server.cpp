/*
 * Tests a broker's Server object: its address and plain settings, the static helpers for URLs, and
 * the list of workplaces it owns. Each test builds its own Server, so nothing carries over from
 * one to the next. Setters are checked for the value kept and for the signals sent, with
 * fullUrlChanged following each change to a part of the address. Workplace tests pass lists of
 * records to setWorkplaces(), which merges them into the objects already held, and then compare
 * order, names, object identity and signals. No broker is contacted; the records are made by the
 * helpers at the top.
 */
#include "server.h"

#include "propertysetters.h"
#include "serverconnection.h"
#include "workplace.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Builds a workplace as the broker would list it. Without a name the id serves as one, so
// record("a") is named "a"; fields not set here keep the defaults of WorkplaceData.
WorkplaceData record(const QString &id, const QString &name = QString(),
                     const QList<WorkplaceTransport> &transports = {})
{
    WorkplaceData data;
    data.id = id;
    data.name = name.isEmpty() ? id : name;
    data.transports = transports;
    return data;
}

// Makes one transport for each id, in the given order. The name follows from the id ("t1" becomes
// "name-t1") and the protocol is the same for all, so lists differ only by ids and order.
QList<WorkplaceTransport> transports(const QStringList &ids)
{
    QList<WorkplaceTransport> list;
    for (const QString &id : ids)
        list.append(WorkplaceTransport(id, QStringLiteral("name-") + id, QStringLiteral("RDP")));
    return list;
}

// Reduces the workplaces to their ids, so that a whole list and its order can be compared in one
// step.
QStringList ids(const QList<Workplace *> &workplaces)
{
    QStringList list;
    for (const Workplace *workplace : workplaces)
        list.append(workplace->getId());
    return list;
}

} // namespace

class TestServer : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void addressSetters_data();
    void addressSetters();
    void setterSignalsOnlyOnChange();
    void everyPropertySetter();
    void passTypeAlwaysSignals();
    void rdpViewerIsConstant();
    void fullUrlPort_data();
    void fullUrlPort();
    void displayUrl_data();
    void displayUrl();
    void normalizedUrl_data();
    void normalizedUrl();
    void brokerOrigin_data();
    void brokerOrigin();
    void isValid_data();
    void isValid();
    void setAuths();
    void setModules();
    void setSetting();

    void mergeDuplicatesAndOrder();
    void mergeRemovesInOrderAndDeletes();
    void mergeAgainstReference_data();
    void mergeAgainstReference();
    void newWorkplaceFilledBeforeAnnounced();
    void transportSelectionKeptById();
    void workplaceLookup();
    void roaming_data();
    void roaming();
    void uniqueGroups();
    void destructorDeletesQuietly();
};

void TestServer::defaults()
{
    Server server("id-1", "broker.example", true);
    QCOMPARE(server.getId(), QStringLiteral("id-1"));
    QCOMPARE(server.getScheme(), QStringLiteral("https"));
    // Port -1 means that none is set, as in QUrl, which is why the full URL below has no port.
    QCOMPARE(server.getPort(), -1);
    QVERIFY(server.getPath().isEmpty());
    QVERIFY(!server.isRuntime());
    // The last constructor argument has the opposite sense of isRuntime(): true gives a server
    // that is not a runtime one.
    QVERIFY(Server("x", "h", false).isRuntime());
    QCOMPARE(server.getFullUrl(), QUrl("https://broker.example"));
    QCOMPARE(server.getRefreshResSec(), 300);
    QCOMPARE(server.getReconnectionAttempts(), 5);
    QCOMPARE(server.getSessionRoaming(), 1);
    QCOMPARE(server.getSessionReconnect(), 1);
    QVERIFY(server.isClientUsePasswordWorkplaceAccess());
    QVERIFY(server.isClientUsePinWorkplaceAccess());
    QVERIFY(server.isRefreshResListOnResLaunch());
    QVERIFY(server.isAllowServerAddressChange());
    QCOMPARE(server.getPassType(), 0);
    QVERIFY(server.getConnection());
    QCOMPARE(server.getConnection()->getServer(), &server);
}

void TestServer::addressSetters_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("stored");
    // Whether a change is expected, seen from the starting state with scheme "https", host
    // "broker.example" and an empty path.
    QTest::addColumn<bool>("signalled");

    QTest::newRow("scheme with separator") << "scheme"
                                           << "http://"
                                           << "http" << true;
    QTest::newRow("scheme case kept") << "scheme"
                                      << "HTTP"
                                      << "HTTP" << true;
    QTest::newRow("scheme https:// is unchanged") << "scheme"
                                                  << "https://"
                                                  << "https" << false;
    QTest::newRow("scheme empty keeps") << "scheme"
                                        << ""
                                        << "https" << false;
    QTest::newRow("scheme starting with colon keeps") << "scheme"
                                                      << ":x"
                                                      << "https" << false;
    // The input is normalised before it is compared: "/" becomes the empty path the server already
    // has, so no signal follows.
    QTest::newRow("path slash becomes empty") << "path"
                                              << "/"
                                              << "" << false;
    QTest::newRow("path gets leading slash") << "path"
                                             << "vdi"
                                             << "/vdi" << true;
    QTest::newRow("path trailing slash stays") << "path"
                                               << "/vdi/"
                                               << "/vdi/" << true;
    QTest::newRow("url same host") << "url"
                                   << "broker.example"
                                   << "broker.example" << false;
    QTest::newRow("url new host") << "url"
                                  << "other.example"
                                  << "other.example" << true;
}

void TestServer::addressSetters()
{
    QFETCH(QString, property);
    QFETCH(QString, input);
    QFETCH(QString, stored);
    QFETCH(bool, signalled);

    Server server("id", "broker.example", true);
    // All handlers write to one list, which shows the order between different signals; a separate
    // QSignalSpy for each could not.
    QStringList order;
    connect(&server, &Server::urlChanged, this, [&] { order << "url"; });
    connect(&server, &Server::schemeChanged, this, [&] { order << "scheme"; });
    connect(&server, &Server::pathChanged, this, [&] { order << "path"; });
    QUrl announced;
    connect(&server, &Server::fullUrlChanged, this, [&](const QUrl &url) {
        order << "fullUrl";
        announced = url;
    });

    // For a name that is not a declared property setProperty() returns false, so a misspelt row
    // fails here.
    QVERIFY(server.setProperty(property.toLatin1(), input));
    QCOMPARE(server.property(property.toLatin1()).toString(), stored);
    if (signalled) {
        // The signal of the changed part comes first, then fullUrlChanged. The URL it carries must
        // already hold the new value.
        QCOMPARE(order, QStringList({property, "fullUrl"}));
        QCOMPARE(announced, server.getFullUrl());
    } else {
        QVERIFY(order.isEmpty());
    }
}

void TestServer::setterSignalsOnlyOnChange()
{
    Server server("id", "h", true);
    QSignalSpy fromServer(&server, &Server::reconnectionAttemptsFromServerChanged);
    QSignalSpy port(&server, &Server::portChanged);
    QSignalSpy full(&server, &Server::fullUrlChanged);
    QSignalSpy comment(&server, &Server::commentChanged);

    server.setReconnectionAttemptsFromServer(true);
    // The second call with the same value must stay silent. The same pattern is used for the port
    // and the comment below.
    server.setReconnectionAttemptsFromServer(true);
    QCOMPARE(fromServer.count(), 1);
    QCOMPARE(fromServer.at(0).at(0).toBool(), true);

    server.setPort(8443);
    server.setPort(8443);
    QCOMPARE(port.count(), 1);
    // One change of port sends two signals, portChanged and fullUrlChanged, since the port is part
    // of the address.
    QCOMPARE(full.count(), 1);
    QCOMPARE(full.at(0).at(0).toUrl(), QUrl("https://h:8443"));

    server.setComment("c");
    server.setComment("c");
    QCOMPARE(comment.count(), 1);

    // no clamping: values from outside are checked where they come in
    server.setRefreshResSec(5);
    QCOMPARE(server.getRefreshResSec(), 5);
}

void TestServer::everyPropertySetter()
{
    Server server("id", "h", true);
    // The two properties named here depart from the usual behaviour of a setter, and each has a
    // test of its own below.
    PropertySetters::check(&server, {"passType"}, {"useSelvarineViewerForRdp"});
}

void TestServer::passTypeAlwaysSignals()
{
    Server server("id", "h", true);
    QSignalSpy spy(&server, &Server::passTypeChanged);
    // 0 is already the default, so neither call changes anything, and yet both are announced.
    // Handlers of passTypeChanged cannot take the signal as proof of a new value.
    server.setPassType(0);
    server.setPassType(0);
    QCOMPARE(spy.count(), 2);
}

void TestServer::rdpViewerIsConstant()
{
    Server server("id", "h", true);
    QSignalSpy spy(&server, &Server::useSelvarineViewerForRdpChanged);
    // The setter is called with the opposite of the fixed value: the property stays true and
    // nothing is announced.
    server.setUseSelvarineViewerForRdp(false);
    QVERIFY(server.isUseSelvarineViewerForRdp());
    QCOMPARE(spy.count(), 0);
}

void TestServer::fullUrlPort_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QUrl>("expected");
    QTest::newRow("none") << -1 << QUrl("https://h/vdi");
    // Only -1 stands for "no port" at the low end; 0 is an ordinary value and shows up in the URL.
    QTest::newRow("zero is put in") << 0 << QUrl("https://h:0/vdi");
    QTest::newRow("highest") << 65535 << QUrl("https://h:65535/vdi");
    // 65535 is the highest port there is. One more is left out of the URL, so the address reads as
    // if no port had been set.
    QTest::newRow("too high") << 65536 << QUrl("https://h/vdi");
}

void TestServer::fullUrlPort()
{
    QFETCH(int, port);
    QFETCH(QUrl, expected);
    Server server("id", "h", true);
    server.setPath("/vdi");
    server.setPort(port);
    QCOMPARE(server.getFullUrl(), expected);
}

void TestServer::displayUrl_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("expected");
    // Only https is left out of the shown address; port and path stay. With http the whole URL is
    // shown, even its default port 80.
    QTest::newRow("https with port and path") << QUrl("https://h:8443/vdi") << "h:8443/vdi";
    QTest::newRow("https bare") << QUrl("https://h") << "h";
    QTest::newRow("http keeps scheme") << QUrl("http://h:80/x") << "http://h:80/x";
}

void TestServer::displayUrl()
{
    QFETCH(QUrl, url);
    QFETCH(QString, expected);
    QCOMPARE(Server::getDisplayUrl(url), expected);
}

void TestServer::normalizedUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("bare host") << "broker.example"
                               << "https://broker.example";
    QTest::newRow("host and port") << "broker.example:8443"
                                   << "https://broker.example:8443";
    QTest::newRow("http kept") << "http://broker.example"
                               << "http://broker.example";
    QTest::newRow("upper-case scheme kept") << "HTTPS://broker.example"
                                            << "HTTPS://broker.example";
    QTest::newRow("mixed-case scheme kept") << "Http://b:80/x"
                                            << "Http://b:80/x";
}

void TestServer::normalizedUrl()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(Server::getNormalizedUrl(text), expected);
}

void TestServer::brokerOrigin_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    // The origin is a form of the address that can be compared as plain text, so each spelling of
    // the same broker has to end in the same string.
    QTest::newRow("case of scheme and host") << "HTTPS://Broker.Example.COM"
                                             << "https://broker.example.com";
    QTest::newRow("default port and path left out") << "https://broker.example.com:443/portal/"
                                                    << "https://broker.example.com";
    QTest::newRow("http's default port") << "http://broker.example.com:80"
                                         << "http://broker.example.com";
    // A port is dropped only if it is the default of its own scheme. 80 belongs to http, so with
    // https it stays, and 443 stays with http.
    QTest::newRow("https on port 80 is another broker") << "https://broker.example.com:80"
                                                        << "https://broker.example.com:80";
    QTest::newRow("http on port 443 is another broker") << "http://broker.example.com:443"
                                                        << "http://broker.example.com:443";
    // The link schemes are turned into web ones, daass into https and daas into http. Path and
    // query name a resource on the broker and are dropped.
    QTest::newRow("daass link") << "daass://broker.example.com/pool/T/S?site_uri=x"
                                << "https://broker.example.com";
    QTest::newRow("daas link with port") << "daas://broker.example.com:8080/T/S"
                                         << "http://broker.example.com:8080";
    QTest::newRow("user name dropped") << "https://alice@broker.example.com"
                                       << "https://broker.example.com";
    // The letter is escaped so that the test does not depend on the encoding of the source file.
    // The host comes out in its ASCII form, the same as if it had been typed that way.
    QTest::newRow("international name in ASCII")
        << QStringLiteral("https://B\u00fccher.example") << "https://xn--bcher-kva.example";
    // The address is shortened to its usual form, from 0:0::1 to ::1. The brackets stay, since
    // they separate it from the port.
    QTest::newRow("IPv6 address") << "https://[0:0::1]:8443"
                                  << "https://[::1]:8443";
    // Without a usable scheme or host the result is empty. Two such addresses would compare equal,
    // so a caller has to rule out the empty string before comparing.
    QTest::newRow("other scheme") << "ftp://broker.example.com"
                                  << "";
    QTest::newRow("no host") << "https:///portal"
                             << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestServer::brokerOrigin()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(Server::getBrokerOrigin(QUrl(url)), expected);
}

void TestServer::isValid_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("noScheme");
    QTest::addColumn<bool>("expected");
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("bare host") << "broker.example" << false << true;
    QTest::newRow("http with port and path") << "http://b:8080/vdi" << false << true;
    QTest::newRow("upper-case https") << "HTTPS://b" << false << true;
    QTest::newRow("ftp") << "ftp://b" << false << false;
    // A broker address may hold scheme, host, port and path. User name, password, query and
    // fragment are each enough to refuse it, as the rows down to the fragment show.
    QTest::newRow("user name") << "https://u@b" << false << false;
    QTest::newRow("password") << "https://u:p@b" << false << false;
    QTest::newRow("query") << "https://b/?a=1" << false << false;
    QTest::newRow("fragment") << "https://b/#f" << false << false;
    // Read as a URL, this has the scheme "b.example" and no host. Typed text therefore has to pass
    // through getNormalizedUrl() first, as in the next row.
    QTest::newRow("host:port without scheme") << "b.example:8443" << false << false;
    QTest::newRow("normalised host:port")
        << Server::getNormalizedUrl("b.example:8443") << false << true;
    // With noScheme set the rule is turned round: a scheme that is fine elsewhere makes the text
    // invalid, and only the bare address passes.
    QTest::newRow("no scheme wanted, has one") << "https://b" << true << false;
    QTest::newRow("no scheme wanted, bare host") << "b" << true << true;
}

void TestServer::isValid()
{
    QFETCH(QString, text);
    QFETCH(bool, noScheme);
    QFETCH(bool, expected);
    Server::ValidateParams params;
    params.noScheme = noScheme;
    QCOMPARE(Server::isValid(text, params), expected);
}

void TestServer::setAuths()
{
    Server server("id", "h", true);
    ServerAuth a(2, "b", "B", "t", "d");
    ServerAuth b(1, "a", "A", "t", "d");
    QSignalSpy spy(&server, &Server::authsChanged);

    // Given as ids 2 and 1, the list comes back as 1 and 2: it is kept sorted by id, not in the
    // order received.
    server.setAuths({a, b});
    QCOMPARE(spy.count(), 1);
    QCOMPARE(server.getAuths().at(0).getId(), 1);
    QCOMPARE(server.getAuths().at(1).getId(), 2);

    // The same entries in another order are no change, because the sorted lists are equal. The
    // count stays at 1.
    server.setAuths({b, a});
    server.setAuths({a, b});
    QCOMPARE(spy.count(), 1);

    // The callback takes part in the comparison, so changing it alone is announced. The entry has
    // id 2 and is therefore found at index 1.
    a.client_callback = "cb";
    server.setAuths({a, b});
    QCOMPARE(spy.count(), 2);
    QCOMPARE(server.getAuths().at(1).client_callback, QStringLiteral("cb"));
}

void TestServer::setModules()
{
    Server server("id", "h", true);
    QSignalSpy spy(&server, &Server::modulesChanged);
    QMap<QString, QMap<QString, QString>> modules;
    modules["auth"]["1"] = "/api/auth/v1";
    server.setModules(modules);
    server.setModules(modules);
    QCOMPARE(spy.count(), 1);
    // Only a value in the inner map differs, with both keys unchanged, so the comparison has to
    // reach down to the innermost level.
    modules["auth"]["1"] = "/api/auth/v1.1";
    server.setModules(modules);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(server.getModules(), modules);
}

void TestServer::setSetting()
{
    // The source differs from the target in id and runtime flag and holds a workplace. These must
    // not be copied, as the last checks show; address and settings must.
    Server source("src", "other.example", false);
    source.setPort(8443);
    source.setPath("/vdi");
    source.setLogin("user");
    source.setRefreshResSec(120);
    source.setRefreshResSecFromServer(true);
    source.setFarmName("farm");
    source.setAuths({ServerAuth(1, "s", "n", "t", "d")});
    source.setWorkplaces({record("w1")});

    Server target("dst", "broker.example", true);
    QSignalSpy full(&target, &Server::fullUrlChanged);
    QSignalSpy passType(&target, &Server::passTypeChanged);
    QSignalSpy auths(&target, &Server::authsChanged);
    target.setSetting(&source);
    // A null source must be accepted and do nothing. If it copied or reset anything,
    // passTypeChanged, sent on every call of its setter, would be counted twice below.
    target.setSetting(nullptr);

    QCOMPARE(target.getFullUrl(), QUrl("https://other.example:8443/vdi"));
    // The scheme is https on both sides and so adds no fourth signal. The URL is announced after
    // each part, so handlers see states between the old and the new address.
    QCOMPARE(full.count(), 3); // url, port, path
    QCOMPARE(passType.count(), 1);
    QCOMPARE(auths.count(), 1);
    QCOMPARE(target.getLogin(), QStringLiteral("user"));
    QCOMPARE(target.getRefreshResSec(), 120);
    QVERIFY(target.isRefreshResSecFromServer());
    QCOMPARE(target.getFarmName(), QStringLiteral("farm"));
    QCOMPARE(target.getId(), QStringLiteral("dst"));
    QVERIFY(!target.isRuntime());
    QVERIFY(target.getWorkplaces().isEmpty());
}

void TestServer::mergeDuplicatesAndOrder()
{
    Server server("id", "h", true);
    QSignalSpy added(&server, &Server::workplaceDidAdded);
    // Four records with one id twice make three workplaces. "b" keeps the place of its first
    // record but takes the name of the last, and it is announced once.
    server.setWorkplaces({record("a"), record("b", "first"), record("b", "second"), record("c")});
    QCOMPARE(ids(server.getWorkplaces()), QStringList({"a", "b", "c"}));
    QCOMPARE(added.count(), 3);
    QCOMPARE(server.getWorkplaceById("b")->getName(), QStringLiteral("second"));

    // an update keeps the objects and the existing order, new ones go to the end
    Workplace *b = server.getWorkplaceById("b");
    // Refers to the list inside the server, so the merge below shows through it. A copy would
    // still read a, b, c.
    const QList<Workplace *> &live = server.getWorkplaces();
    server.setWorkplaces({record("d"), record("b", "third"), record("a")});
    // The broker sent d, b, a. Held ones keep their places whatever the new order, "c" is gone as
    // unlisted, and "d" follows at the end.
    QCOMPARE(ids(live), QStringList({"a", "b", "d"}));
    QCOMPARE(server.getWorkplaceById("b"), b);
    QCOMPARE(b->getName(), QStringLiteral("third"));
}

void TestServer::mergeRemovesInOrderAndDeletes()
{
    Server server("id", "h", true);
    server.setWorkplaces({record("a"), record("b"), record("c"), record("d")});
    // A QPointer turns null when its object is deleted, so the deletion can be checked without
    // touching freed memory.
    QPointer<Workplace> a = server.getWorkplaceById("a");
    QPointer<Workplace> c = server.getWorkplaceById("c");

    QStringList events;
    connect(&server, &Server::workplaceWillRemoved, this,
            [&](Workplace *w) { events << "will " + w->getId(); });
    // The handler still reads the id from the workplace, so the object has to live until
    // workplaceDidRemoved has been delivered and may be deleted only after it.
    connect(&server, &Server::workplaceDidRemoved, this,
            [&](Workplace *w) { events << "did " + w->getId(); });

    server.setWorkplaces({record("b"), record("d")});
    // Each removal is finished before the next begins, in list order, so a handler sees only one
    // workplace leaving at a time.
    QCOMPARE(events, QStringList({"will a", "did a", "will c", "did c"}));
    QVERIFY(a.isNull()); // deleted at once, not deferred
    QVERIFY(c.isNull());

    events.clear();
    server.setWorkplaces({});
    QCOMPARE(events, QStringList({"will b", "did b", "will d", "did d"}));
    QVERIFY(server.getWorkplaces().isEmpty());

    // Built for this server but never put in its list. removeWorkplace() must go by the list and
    // leave it alone: it lives on the stack and must not be deleted.
    Workplace stranger(&server, "x");
    QVERIFY(!server.removeWorkplace(&stranger));
}

void TestServer::mergeAgainstReference_data()
{
    // before: the ids held; update: "id=name" records in broker order
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("update");

    QTest::newRow("same order") << QStringList{"a", "b", "c"} << QStringList{"a=1", "b=2", "c=3"};
    // The new one does not keep the place the broker gave it: the result is a, b, c, x.
    QTest::newRow("new one in the middle")
        << QStringList{"a", "b", "c"} << QStringList{"a=1", "x=2", "b=3", "c=4"};
    QTest::newRow("same order, one dropped")
        << QStringList{"a", "b", "c", "d"} << QStringList{"a=1", "b=2", "d=3"};
    QTest::newRow("duplicate after a positional match")
        << QStringList{"a", "b"} << QStringList{"a=1", "a=2", "b=3"};
    // "c" comes before and after "b". The ids stay a, b, c and the names end up as 1, 3, 4, since
    // the later record of "c" replaces name 2.
    QTest::newRow("duplicate of a later one")
        << QStringList{"a", "b", "c"} << QStringList{"a=1", "c=2", "b=3", "c=4"};
    QTest::newRow("reversed") << QStringList{"a", "b", "c"} << QStringList{"c=1", "b=2", "a=3"};
    QTest::newRow("longer than held")
        << QStringList{"a"} << QStringList{"a=1", "b=2", "c=3", "b=4"};
    QTest::newRow("all new") << QStringList{"a", "b"} << QStringList{"x=1", "y=2"};
    // With nothing held, the second record has to find the workplace made by the first one in the
    // same update: a single "x" named 2.
    QTest::newRow("from nothing") << QStringList{} << QStringList{"x=1", "x=2"};
}

void TestServer::mergeAgainstReference()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, update);

    Server server("id", "h", true);
    QList<WorkplaceData> initial;
    for (const QString &id : before)
        initial.append(record(id, "old"));
    server.setWorkplaces(initial);
    // Remembers the objects from before the update, to tell later whether one was kept or replaced
    // by a new one with the same id.
    QMap<QString, QPointer<Workplace>> objects;
    for (Workplace *w : server.getWorkplaces())
        objects.insert(w->getId(), w);

    // the plain rule: the held ones stay in place, new ones follow in first appearance, the
    // last record of an id wins, the unlisted go
    QStringList expectedIds;
    QMap<QString, QString> expectedNames;
    QList<WorkplaceData> records;
    for (const QString &entry : update) {
        const QString id = entry.section('=', 0, 0);
        records.append(record(id, entry.section('=', 1)));
        // insert() overwrites an earlier value, which gives the rule that the last record wins:
        // "a=1", "a=2" leaves 2.
        expectedNames.insert(id, entry.section('=', 1));
    }
    for (const QString &id : before) {
        if (expectedNames.contains(id))
            expectedIds.append(id);
    }
    // Runs after the held ids are in place, so only new ones are added, each once. For a, b, c
    // updated with a, x, b, c the first loop gives a, b, c and this one adds x.
    for (const WorkplaceData &data : records) {
        if (!expectedIds.contains(data.id))
            expectedIds.append(data.id);
    }

    server.setWorkplaces(records);
    QCOMPARE(ids(server.getWorkplaces()), expectedIds);
    for (Workplace *w : server.getWorkplaces()) {
        QCOMPARE(w->getName(), expectedNames.value(w->getId()));
        if (objects.contains(w->getId()))
            QCOMPARE(objects.value(w->getId()).data(), w);
    }
    // Checked in both directions: an object is gone exactly when its id is missing from the
    // update, so neither a leak nor a needless deletion gets through.
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it)
        QCOMPARE(it.value().isNull(), !expectedNames.contains(it.key()));
}

void TestServer::newWorkplaceFilledBeforeAnnounced()
{
    Server server("id", "h", true);
    QString nameAtWill;
    // -1 cannot be a list size, so a signal that never came is told apart from one that came with
    // an empty list.
    int countAtWill = -1;
    int countAtDid = -1;
    // At this point the workplace already has its data but is not in the list yet, so handlers
    // must use the argument and not look it up. It can be found once workplaceDidAdded arrives.
    connect(&server, &Server::workplaceWillAdded, this, [&](Workplace *w) {
        nameAtWill = w->getName();
        countAtWill = server.getWorkplaces().size();
    });
    connect(&server, &Server::workplaceDidAdded, this,
            [&] { countAtDid = server.getWorkplaces().size(); });

    bool added = false;
    Workplace *w = server.addWorkplace(record("a", "Alpha", transports({"t1"})), &added);
    QVERIFY(added);
    QCOMPARE(nameAtWill, QStringLiteral("Alpha"));
    QCOMPARE(countAtWill, 0);
    QCOMPARE(countAtDid, 1);
    QCOMPARE(w->getServer(), &server);
    QCOMPARE(w->getTransports().size(), 1);

    // For an id already held the same object is updated and returned. The flag is written in this
    // case too, so the true from the first call does not linger.
    QCOMPARE(server.addWorkplace(record("a", "Beta"), &added), w);
    QVERIFY(!added);
    QCOMPARE(w->getName(), QStringLiteral("Beta"));
}

void TestServer::transportSelectionKeptById()
{
    Server server("id", "h", true);
    server.setWorkplaces({record("a", "A", transports({"t1", "t2", "t3"}))});
    Workplace *w = server.getWorkplaceById("a");
    // The selection is an index, here that of t2. A merge has to look up which transport it meant
    // and find its new place.
    w->setSelectedTransport(1);

    // reordered: the same transport stays selected
    server.setWorkplaces({record("a", "A", transports({"t2", "t3", "t1"}))});
    QCOMPARE(w->getSelectedTransport(), 0);
    server.setWorkplaces({record("a", "A", transports({"t3", "t1", "t2"}))});
    QCOMPARE(w->getSelectedTransport(), 2);

    // the selected transport went away: the index stays
    server.setWorkplaces({record("a", "A", transports({"t1", "t3", "t4"}))});
    // t2 is missing from the new list, so index 2 is left as it is and now means t4, another
    // transport than the one chosen.
    QCOMPARE(w->getSelectedTransport(), 2);

    // an index out of range falls back to the transport that was first before
    w->setSelectedTransport(7);
    // Index 7 points past t1, t3, t4, so the first of them, t1, is taken as selected. In the new
    // list t1 stands at index 1.
    server.setWorkplaces({record("a", "A", transports({"t4", "t1"}))});
    QCOMPARE(w->getSelectedTransport(), 1);
}

void TestServer::workplaceLookup()
{
    Server server("id", "h", true);
    server.setWorkplaces({record("Alpha")});
    QVERIFY(server.getWorkplaceById("Alpha"));
    // Ids are compared with regard to case.
    QVERIFY(!server.getWorkplaceById("alpha"));
}

void TestServer::roaming_data()
{
    QTest::addColumn<int>("roaming");
    QTest::addColumn<QStringList>("expected");
    // 1 is the default and has neither of the bits 0x2 and 0x4 set, so nothing is listed.
    QTest::newRow("off") << 1 << QStringList();
    QTest::newRow("disconnected only") << 0x4 << QStringList({"free"});
    QTest::newRow("all in use") << 0x2 << QStringList({"free", "viewed"});
    // 0x2 takes in all that 0x4 would, so setting both gives the same result as 0x2 alone.
    QTest::newRow("both bits") << 0x6 << QStringList({"free", "viewed"});
}

void TestServer::roaming()
{
    QFETCH(int, roaming);
    QFETCH(QStringList, expected);

    WorkplaceData free = record("free");
    free.inUse = true;
    WorkplaceData viewed = record("viewed");
    viewed.inUse = true;
    viewed.viewerConnected = true;
    // This one and the next each miss a single condition: "idle" is not in use, and "nopool" is in
    // use but may not show its pool. Neither appears under any setting.
    WorkplaceData idle = record("idle");
    WorkplaceData noPool = record("nopool");
    noPool.inUse = true;
    noPool.allowedShowPool = false;

    Server server("id", "h", true);
    server.setSessionRoaming(roaming);
    server.setWorkplaces({free, viewed, idle, noPool});

    QStringList listed;
    for (const QPointer<Workplace> &w : server.getWorkplacesForRoaming())
        listed << w->getId();
    QCOMPARE(listed, expected);
}

void TestServer::uniqueGroups()
{
    const WorkplaceGroup shared("g1", "Shared", 5, "", "", "");
    const WorkplaceGroup first("g2", "First", 1, "one", "", "");
    // Differs from the group above in the comment alone, which is enough to make it a group of its
    // own.
    const WorkplaceGroup firstOtherComment("g2", "First", 1, "two", "", "");

    QList<WorkplaceData> list;
    for (const char *id : {"a", "b", "c"}) {
        WorkplaceData data = record(id);
        data.group = shared;
        list << data;
    }
    WorkplaceData d = record("d");
    d.group = first;
    WorkplaceData e = record("e");
    e.group = firstOtherComment;
    list << d << e;

    Server server("id", "h", true);
    server.setWorkplaces(list);
    const QList<WorkplaceGroup> groups = server.getUniqueWorkplaceGroups();
    // Five workplaces give three groups: "a", "b" and "c" share one, while "d" and "e" have one
    // each.
    QCOMPARE(groups.size(), 3);
    // The shared group belongs to the first workplaces but comes last, because groups are ordered
    // by their number, 5 after 1. The order of the two with number 1 is left open here.
    QCOMPARE(groups.last(), shared);
    QVERIFY(groups.contains(first));
    QVERIFY(groups.contains(firstOtherComment));
}

void TestServer::destructorDeletesQuietly()
{
    // Made on the heap because the test itself has to delete it and look at what remains.
    auto *server = new Server("id", "h", true);
    server->setWorkplaces({record("a"), record("b")});
    QPointer<Workplace> a = server->getWorkplaceById("a");
    QPointer<ServerConnection> connection = server->getConnection();
    QSignalSpy removed(server, &Server::workplaceWillRemoved);
    delete server;
    // The spy is an object of its own and can still be read after the server is gone. No removal
    // may be announced, or handlers would be called with a server that is being destroyed.
    QCOMPARE(removed.count(), 0);
    QVERIFY(a.isNull());
    QVERIFY(connection.isNull());
}

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
