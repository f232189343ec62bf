/*
 * Feeds JSON replies to the connection, pre-connection and agent records and checks what they
 * accept, which defaults they fall back to, and how they are written and copied. fullReply()
 * supplies one complete reply, from which without() and withNested() derive variants with a single
 * change. The predicate and expiry tests skip JSON and set fields directly. The last test reads
 * key order and optional keys from the records themselves, which are the rules behind the accepted
 * and refused replies of the earlier tests. Every test builds its own records, so the order of the
 * tests does not matter.
 */
#include "selvarinerestapi_4_0_0_connectioninfo.h"
#include "selvarinerestapi_4_0_0_error.h"
#include "selvarinerestapi_4_1_0_preconnectioninfo.h"
#include "selvarinerestapi_4_1_0_webauth.h"
#include "selvarinerestapi_4_3_0_agent_sso.h"
#include "selvarinerestapi_5_0_0_agent_ssa.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSharedPointer>
#include <QtTest>

// The declaredKeys table stores records in a column of this type, and addColumn() and QFETCH work
// only with types known to the meta-type system. The declaration has to come before their first
// use.
Q_DECLARE_METATYPE(QSharedPointer<JsonGadget>)

using ConnectionInfo = SelvarineRestApi_4_0_0_connectionInfo;
using PreconnectionInfo = SelvarineRestApi_4_1_0_preconnectionInfo;

namespace {

// A connection-information reply that uses every nested record at least once.
QJsonObject fullReply()
{
    // Some gaps here are deliberate test data for fullRecord(): the second transport has no type
    // and ssa has no timeout, so defaults are also tried inside records that are partly filled.
    // unknown_key must be ignored on reading and is looked for again in writeBack().
    return QJsonDocument::fromJson(R"({
        "policies": [{"type": "ColorDepthPolicy", "value": "24bit"},
                     {"type": "SSOEnabledPolicy", "value": "1"}],
        "agent": {"api": "agent.example:8443", "proxy": "proxy.example/agent", "timeout": 30},
        "ssa": {"api": "agent.example:9443", "data": "opaque", "transport_token": "tt"},
        "suid": "gusid-1",
        "uizr": "ursi-1",
        "service": {"name": "Desk", "id": "w1", "help_url": "help.example",
                    "group": {"priority": 3, "id": "g1", "name": "Group"},
                    "transports": [{"id": "t1", "name": "RDP", "type": "RDPTransport"},
                                   {"id": "t2", "name": "SPICE"}]},
        "reconnectToken": "rt-1",
        "auth": {"authId": 7, "auth": "AD", "authSmallName": "ad", "type": "LDAPAuth",
                 "domain_name": "corp.example",
                 "authMeta": {"kerberos_support": true, "pkinit_support": "yes"}},
        "transport_data": {"uuid": "u1", "name": "RDP", "data_type": "RDPTransport"},
        "user": {"name": "alice", "is_meta": true},
        "host": "10.0.0.5",
        "port": "3389",
        "proxy": "proxy.example/rdp",
        "proxy_expired_at": "2025-03-01T08:15:30.250Z",
        "transport": "RDPTransport",
        "transportParams": {"username": "alice", "tlsPort": 5900},
        "ticket": "tk-2",
        "unknown_key": {"ignored": true}
    })")
        .object();
}

QByteArray text(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Works on its own copy of the object, so the caller's reply stays complete and can serve the next
// row.
QJsonObject without(QJsonObject object, const QString &key)
{
    object.remove(key);
    return object;
}

// Changes one key one level down; an undefined value removes it. toObject() returns a copy, so the
// nested object has to be inserted again or the change would be lost. If the outer key is missing
// or holds something other than an object, the work starts from an empty object.
QJsonObject withNested(QJsonObject object, const QString &key, const QString &nestedKey,
                       const QJsonValue &value)
{
    QJsonObject nested = object.value(key).toObject();
    if (value.isUndefined())
        nested.remove(nestedKey);
    else
        nested.insert(nestedKey, value);
    object.insert(key, nested);
    return object;
}

// Writes the record and reads the text back as plain JSON, independent of the record's own parser.
// Broken text gives an empty object, which then fails the comparison with the expected keys or
// values.
QJsonObject parseBack(const JsonGadget &record)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(record.toText(false), &error);
    return error.error == QJsonParseError::NoError ? document.object() : QJsonObject();
}

} // namespace

