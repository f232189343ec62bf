#ifndef BROKERPROFILE_H
#define BROKERPROFILE_H

#include "selvarinerestapi.h"
#include "testbroker.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

// A loopback test broker that behaves like a broker of one version: discovery answers with the
// module map that version offers, and every path of that version's endpoint catalogue is
// served (placeholders match any one path segment). Request tests take their addresses from
// here instead of writing routes by hand, and replace the answer of one call with answer().
//
//   TestBroker broker;
//   QVERIFY(broker.start());
//   BrokerProfile profile(&broker, "7.0.2");
//   profile.install();
//   profile.answer(SelvarineRestApi::DiscoverInfo, TestReply::json(R"({"fqdn":"b", ...})"));
//   ... run a task against profile.baseUrl() ...
//   QCOMPARE(profile.requestsFor(SelvarineRestApi::DiscoverInfo).size(), 1);
class BrokerProfile
{
public:
    // basePath, such as "/vdi", is where the broker's API lives below the host.
    BrokerProfile(TestBroker *broker, const QString &version, const QString &basePath = QString());

    QString version() const;
    TestBroker *testBroker() const;
    QString basePath() const;
    // The address a server keeps for this broker (Server::getFullUrl()).
    QUrl baseUrl() const;

    // module identifier -> (module version -> address), every module version the catalogue of
    // this broker version uses.
    QMap<QString, QMap<QString, QString>> modules() const;
    // The discovery reply: {"server":{"version":...},"modules":[{"id":...,"versions":[...]}]}.
    QByteArray discoveryJson() const;

    // The raw path a call of this broker goes to, base path included.
    QString pathOf(SelvarineRestApi::API api,
                   const QMap<QString, QString> &replacements = QMap<QString, QString>()) const;

    // Routes for the discovery and for every catalogue call (any method, answered 200 "{}";
    // the server information call answers a sample record). Later routes win, so answer()
    // afterwards replaces one of them.
    void install();
    void answer(SelvarineRestApi::API api, const TestReply &reply, const QByteArray &method = "*");
    void answer(SelvarineRestApi::API api, const QList<TestReply> &replies,
                const QByteArray &method = "*");
    void answer(SelvarineRestApi::API api, const TestReplyHandler &handler,
                const QByteArray &method = "*");

    // The requests that reached the path of that call.
    QList<TestRequest> requestsFor(SelvarineRestApi::API api) const;

    static QByteArray sampleDiscoverInfo();

private:
    QString pattern(SelvarineRestApi::API api) const;

    TestBroker *broker;
    QString brokerVersion;
    QString base;
};

#endif // BROKERPROFILE_H
