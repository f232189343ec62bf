/*
 * Checks Workplace alone and against a Server: values derived from its properties, transport
 * lookup, the timed state change, group comparison and the ownership of its connection handle.
 * Tests that need nothing from a server pass a null one, and two tests delete the server midway to
 * show that the workplace copes with its loss. Signal spies count exact emissions, so a setter
 * that signals without a change fails just like one that stays silent.
 */
#include "server.h"

#include "propertysetters.h"
#include "workplace.h"
#include "workplaceconnection.h"

#include <QSignalSpy>
#include <QtTest>

class TestWorkplace : public QObject
{
    Q_OBJECT

private slots:
    void everyPropertySetter();
    void displayedName();
    void fullImgUrl_data();
    void fullImgUrl();
    void fullImgUrlWithoutServer();
    void validHelpUrl_data();
    void validHelpUrl();
    void actualApiVersion();
    void findTransport();
    void setTransports();
    void setGroup();
    void statusText();
    void stateChangingTimer();
    void stateChangingSetter();
    void groupEquality_data();
    void groupEquality();
    void connectionHandle();
};

void TestWorkplace::everyPropertySetter()
{
    // Declared before the workplace, so it is destroyed after it and the pointer stays valid
    // throughout the check.
    Server server("id", "h", true);
    Workplace w(&server, "w");
    PropertySetters::check(&w);
}

void TestWorkplace::displayedName()
{
    Workplace w(nullptr, "w");
    w.setName("name");
    QCOMPARE(w.getDisplayedName(), QStringLiteral("name"));
    // The published name takes precedence once it is set, and the plain name serves until then.
    w.setPublishedName("published");
    QCOMPARE(w.getDisplayedName(), QStringLiteral("published"));
}

void TestWorkplace::fullImgUrl_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<int>("port");
    QTest::addColumn<QUrl>("expected");
    QTest::newRow("broker on 8443") << "https" << 8443 << QUrl("https://h:8443/img/a b.png");
    // QUrl uses -1 for "no port given", so the expected address has no port part.
    QTest::newRow("default port") << "https" << -1 << QUrl("https://h/img/a b.png");
    QTest::newRow("http") << "http" << 8080 << QUrl("http://h:8080/img/a b.png");
}

void TestWorkplace::fullImgUrl()
{
    QFETCH(QString, scheme);
    QFETCH(int, port);
    QFETCH(QUrl, expected);
    Server server("id", "h", true);
    server.setScheme(scheme);
    server.setPort(port);
    // None of the expected addresses contains this path: the image address starts at the root of
    // the host, not below the server's own path.
    server.setPath("/vdi");
    Workplace w(&server, "w");
    w.setImgUrl("/img/a b.png");
    QCOMPARE(w.getFullImgUrl(), expected);
}

void TestWorkplace::fullImgUrlWithoutServer()
{
    // On the heap so that it can go before the workplace does. Afterwards getServer() must be null
    // and not a dangling pointer.
    auto *server = new Server("id", "h", true);
    Workplace w(server, "w");
    w.setImgUrl("/img.png");
    delete server;
    QVERIFY(w.getFullImgUrl().isEmpty());
    QVERIFY(!w.getServer());
}

void TestWorkplace::validHelpUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << ""
                           << "";
    // Text that is not accepted gives an empty string; it is not completed with a scheme.
    QTest::newRow("no scheme") << "help.example/page"
                               << "";
    // Broken in two ways: a blank inside the host name and a port above 65535.
    QTest::newRow("invalid") << "http://exa mple.com:99999"
                             << "";
    QTest::newRow("https with path") << "https://help.example/a"
                                     << "https://help.example/a";
    QTest::newRow("http") << "http://help.example"
                          << "http://help.example";
}

void TestWorkplace::validHelpUrl()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(Workplace::getValidHelpUrl(text), expected);
}

void TestWorkplace::actualApiVersion()
{
    auto *server = new Server("id", "h", true);
    server->setVersion("6.1");
    Workplace w(server, "w");
    QCOMPARE(w.getActualApiVersion(), QStringLiteral("6.1"));
    // The workplace's own version overrides the one taken from the server.
    w.setApiVersion("7.0");
    QCOMPARE(w.getActualApiVersion(), QStringLiteral("7.0"));
    // Emptying the own version leaves only the server as a source, and with the server deleted the
    // result has to be empty.
    w.setApiVersion("");
    delete server;
    QVERIFY(w.getActualApiVersion().isEmpty());
}

void TestWorkplace::findTransport()
{
    Workplace w(nullptr, "w");
    // "RDP" is the id of the first transport and the name of the second, so the type returned
    // tells which one matched.
    w.setTransports(
        {WorkplaceTransport("RDP", "first", "a"), WorkplaceTransport("second", "RDP", "b")});
    bool found = false;
    // an earlier transport's id wins over a later transport's name
    QCOMPARE(w.findTransport("RDP", &found).getType(), QStringLiteral("a"));
    QVERIFY(found);
    QCOMPARE(w.findTransport("second", &found).getType(), QStringLiteral("b"));

    // The lookup is case-sensitive. found is still true from the call before, so this also proves
    // that a miss writes false instead of leaving the variable alone.
    const WorkplaceTransport none = w.findTransport("rdp", &found);
    QVERIFY(!found);
    QVERIFY(none.getId().isEmpty() && none.getName().isEmpty() && none.getType().isEmpty());
    // The found argument may be left out; an empty transport then is the only sign of a miss.
    QVERIFY(w.findTransport("missing").getId().isEmpty());
}