// Qt Test finds the tests through the private slots. A slot ending in _data runs first and fills
// the table, then the slot of the same name runs once for each row.
class TestConnectionInfo : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void failedParseKeepsRecord();
    void minimalDefaults();
    void fullRecord();
    void writeBack();
    void copies();
    void predicates_data();
    void predicates();
    void preconnection_data();
    void preconnection();
    void preconnectionPredicates();
    void proxyExpiredAt_data();
    void proxyExpiredAt();
    void agentPayloads();
    void declaredKeys_data();
    void declaredKeys();
};

// Rows built from the full reply differ from it in one place, so a wrong result points at that
// key. The full reply itself is the first row and must parse, otherwise the refusals below it
// would prove nothing.
void TestConnectionInfo::parse_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");

    const QJsonObject full = fullReply();
    QTest::newRow("full reply") << text(full) << true;
    // These two keys are the whole minimum. The parameters may be an empty object, but the key has
    // to be there.
    QTest::newRow("transport and empty params only")
        << QByteArray(R"({"transport":"RDPTransport","transportParams":{}})") << true;
    QTest::newRow("no transport") << text(without(full, "transport")) << false;
    QTest::newRow("no transportParams") << text(without(full, "transportParams")) << false;
    // A null is not the same as an empty object: the key is present, yet the reply is refused.
    QTest::newRow("transportParams null")
        << QByteArray(R"({"transport":"RDPTransport","transportParams":null})") << false;
    // service as a whole may be left out, as the minimal row shows, but once it is sent its own
    // required keys count.
    QTest::newRow("service without group")
        << text(withNested(full, "service", "group", QJsonValue::Undefined)) << false;
    QTest::newRow("service without id")
        << text(withNested(full, "service", "id", QJsonValue::Undefined)) << false;
    // The whole group is replaced and keeps id and name, so priority is the one key missing.
    QTest::newRow("group without priority")
        << text(withNested(full, "service", "group", QJsonObject{{"id", "g"}, {"name", "n"}}))
        << false;
    // The fault lies inside an array element, two levels down, and still has to fail the whole
    // reply.
    QTest::newRow("transport element without name")
        << text(withNested(full, "service", "transports", QJsonArray{QJsonObject{{"id", "t"}}}))
        << false;
    QTest::newRow("auth without authId")
        << text(withNested(full, "auth", "authId", QJsonValue::Undefined)) << false;
    QTest::newRow("transport_data without data_type")
        << text(withNested(full, "transport_data", "data_type", QJsonValue::Undefined)) << false;
    // policies is an array, which withNested() cannot edit because it treats the outer value as an
    // object. The key is therefore overwritten in a copy.
    QJsonObject policyWithoutValue = full;
    policyWithoutValue.insert("policies", QJsonArray{QJsonObject{{"type", "X"}}});
    QTest::newRow("policy without value") << text(policyWithoutValue) << false;
    // An optional key may be absent but not null: without agent the reply parses, with a null
    // agent it does not.
    QJsonObject agentNull = full;
    agentNull.insert("agent", QJsonValue::Null);
    QTest::newRow("agent null") << text(agentNull) << false;
    // A single object is not accepted in place of a list with one element, even though its keys
    // are those of a policy.
    QJsonObject policiesObject = full;
    policiesObject.insert("policies", QJsonObject{{"type", "X"}, {"value", "1"}});
    QTest::newRow("policies not an array") << text(policiesObject) << false;
    // Records nested in transportParams check their required keys as well, although the parameters
    // may be empty as a whole.
    QTest::newRow("voka channel without priority") << QByteArray(R"({"transport":"VOKATransport",
                          "transportParams":{"voka_channels":[{"channel_name":"c1"}]}})")
                                                   << false;
    // This is valid JSON, but the record needs an object at the top level.
    QTest::newRow("array document") << QByteArray("[]") << false;
    QTest::newRow("not json") << QByteArray("<html/>") << false;
}

void TestConnectionInfo::parse()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);

    ConnectionInfo info;
    QCOMPARE(info.fromText(json), ok);
}

void TestConnectionInfo::failedParseKeepsRecord()
{
    // the connection flow keeps its record when a later reply turns out unusable
    ConnectionInfo info;
    QVERIFY(info.fromText(text(fullReply())));
    // The copy must be taken before the second parse, as it is the reference for the values that
    // have to survive.
    const ConnectionInfo before = info;
    // The refused reply is usable up to its service, which lacks the group. A parser that wrote
    // straight into the record would lose the group name compared below.
    QVERIFY(
        !info.fromText(text(withNested(fullReply(), "service", "group", QJsonValue::Undefined))));
    QCOMPARE(info.host, before.host);
    QCOMPARE(info.service.group.name, before.service.group.name);
}

