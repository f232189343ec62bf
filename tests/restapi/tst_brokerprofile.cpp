/*
 * Starts a local broker, has a profile install one version's catalogue on it, and fetches the
 * addresses over real HTTP to compare status codes, bodies and recorded requests. In each test the
 * broker is started first, then the profile is built on it and installed, and only after that do
 * requests go out. Broker and profile are local to a test, so request counts begin at zero, while
 * the network manager is shared through get().
 */
#include "brokerprofile.h"

#include "selvarinerestapi.h"
#include "testbroker.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

// The fixture that later request tests rely on: a broker of one version serves exactly that
// version's catalogue.
class TestBrokerProfile : public QObject
{
    Q_OBJECT

private slots:
    void servesCatalogue_data();
    void servesCatalogue();
    void answerReplacesOneCall();
    void asyncEnableCreationAndPoll();

private:
    int get(const QUrl &url, QByteArray *body = nullptr);
    QNetworkAccessManager manager;
};

// Makes an asynchronous request look blocking by running the event loop for up to five seconds. A
// timeout gives -1 and leaves body untouched. A connection that fails without an HTTP status gives
// 0, because toInt() of an invalid variant is 0, so neither case can match an expected code.
int TestBrokerProfile::get(const QUrl &url, QByteArray *body)
{
    // The caller owns the reply that the manager returns; the scoped pointer deletes it on the
    // timeout path too.
    QScopedPointer<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 5000))
        return -1;
    if (body)
        *body = reply->readAll();
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

void TestBrokerProfile::servesCatalogue_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("basePath");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("4.3 under /vdi") << "4.3"
                                    << "/vdi";
    QTest::newRow("6.2.4") << "6.2.4"
                           << "";
    QTest::newRow("7.0.2") << "7.0.2"
                           << "/x";
}

void TestBrokerProfile::servesCatalogue()
{
    QFETCH(QString, version);
    QFETCH(QString, basePath);

    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    BrokerProfile profile(&broker, version, basePath);
    profile.install();

    QByteArray body;
    QCOMPARE(get(profile.baseUrl().toString() + "/api/discover", &body), 200);
    QCOMPARE(body, profile.discoveryJson());
    // The version must come back exactly as it was given to the profile: "6.2.4" may not be
    // shortened to "6.2".
    const QVariantMap discovery = QJsonDocument::fromJson(body).toVariant().toMap();
    QCOMPARE(discovery.value("server").toMap().value("version").toString(), version);

    // One value for each placeholder a path template may hold. A template with a new placeholder
    // of the same style needs an entry here, or the check on the expanded path fails.
    const QMap<QString, QString> values{{"___WORKPLACE_ID___", "w1"},
                                        {"___TRANSPORT_ID___", "t1"},
                                        {"___TICKET___", "tk"},
                                        {"___TASK_ID___", "task"},
                                        {"{uuid}", "u-1"}};
    const auto catalogue = SelvarineRestApi(version).getAPI();
    for (auto it = catalogue.cbegin(); it != catalogue.cend(); ++it) {
        const QUrl url = SelvarineRestApi(version).addAPIPath(profile.baseUrl(), it.key(), values);
        QVERIFY2(!url.path().contains("___") && !url.path().contains("{uuid}"),
                 qPrintable(url.toString()));
        QVERIFY2(get(url) == 200, qPrintable(url.toString()));
        // the discovery was asked once already above
        const int expected = it.key() == SelvarineRestApi::ApiDiscover ? 2 : 1;
        QCOMPARE(profile.requestsFor(it.key()).size(), expected);
    }
    // One request per catalogue entry plus the first discovery: ten entries would give eleven. The
    // count has to be taken before the unknown path is requested below.
    QCOMPARE(broker.requestCount(), catalogue.size() + 1);
    QVERIFY(SelvarineRestApi(version).getMissedAPI(profile.modules()).isEmpty());
    QCOMPARE(get(broker.url(basePath + "/api/unknown")), 404);
}

void TestBrokerProfile::answerReplacesOneCall()
{
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    // The short version "7" must appear as v7.0 in the paths and in the announced modules.
    BrokerProfile profile(&broker, "7");
    profile.install();
    profile.answer(SelvarineRestApi::Reconnect, TestReply::withStatus(409), "POST");

    QCOMPARE(profile.pathOf(SelvarineRestApi::Reconnect),
             QStringLiteral("/api/client/v7.0/reconnect"));
    // Only the method named in answer() is replaced; others still reach the installed route.
    QCOMPARE(get(broker.url("/api/client/v7.0/reconnect")), 200);
    QByteArray body;
    QCOMPARE(get(broker.url("/api/discover/info"), &body), 200);
    QCOMPARE(body, BrokerProfile::sampleDiscoverInfo());
    QVERIFY(profile.modules().value("auth").contains("7.0"));
    QCOMPARE(profile.modules().value("client").value("7.0"),
             broker.url("/api/client/v7.0").toString());
}

void TestBrokerProfile::asyncEnableCreationAndPoll()
{
    TestBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    BrokerProfile profile(&broker, "7.0");
    profile.install();

    // the creation goes to the collection, which a 7.0 broker serves as well as the poll
    QCOMPARE(get(broker.url("/api/client/v7.0/enable_async")), 200);
    QCOMPARE(get(broker.url("/api/client/v7.0/enable_async/task-1")), 200);
    // One segment after the collection is taken as the task; a second one must not match the
    // route.
    QCOMPARE(get(broker.url("/api/client/v7.0/enable_async/task-1/more")), 404);
    // Creation and poll both count as EnableAsync, but the 404 address does not, hence two and not
    // three.
    QCOMPARE(profile.requestsFor(SelvarineRestApi::EnableAsync).size(), 2);

    // The list is used up in order across both addresses: the next request gets 201 and the one
    // after it 404.
    profile.answer(SelvarineRestApi::EnableAsync,
                   QList<TestReply>{TestReply::json("{}", 201), TestReply::withStatus(404)});
    QCOMPARE(get(broker.url("/api/client/v7.0/enable_async")), 201);
    QCOMPARE(get(broker.url("/api/client/v7.0/enable_async/task-1")), 404);
}

QTEST_GUILESS_MAIN(TestBrokerProfile)
#include "tst_brokerprofile.moc"