void TestWorkplace::setTransports()
{
    Workplace w(nullptr, "w");
    const QList<WorkplaceTransport> list = {WorkplaceTransport("1", "a", "x"),
                                            WorkplaceTransport("2", "b", "y")};
    QSignalSpy spy(&w, &Workplace::transportsChanged);
    w.setTransports(list);
    // An equal list is no change and must not signal again.
    w.setTransports(list);
    QCOMPARE(spy.count(), 1);

    w.setSelectedTransport(1);
    // The same two transports in another order do count as a change. The selection is an index and
    // stays 1, which now means the transport that was first before.
    w.setTransports({list.at(1), list.at(0)});
    QCOMPARE(spy.count(), 2);
    QCOMPARE(w.getSelectedTransport(), 1);
    QCOMPARE(spy.last().at(0).value<QList<WorkplaceTransport>>(), w.getTransports());
}

void TestWorkplace::setGroup()
{
    Workplace w(nullptr, "w");
    QSignalSpy spy(&w, &Workplace::groupChanged);
    const WorkplaceGroup group("g", "G", 2, "c", "i", "/u");
    w.setGroup(group);
    w.setGroup(group);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<WorkplaceGroup>(), group);
    // The type must be registered under its name, which Qt needs to carry it through queued
    // signals.
    QVERIFY(QMetaType::type("WorkplaceGroup") != QMetaType::UnknownType);
}

// The flags are added and never cleared, so each step shows which text wins: maintenance over in
// use, and in use over to be replaced.
void TestWorkplace::statusText()
{
    Workplace w(nullptr, "w");
    QVERIFY(w.getStatusText().isEmpty());
    w.setToBeReplaced(true);
    QCOMPARE(w.getStatusText(), QStringLiteral("To be replaced"));
    w.setInUse(true);
    QCOMPARE(w.getStatusText(), QStringLiteral("In Use"));
    w.setMaintenance(true);
    QCOMPARE(w.getStatusText(), QStringLiteral("Maintenance"));
}

void TestWorkplace::stateChangingTimer()
{
    Workplace w(nullptr, "w");
    QSignalSpy spy(&w, &Workplace::stateChangingChanged);

    w.setInStateChanging(1);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    // prolonged without a second "true"
    w.setInStateChanging(1);
    QCOMPARE(spy.count(), 1);
    // The macro runs the event loop while it waits, without which the timer could not fire. The
    // second start above only extended the time, so a single "false" ends both.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 5000);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
    QVERIFY(!w.isStateChanging());

    // ended at once by a zero
    w.setInStateChanging(30);
    w.setInStateChanging(0);
    // Two signals came from the first change; starting with 30 and ending with 0 add one each,
    // which makes four.
    QCOMPARE(spy.count(), 4);
    QVERIFY(!w.isStateChanging());
    // Nothing is in progress any more, so a negative value has nothing to end and signals nothing.
    w.setInStateChanging(-1);
    QCOMPARE(spy.count(), 4);
}

void TestWorkplace::stateChangingSetter()
{
    Workplace w(nullptr, "w");
    QSignalSpy spy(&w, &Workplace::stateChangingChanged);
    w.setInStateChanging(1);
    // the setter ends the change and stops its timer: no late "false" follows
    w.setStateChanging(false);
    w.setStateChanging(true);
    // "true" from the start, "false" from the first setter call and "true" from the second.
    QCOMPARE(spy.count(), 3);
    QVERIFY(w.isStateChanging());
    auto *timer = w.findChild<QTimer *>();
    QVERIFY(timer);
    // A change begun by the plain setter has no time limit. A timer still running from
    // setInStateChanging(1) would end it too early.
    QVERIFY(!timer->isActive());
}

void TestWorkplace::groupEquality_data()
{
    QTest::addColumn<WorkplaceGroup>("other");
    QTest::addColumn<bool>("equal");
    // Each further row differs from this group in one field only, so a field left out of the
    // comparison fails under its own name.
    QTest::newRow("same") << WorkplaceGroup("g", "G", 1, "c", "i", "u") << true;
    QTest::newRow("id") << WorkplaceGroup("x", "G", 1, "c", "i", "u") << false;
    QTest::newRow("name") << WorkplaceGroup("g", "x", 1, "c", "i", "u") << false;
    QTest::newRow("priority") << WorkplaceGroup("g", "G", 2, "c", "i", "u") << false;
    QTest::newRow("comments") << WorkplaceGroup("g", "G", 1, "x", "i", "u") << false;
    QTest::newRow("picture id") << WorkplaceGroup("g", "G", 1, "c", "x", "u") << false;
    QTest::newRow("picture url") << WorkplaceGroup("g", "G", 1, "c", "i", "x") << false;
}

void TestWorkplace::groupEquality()
{
    QFETCH(WorkplaceGroup, other);
    QFETCH(bool, equal);
    const WorkplaceGroup group("g", "G", 1, "c", "i", "u");
    QCOMPARE(group == other, equal);
    // Both operators are checked, because they could disagree if one ignored a field.
    QCOMPARE(group != other, !equal);
}

void TestWorkplace::connectionHandle()
{
    auto *w = new Workplace(nullptr, "w");
    // QPointer turns null when its object is destroyed, which lets the last check prove that the
    // handle goes together with its workplace.
    QPointer<WorkplaceConnection> handle = w->getConnection();
    QVERIFY(handle);
    QCOMPARE(handle->getWorkplace(), w);
    handle->setTransport(WorkplaceTransport("1", "n", "t"));
    handle->setTicket("ticket");
    handle->setScrambler("s");
    QCOMPARE(handle->getTransport(), WorkplaceTransport("1", "n", "t"));
    QCOMPARE(handle->getTicket(), QStringLiteral("ticket"));
    QCOMPARE(handle->getScrambler(), QStringLiteral("s"));
    delete w;
    QVERIFY(handle.isNull());
}

QTEST_GUILESS_MAIN(TestWorkplace)
#include "tst_workplace.moc"