// Pins the value that each of these optional keys takes when the reply leaves it out. The nested
// records are not sent at all here, so their defaults must come from the records themselves.
void TestConnectionInfo::minimalDefaults()
{
    ConnectionInfo info;
    QVERIFY(info.fromText(R"({"transport":"RDPTransport","transportParams":{}})"));

    QCOMPARE(info.transport, QStringLiteral("RDPTransport"));
    QVERIFY(info.host.isEmpty());
    QVERIFY(info.port.isEmpty());
    QVERIFY(info.proxy.isEmpty());
    QVERIFY(info.proxy_expired_at.isEmpty());
    QVERIFY(info.ticket.isEmpty());
    QVERIFY(info.reconnectToken.isEmpty());
    QVERIFY(info.policies.isEmpty());
    // The two timeouts have different defaults, 60 for agent and 5 for ssa, so they must not be
    // merged into one.
    QCOMPARE(info.agent.timeout, 60);
    QCOMPARE(info.ssa.timeout, 5);
    // This flag and redirectAudio below default to true, unlike the other flags checked here; a
    // reply has to send false to turn them off.
    QCOMPARE(info.service.allowed_show_pool, true);
    QCOMPARE(info.service.group.priority, 0);
    QCOMPARE(info.user.is_meta, false);
    QCOMPARE(info.auth.authId, 0);
    QCOMPARE(info.auth.authMeta.kerberos_support, false);
    QCOMPARE(info.transport_data.nets_positive, false);
    QCOMPARE(info.transportParams.redirectAudio, true);
    // A missing tlsPort reads as -1, which cannot be mistaken for a real port number.
    QCOMPARE(info.transportParams.tlsPort, -1);
}

void TestConnectionInfo::fullRecord()
{
    ConnectionInfo info;
    QVERIFY(info.fromText(text(fullReply())));

    QCOMPARE(info.policies.size(), 2);
    QCOMPARE(info.policies.at(0).type, QStringLiteral("ColorDepthPolicy"));
    QCOMPARE(info.policies.at(1).value, QStringLiteral("1"));
    // find() picks the entry whose type matches the requested policy and returns its value. Of the
    // two policies in the reply the first one matches, giving "24bit".
    QCOMPARE(SelvarineRestApi_4_3_0_policies::find(
                 info.policies, SelvarineRestApi_4_3_0_policies::ColorDepthPolicy, "6.1"),
             QStringLiteral("24bit"));
    QCOMPARE(info.agent.api, QStringLiteral("agent.example:8443"));
    QCOMPARE(info.agent.proxy, QStringLiteral("proxy.example/agent"));
    QCOMPARE(info.agent.timeout, 30);
    QCOMPARE(info.ssa.data, QStringLiteral("opaque"));
    QCOMPARE(info.ssa.transport_token, QStringLiteral("tt"));
    // ssa was sent, but without a timeout. The default applies to each missing key, not just to a
    // missing record.
    QCOMPARE(info.ssa.timeout, 5);
    QCOMPARE(info.suid, QStringLiteral("gusid-1"));
    QCOMPARE(info.uizr, QStringLiteral("ursi-1"));
    QCOMPARE(info.service.id, QStringLiteral("w1"));
    QCOMPARE(info.service.help_url, QStringLiteral("help.example"));
    QCOMPARE(info.service.group.priority, 3);
    QCOMPARE(info.service.transports.size(), 2);
    QCOMPARE(info.service.transports.at(0).type, QStringLiteral("RDPTransport"));
    QCOMPARE(info.service.transports.at(1).name, QStringLiteral("SPICE"));
    // The second transport came without a type, which is allowed and leaves the field empty. A
    // missing name would have failed the reply.
    QVERIFY(info.service.transports.at(1).type.isEmpty());
    QCOMPARE(info.reconnectToken, QStringLiteral("rt-1"));
    QCOMPARE(info.auth.authId, 7);
    QCOMPARE(info.auth.domain_name, QStringLiteral("corp.example"));
    QCOMPARE(info.auth.authMeta.kerberos_support, true);
    QCOMPARE(info.auth.authMeta.pkinit_support, QStringLiteral("yes"));
    QCOMPARE(info.user.name, QStringLiteral("alice"));
    QCOMPARE(info.user.is_meta, true);
    QCOMPARE(info.host, QStringLiteral("10.0.0.5"));
    QCOMPARE(info.port, QStringLiteral("3389"));
    QCOMPARE(info.proxy, QStringLiteral("proxy.example/rdp"));
    QCOMPARE(info.ticket, QStringLiteral("tk-2"));
    QCOMPARE(info.transportParams.username, QStringLiteral("alice"));
    QCOMPARE(info.transportParams.tlsPort, 5900);

    // The conversion renames two keys: uuid "u1" becomes id and data_type "RDPTransport" becomes
    // type, while name stays as it is.
    const SelvarineRestApi_2_0_0_transport transport = info.transport_data.toTransport();
    QCOMPARE(transport.id, QStringLiteral("u1"));
    QCOMPARE(transport.name, QStringLiteral("RDP"));
    QCOMPARE(transport.type, QStringLiteral("RDPTransport"));
}

// Writing puts out every declared key, including optional and unset ones, so a written record is
// fuller than the reply it came from. The round trip therefore compares two written forms and not
// the written form with the reply.
void TestConnectionInfo::writeBack()
{
    // a default record: the ten common keys, then the connection's own seven
    const QJsonObject defaults = parseBack(ConnectionInfo());
    QStringList expectedKeys = {"policies",  "agent",
                                "ssa",       "suid",
                                "uizr",      "service",
                                "auth",      "transport_data",
                                "user",      "reconnectToken",
                                "host",      "port",
                                "proxy",     "proxy_expired_at",
                                "transport", "transportParams",
                                "ticket"};
    QStringList keys = defaults.keys();
    // Both lists are sorted so that only the set of keys counts here; declaredKeys() checks their
    // order.
    expectedKeys.sort();
    keys.sort();
    QCOMPARE(keys, expectedKeys);
    // An empty list is written as [] and neither left out nor turned into null, which matters
    // because a policies value that is not an array is refused on reading.
    QCOMPARE(defaults.value("policies"), QJsonValue(QJsonArray()));
    QCOMPARE(defaults.value("agent").toObject().value("timeout"), QJsonValue(60));
    QCOMPARE(defaults.value("service").toObject().value("allowed_show_pool"), QJsonValue(true));
    // Nested records that were never set are still written in full, two levels down.
    QCOMPARE(defaults.value("service").toObject().value("group").toObject().value("priority"),
             QJsonValue(0));
    QCOMPARE(defaults.value("transportParams").toObject().value("voka_channels"),
             QJsonValue(QJsonArray()));

    // a parsed record written back and read again carries the same meaning
    ConnectionInfo info;
    QVERIFY(info.fromText(text(fullReply())));
    const QJsonObject written = parseBack(info);
    QCOMPARE(written.value("service").toObject().value("transports").toArray().size(), 2);
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into more macro arguments.
    QCOMPARE(written.value("policies").toArray().at(0).toObject(),
             (QJsonObject{{"type", "ColorDepthPolicy"}, {"value", "24bit"}}));
    // Keys the record does not declare are dropped on reading, so they cannot be passed on by
    // writing the record again.
    QVERIFY(!written.contains("unknown_key"));
    ConnectionInfo again;
    QVERIFY(again.fromText(info.toText(false)));
    // If a value changed on its way through one write and one read, the second written form would
    // differ from the first.
    QCOMPARE(parseBack(again), written);
}

void TestConnectionInfo::copies()
{
    ConnectionInfo original;
    QVERIFY(original.fromText(text(fullReply())));

    // Copy constructor and assignment are separate functions, so both are tried, and both run
    // before the original is changed.
    ConnectionInfo copy(original);
    ConnectionInfo assigned;
    assigned = original;
    // The changes reach a list element, a whole list, a nested record and a record within a nested
    // record. Data still shared with the original at any of these places would show up in the
    // copies.
    original.service.transports[0].name = "changed";
    original.policies.clear();
    original.transportParams.username = "changed";
    original.auth.authMeta.pkinit_support = "changed";

    for (const ConnectionInfo *info : {&copy, &assigned}) {
        QCOMPARE(info->service.transports.at(0).name, QStringLiteral("RDP"));
        QCOMPARE(info->policies.size(), 2);
        QCOMPARE(info->transportParams.username, QStringLiteral("alice"));
        QCOMPARE(info->auth.authMeta.pkinit_support, QStringLiteral("yes"));
        QCOMPARE(info->ticket, QStringLiteral("tk-2"));
    }
    // The copy must report the meta-object of its own class. With that of a base class, the
    // connection's own keys, such as host or ticket, would be missing from the properties.
    QCOMPARE(copy.metaObject(), &ConnectionInfo::staticMetaObject);

    // the connection flow carries copies in variants and signals
    const QVariant variant = QVariant::fromValue(copy);
    // The meta-type name is that of the real class, not of the short alias used in these tests.
    // Code that looks the type up by string has to use the long name.
    QCOMPARE(variant.typeName(), "SelvarineRestApi_4_0_0_connectionInfo");
    // The lookup by name comes after fromValue(), which registers the type on first use if nothing
    // has done so before.
    QVERIFY(QMetaType::type("SelvarineRestApi_4_0_0_connectionInfo") != QMetaType::UnknownType);
    QCOMPARE(variant.value<ConnectionInfo>().transportParams.username, QStringLiteral("alice"));
    const QVariant preconnection = QVariant::fromValue(PreconnectionInfo());
    QCOMPARE(preconnection.typeName(), "SelvarineRestApi_4_1_0_preconnectionInfo");
}

// For most rows the transport name alone decides: the WSTRDP names need the proxy even when the
// proxy text is empty, and the RDS and ZOLT names also count as terminals. TerminalTransport
// instead takes its kind from the provider and its need for the proxy from a proxy text being
// present.
void TestConnectionInfo::predicates_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("proxy");
    // vdiProxy, rdp, rds, zolt, terminal, providerAllowed
    QTest::addColumn<QList<bool>>("expected");

    using L = QList<bool>;
    QTest::newRow("RDP") << "RDPTransport"
                         << ""
                         << "" << L{false, true, false, false, false, true};
    QTest::newRow("WSTRDP, no proxy") << "WSTRDPTransport"
                                      << ""
                                      << "" << L{true, true, false, false, false, true};
    QTest::newRow("RDS") << "RDSTransport"
                         << ""
                         << "" << L{false, false, true, false, true, true};
    QTest::newRow("RDSWSTRDP") << "RDSWSTRDPTransport"
                               << ""
                               << "" << L{true, false, true, false, true, true};
    QTest::newRow("ZOLT") << "ZOLTTransport"
                          << ""
                          << "" << L{false, false, false, true, true, true};
    QTest::newRow("ZOLTWSTRDP") << "ZOLTWSTRDPTransport"
                                << ""
                                << "" << L{true, false, false, true, true, true};
    QTest::newRow("terminal, rds, no proxy") << "TerminalTransport"
                                             << "rds"
                                             << "" << L{false, false, true, false, true, true};
    // The provider is compared without surrounding blanks and without regard to case, so " RDS "
    // gives the same kind as "rds" in the row above. Only the first flag differs between the two
    // rows, because a proxy is given here.
    QTest::newRow("terminal, RDS between blanks, proxy")
        << "TerminalTransport"
        << " RDS "
        << "wss://p" << L{true, false, true, false, true, true};
    QTest::newRow("terminal, zolt") << "TerminalTransport"
                                    << "Zolt"
                                    << "" << L{false, false, false, true, true, true};
    // "vdi" is neither rds nor zolt, so the record is still a terminal but the provider is not
    // allowed and the last flag turns false.
    QTest::newRow("terminal, vdi") << "TerminalTransport"
                                   << "vdi"
                                   << "" << L{false, false, false, false, true, false};
    QTest::newRow("terminal, no provider") << "TerminalTransport"
                                           << ""
                                           << "" << L{false, false, false, false, true, false};
    // Outside TerminalTransport the provider is not consulted, so "vdi" counts as allowed, and a
    // proxy text does not by itself ask for the VDI proxy.
    QTest::newRow("SPICE, any provider") << "SPICETransport"
                                         << "vdi"
                                         << "wss://p" << L{false, false, false, false, false, true};
    // Transport names are matched with their exact case, unlike provider names. A name that
    // matches nothing sets no type flag, but its provider still counts as allowed.
    QTest::newRow("wrong case") << "rdptransport"
                                << ""
                                << "wss://p" << L{false, false, false, false, false, true};
    // The provider "rds" does not make an unknown transport an RDS one.
    QTest::newRow("unknown name") << "FooTransport"
                                  << "rds"
                                  << "" << L{false, false, false, false, false, true};
}

void TestConnectionInfo::predicates()
{
    QFETCH(QString, transport);
    QFETCH(QString, provider);
    QFETCH(QString, proxy);
    QFETCH(QList<bool>, expected);

    ConnectionInfo info;
    info.transport = transport;
    info.transportParams.provider_type = provider;
    info.proxy = proxy;
    // The order of the calls must match the order of the flags in the table. A failure is reported
    // by list index, counted from 0, so a difference at index 3 means isTypeZOLT().
    const QList<bool> actual = {info.isVdiProxyNeeded(), info.isTypeRDP(),
                                info.isTypeRDS(),        info.isTypeZOLT(),
                                info.isTypeTerminal(),   info.isProviderTypeAllowed()};
    QCOMPARE(actual, expected);
}

// protocol is the one required key of this record. connection_info may be left out, but if it is
// sent, its nested records are checked as strictly as in a connection reply.
void TestConnectionInfo::preconnection_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");

    QTest::newRow("protocol only") << QByteArray(R"({"protocol":"RDPTransport"})") << true;
    QTest::newRow("no protocol") << QByteArray(R"({"retryable":true,"suid":"s"})") << false;
    QTest::newRow("connection_info with service lacking group")
        << QByteArray(R"({"protocol":"RDPTransport",
                          "connection_info":{"service":{"name":"n","id":"i"}}})")
        << false;
    // The nested connection_info has neither transport nor transportParams and still parses, while
    // a ConnectionInfo read on its own would refuse it.
    QTest::newRow("full") << QByteArray(
        R"({"retryable":true,"protocol":"TerminalTransport","suid":"g","uizr":"u",
                          "proxy_use":true,"provider_type":"zolt","ticket":"t2",
                          "connection_info":{"user":{"name":"bob"},
                                             "auth":{"authId":1,"auth":"a","authSmallName":"s",
                                                     "type":"T","domain_name":"d"}}})")
                          << true;
}

void TestConnectionInfo::preconnection()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);

    PreconnectionInfo info;
    QCOMPARE(info.fromText(json), ok);
    // After an expected refusal there are no values to compare.
    if (!ok)
        return;
    // The row name selects the expected values, so renaming that row would send it into the other
    // branch. currentDataTag() returns a plain char pointer; wrapping one side in QByteArray makes
    // this a comparison of text and not of addresses.
    if (QTest::currentDataTag() == QByteArray("protocol only")) {
        QCOMPARE(info.retryable, false);
        QCOMPARE(info.proxy_use, false);
        // The nested record exists with its defaults even though the reply had no connection_info.
        QCOMPARE(info.connection_info.agent.timeout, 60);
        QVERIFY(info.ticket.isEmpty());
    } else {
        QCOMPARE(info.retryable, true);
        QCOMPARE(info.proxy_use, true);
        QCOMPARE(info.suid, QStringLiteral("g"));
        QCOMPARE(info.uizr, QStringLiteral("u"));
        QCOMPARE(info.ticket, QStringLiteral("t2"));
        QCOMPARE(info.connection_info.user.name, QStringLiteral("bob"));
        QCOMPARE(info.connection_info.auth.domain_name, QStringLiteral("d"));
        // The kind follows from two fields together: protocol "TerminalTransport" and
        // provider_type "zolt".
        QVERIFY(info.isTypeZOLT());
        PreconnectionInfo copy = info;
        QCOMPARE(copy.connection_info.user.name, QStringLiteral("bob"));
    }
}

// Tries the rules of the predicates table on the pre-connection record, where the transport name
// is held in protocol and the provider lies directly in the record. One record is changed step by
// step, so each check also depends on the fields set before it.
void TestConnectionInfo::preconnectionPredicates()
{
    PreconnectionInfo info;
    info.protocol = "TerminalTransport";
    info.provider_type = " RDS ";
    QVERIFY(info.isTypeRDS());
    QVERIFY(!info.isTypeZOLT());
    QVERIFY(info.isTypeTerminal());
    QVERIFY(info.isProviderTypeAllowed());
    info.provider_type = "vdi";
    QVERIFY(!info.isTypeRDS());
    QVERIFY(!info.isProviderTypeAllowed());
    QVERIFY(info.isTypeTerminal());
    // provider_type is still "vdi" from the step above. It was refused for the terminal and must
    // now be ignored.
    info.protocol = "WSTRDPTransport";
    QVERIFY(info.isTypeRDP());
    QVERIFY(info.isProviderTypeAllowed());
    info.protocol = "rdptransport";
    QVERIFY(!info.isTypeRDP());
}

// Only one form is accepted: date, T, time with three digits of milliseconds, and a closing Z, 24
// characters in all. An expected default QDateTime is invalid and means that the text has to be
// refused.
void TestConnectionInfo::proxyExpiredAt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");

    QTest::newRow("with milliseconds")
        << "2025-03-01T08:15:30.250Z"
        << QDateTime(QDate(2025, 3, 1), QTime(8, 15, 30, 250), Qt::UTC);
    // a local daylight-saving gap must not move the clock fields
    QTest::newRow("inside a DST gap in Europe")
        << "2025-03-30T02:30:00.000Z" << QDateTime(QDate(2025, 3, 30), QTime(2, 30), Qt::UTC);
    QTest::newRow("no milliseconds") << "2025-03-01T08:15:30Z" << QDateTime();
    QTest::newRow("blank instead of T") << "2025-03-01 08:15:30.250Z" << QDateTime();
    QTest::newRow("no Z") << "2025-03-01T08:15:30.250" << QDateTime();
    QTest::newRow("offset instead of Z") << "2025-03-01T08:15:30.250+01:00" << QDateTime();
    // The text has the right shape, but February has no 30th day, so checking digits and
    // separators is not enough.
    QTest::newRow("impossible date") << "2025-02-30T08:15:30.250Z" << QDateTime();
    // Qt's own parser would take a sign where a digit belongs
    QTest::newRow("signed year") << "+025-03-01T08:15:30.250Z" << QDateTime();
    // In the signed and blank rows the field keeps its width, for example "+1" for "01", so the
    // length of the text gives nothing away and each position has to be checked for a digit.
    QTest::newRow("signed day") << "2025-03-+1T08:15:30.250Z" << QDateTime();
    QTest::newRow("signed milliseconds") << "2025-03-01T08:15:30.+25Z" << QDateTime();
    QTest::newRow("blank in the hour") << "2025-03-01T 8:15:30.250Z" << QDateTime();
    QTest::newRow("lower-case z") << "2025-03-01T08:15:30.250z" << QDateTime();
    // ISO 8601 readers may take 24:00 as the midnight that ends the day; here the hour must stay
    // below 24.
    QTest::newRow("hour 24") << "2025-03-01T24:00:00.000Z" << QDateTime();
    // The last digit of the milliseconds is a five from another script. Unicode counts it as a
    // digit, so a check with QChar::isDigit() would let it through; only 0 to 9 are allowed.
    QTest::newRow("Arabic-Indic digit")
        << QString::fromUtf8("2025-03-01T08:15:30.25\u0665Z") << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
}

void TestConnectionInfo::proxyExpiredAt()
{
    // Inside this test the local variable text hides the helper function of the same name.
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);

    ConnectionInfo info;
    info.proxy_expired_at = text;
    const QDateTime actual = info.getProxyExpiredAt();
    // Validity is compared first; for a refused text there is nothing further to check.
    QCOMPARE(actual.isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(actual, expected);
        // QDateTime compares moments, not clock fields: 08:15 UTC equals 09:15 at an offset of one
        // hour. The time specification and the clock time are therefore checked separately.
        QCOMPARE(actual.timeSpec(), Qt::UTC);
        QCOMPARE(actual.time(), expected.time());
    }
}

void TestConnectionInfo::agentPayloads()
{
    SelvarineRestApi_4_3_0_agent_SSO sso;
    // Two of the seven keys are not enough, as this record has no optional keys. The same record
    // then takes the complete text, so a refusal does not spoil it for later use.
    QVERIFY(!sso.fromText(R"({"username":"u","password":"p"})"));
    QVERIFY(sso.fromText(R"({"username":"u","password":"p","domain":"d","server_id":"s",
                             "pin":"1","client_timezone":"Europe/Berlin","kerberos_ticket":"k"})"));
    QCOMPARE(sso.client_timezone, QStringLiteral("Europe/Berlin"));
    QCOMPARE(parseBack(sso).keys().size(), 7);

    SelvarineRestApi_5_0_0_agent_SSA ssa;
    ssa.username = "u";
    ssa.data = "opaque";
    // Fields that were never set are written as empty strings and not left out, so the text always
    // carries all five keys.
    QCOMPARE(parseBack(ssa), (QJsonObject{{"username", "u"},
                                          {"password", ""},
                                          {"domain", ""},
                                          {"server_id", ""},
                                          {"data", "opaque"}}));

    SSA_cookie cookie;
    QVERIFY(cookie.fromText(R"({"cookie":"c=1"})"));
    QCOMPARE(cookie.cookie, QStringLiteral("c=1"));
    // A reply with a detail must not pass as a cookie. Since each of the two records requires its
    // own key, trying to parse them tells the two answers apart.
    QVERIFY(!cookie.fromText(R"({"detail":"no"})"));
    SSA_detail detail;
    QVERIFY(detail.fromText(R"({"detail":"refused"})"));
    QCOMPARE(detail.detail, QStringLiteral("refused"));
}

void TestConnectionInfo::declaredKeys_data()
{
    // The JSON key order is the declaration order, and the optional keys decide which replies
    // parse at all; QJsonObject sorts its keys, so both are read from the meta-object here.
    QTest::addColumn<QSharedPointer<JsonGadget>>("record");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("optional");

    // For the base record this list serves as both declared and optional keys, so an empty object
    // is enough for it.
    const QStringList base = {"policies", "agent",          "ssa",  "suid",           "uizr",
                              "service",  "reconnectToken", "auth", "transport_data", "user"};
    QTest::newRow("connection information base")
        << QSharedPointer<JsonGadget>(new SelvarineRestApi_6_1_0_connectionInfoBase) << base
        << base;
    // The optional list is compared in order: the connection's own keys come first, then those of
    // the base. transport and transportParams are missing from it, which makes them required, as
    // the rows in parse_data() expect.
    QTest::newRow("connection information")
        << QSharedPointer<JsonGadget>(new ConnectionInfo)
        << base + QStringList{"host",      "port",
                              "proxy",     "proxy_expired_at",
                              "transport", "transportParams",
                              "ticket"}
        << QStringList{"host", "port", "proxy", "ticket", "proxy_expired_at"} + base;
    // protocol is declared but not listed as optional, hence the refusal of the reply without it
    // in preconnection_data().
    QTest::newRow("pre-connection information")
        << QSharedPointer<JsonGadget>(new PreconnectionInfo)
        << QStringList{"retryable",     "protocol",        "suid",  "uizr", "proxy_use",
                       "provider_type", "connection_info", "ticket"}
        << QStringList{"retryable",       "suid",  "uizr", "proxy_use", "provider_type",
                       "connection_info", "ticket"};
    QTest::newRow("agent") << QSharedPointer<JsonGadget>(new SelvarineRestApi_4_3_0_agent)
                           << QStringList{"api", "proxy", "timeout"}
                           << QStringList{"api", "proxy", "timeout"};
    const QStringList ssa = {"api", "proxy", "data", "timeout", "transport_token"};
    QTest::newRow("ssa") << QSharedPointer<JsonGadget>(new SelvarineRestApi_5_0_0_ssa) << ssa
                         << ssa;
    // The first three keys are required, and they include the two that toTransport() turns into id
    // and type.
    QTest::newRow("transport data")
        << QSharedPointer<JsonGadget>(new SelvarineRestApi_6_1_0_transport_data)
        << QStringList{"uuid", "name", "data_type", "comments", "nets_positive", "allowed_oss"}
        << QStringList{"comments", "nets_positive", "allowed_oss"};
    const QStringList user = {"name", "real_name", "state", "is_meta"};
    QTest::newRow("user") << QSharedPointer<JsonGadget>(new SelvarineRestApi_6_1_0_user) << user
                          << user;
    // An empty optional list means that every declared key must be present in a reply.
    QTest::newRow("error") << QSharedPointer<JsonGadget>(new SelvarineRestApi_4_0_0_error)
                           << QStringList{"status_code", "detail"} << QStringList();
    QTest::newRow("web login") << QSharedPointer<JsonGadget>(new SelvarineRestApi_4_1_0_WebAuth)
                               << QStringList{"username", "token", "expires_at"}
                               << QStringList{"expires_at"};
    QTest::newRow("agent SSO") << QSharedPointer<JsonGadget>(new SelvarineRestApi_4_3_0_agent_SSO)
                               << QStringList{"username",       "password", "domain",
                                              "server_id",      "pin",      "client_timezone",
                                              "kerberos_ticket"}
                               << QStringList();
    QTest::newRow("agent SSA") << QSharedPointer<JsonGadget>(new SelvarineRestApi_5_0_0_agent_SSA)
                               << QStringList{"username", "password", "domain", "server_id", "data"}
                               << QStringList();
    QTest::newRow("SSA cookie") << QSharedPointer<JsonGadget>(new SSA_cookie)
                                << QStringList{"cookie"} << QStringList();
    QTest::newRow("SSA detail") << QSharedPointer<JsonGadget>(new SSA_detail)
                                << QStringList{"detail"} << QStringList();
}

// Reaches each record through the base class pointer, so one test serves all classes in the table.
// metaObject() has to return the meta-object of the actual class for this to work.
void TestConnectionInfo::declaredKeys()
{
    QFETCH(QSharedPointer<JsonGadget>, record);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, optional);

    const QMetaObject *meta = record->metaObject();
    QStringList declared;
    // The property count includes inherited properties, and their indexes come first. For the
    // connection information the ten base keys take 0 to 9, so host is found at index 10.
    for (int i = 0; i < meta->propertyCount(); ++i)
        declared << QString::fromLatin1(meta->property(i).name());
    QCOMPARE(declared, keys);
    QCOMPARE(record->optionalProperties(), optional);
    QVERIFY(record->arrayProperty().isEmpty());
}

// The generated moc code is included after the class because the class is defined in this source
// file and that code needs its full definition.
QTEST_GUILESS_MAIN(TestConnectionInfo)
#include "tst_connectioninfo.moc"
