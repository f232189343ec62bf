/*
 * Tests how records made of gadget properties are read from JSON and written back when a property
 * holds another record or a list of records. Small local records pin down one rule at a time:
 * which converter methods the owner's meta-object must list, which inputs are refused, and that a
 * refused input leaves the record as it was. The later tests take the broker's own records by
 * metatype id, check their converters by name, and send generated JSON through fromText(),
 * toText() and isPropertiesEqual(). That JSON is built by recursion over the meta-objects, so it
 * follows the properties the records declare.
 */
#include "jsongadget.h"
#include "payloadconverters.h"
#include "selvarinerestapi_2_0_0_client.h"
#include "selvarinerestapi_2_0_0_connection_response.h"
#include "selvarinerestapi_2_0_0_discover_api.h"
#include "selvarinerestapi_2_0_0_selvarine_enable_response.h"
#include "selvarinerestapi_2_0_0_workplace.h"
#include "selvarinerestapi_3_3_auth.h"
#include "selvarinerestapi_3_3_selvarine_auth_list_response.h"
#include "selvarinerestapi_4_0_0_connectioninfo.h"
#include "selvarinerestapi_4_0_0_transportparams.h"
#include "selvarinerestapi_4_1_0_preconnectioninfo.h"
#include "selvarinerestapi_4_3_servicelist_response.h"
#include "selvarinerestapi_6_1_0_connectioninfobase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QtTest>

#include <functional>
#include <memory>

// Small records shaped like the broker's workplace list: a workplace with a nested group and a
// list of transports, a list reply in array mode, and a base/derived pair sharing converters.

class TestPayload_transport : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString type MEMBER type)

public:
    // Only type may be absent from the JSON. An element without id or name makes the read of the
    // whole list fail, as {"id":"c"} does in listProperty_data().
    SLVN_JSON_GADGET_METAOBJECT
    QStringList optionalProperties() const override { return {QStringLiteral("type")}; }

    QString id;
    QString name;
    QString type;
};
// Has to come before the type is first used in a QVariant. It also makes
// QList<TestPayload_transport> usable as a metatype, which the transports property below depends
// on.
Q_DECLARE_METATYPE(TestPayload_transport)

class TestPayload_group : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(int priority MEMBER priority)
    Q_PROPERTY(QString comments MEMBER comments)
    Q_PROPERTY(QString id MEMBER id)

public:
    SLVN_JSON_GADGET_METAOBJECT
    QStringList optionalProperties() const override { return {QStringLiteral("comments")}; }

    // The initializer matters: a plain int member would start with an indeterminate value, while
    // writesNestedJson() expects a default group to write 0.
    int priority = 0;
    QString comments;
    QString id;
};
Q_DECLARE_METATYPE(TestPayload_group)

class TestPayload_workplace : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QList<TestPayload_transport> transports MEMBER transports)
    Q_PROPERTY(TestPayload_group group MEMBER group)
    Q_PROPERTY(bool allowed_show_pool MEMBER allowed_show_pool)

public:
    SLVN_JSON_GADGET_METAOBJECT
    QStringList optionalProperties() const override
    {
        // id and group are left out of this list, so both are required. Being optional covers an
        // absent key alone: "transports":null is still refused.
        return {QStringLiteral("transports"), QStringLiteral("allowed_show_pool")};
    }

    QString id;
    QList<TestPayload_transport> transports;
    TestPayload_group group;
    // Starts as true, so a JSON text without this key must leave it true; nestedRecord() checks
    // that in each of its rows.
    bool allowed_show_pool = true;

private:
    // The type given here becomes part of the method names. For the transport list the tests look
    // up toJsonValue_TestPayload_transport, fromJsonValue_TestPayload_transport and
    // fromJsonValue_QList__TestPayload_transport; for the single group they look up the first two
    // forms. A property whose record type has no matching entry here would have no converter of
    // that name.
    SLVN_PAYLOAD_LIST_CONVERTERS(TestPayload_transport)
    SLVN_PAYLOAD_CONVERTERS(TestPayload_group)
};
Q_DECLARE_METATYPE(TestPayload_workplace)

class TestPayload_list_response : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QList<TestPayload_workplace> result MEMBER result)

public:
    // Puts the record in array mode: its JSON is the bare array [...] and not {"result":[...]},
    // which arrayModeList() expects to be refused.
    SLVN_JSON_GADGET_METAOBJECT
    QString arrayProperty() const override { return QStringLiteral("result"); }

    QList<TestPayload_workplace> result;

private:
    SLVN_PAYLOAD_LIST_CONVERTERS(TestPayload_workplace)
};

// Every key optional, a nested record and a secret.
class TestPayload_infoBase : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(TestPayload_workplace service MEMBER service)
    Q_PROPERTY(QString password MEMBER password)

public:
    SLVN_JSON_GADGET_METAOBJECT
    QStringList optionalProperties() const override
    {
        // A missing service keeps the default workplace, but a service that is present must still
        // be complete. {"id":"no group"} fails the read because the workplace requires group.
        return {QStringLiteral("service"), QStringLiteral("password")};
    }

    TestPayload_workplace service;
    QString password;

private:
    // Private here, yet the derived record reads service through these methods. That works because
    // a meta-object lookup also searches the base classes and does not apply C++ access rules.
    SLVN_PAYLOAD_CONVERTERS(TestPayload_workplace)
};
Q_DECLARE_METATYPE(TestPayload_infoBase)

class TestPayload_info : public TestPayload_infoBase
{
    // Adds a property without extending optionalProperties(), so transport is required although
    // both inherited keys are optional. No converters are declared, since the one nested record
    // belongs to the base.
    Q_GADGET
    Q_PROPERTY(QString transport MEMBER transport)

public:
    SLVN_JSON_GADGET_METAOBJECT

    QString transport;
};

// Qt Test runs the private slots in the order they are declared, and a slot with a matching _data
// slot runs once for each row that slot adds. A failed QCOMPARE or QVERIFY returns from the
// current function, so later checks in the same slot rely on the earlier ones having passed.
class TestPayloadConverters : public QObject
{
    Q_OBJECT

private slots:
    void metaTypeRegistration();
    void convertersAreFoundByName();
    void listProperty_data();
    void listProperty();
    void failedListLeavesOwnerUnchanged();
    void nestedRecord_data();
    void nestedRecord();
    void derivedRecordUsesBaseConverters();
    void arrayModeList();
    void writesNestedJson();
    void roundTrip();
    void deepEquality();
    void secretsMaskedInDump();

    void brokerOwnersDeclareTheirConverters_data();
    void brokerOwnersDeclareTheirConverters();
    void brokerOwnersRoundTrip_data();
    void brokerOwnersRoundTrip();
};

// Lets texts be compared by content: spacing and the order of keys in an object do not count, but
// the order of array elements does.
static QJsonDocument parsed(const QByteArray &text)
{
    return QJsonDocument::fromJson(text);
}

// Leaves out allowed_show_pool, the group's comments and the first transport's type, all optional,
// so each successful read of it also covers absent keys. The two transports differ in id, name and
// type, so a mix-up of elements would show.
static const char workplaceText[] = R"({"id":"w1","group":{"priority":2,"id":"g1"},)"
                                    R"("transports":[{"id":"t1","name":"RDP"},)"
                                    R"({"id":"t2","name":"SPICE","type":"SPICETransport"}]})";

// The converters take or return a QVariant, so the variant has to know the record by name, as a
// gadget, and with its own meta-object.
void TestPayloadConverters::metaTypeRegistration()
{
    const QVariant record = QVariant::fromValue(TestPayload_transport());
    QCOMPARE(record.typeName(), "TestPayload_transport");
    QVERIFY(QMetaType::typeFlags(record.userType()) & QMetaType::IsGadget);
    QCOMPARE(QMetaType::metaObjectForType(record.userType()),
             &TestPayload_transport::staticMetaObject);

    const QVariant list = QVariant::fromValue(QList<TestPayload_transport>{{}, {}});
    QCOMPARE(list.typeName(), "QList<TestPayload_transport>");
    // A QVariantList gives access to the elements without knowing their C++ type. Two default
    // records must give a size of 2.
    QVERIFY(list.canConvert<QVariantList>());
    QCOMPARE(list.value<QVariantList>().size(), 2);
}

void TestPayloadConverters::convertersAreFoundByName()
{
    const QMetaObject &owner = TestPayload_workplace::staticMetaObject;
    const struct
    {
        const char *signature;
        const char *returnType;
        const char *parameter;
    } expected[] = {
        {"toJsonValue_TestPayload_transport(QVariant)", "QJsonValue", "variant"},
        {"fromJsonValue_TestPayload_transport(QJsonValue)", "QVariant", "jsonValue"},
        {"fromJsonValue_QList__TestPayload_transport(QJsonValue)", "QVariant", "jsonValue"},
        {"toJsonValue_TestPayload_group(QVariant)", "QJsonValue", "variant"},
        {"fromJsonValue_TestPayload_group(QJsonValue)", "QVariant", "jsonValue"},
    };
    for (const auto &method : expected) {
        // indexOfMethod() compares normalized signatures, in which a const QVariant & parameter is
        // written as QVariant and no spaces remain. It returns -1 when nothing matches.
        const int index = owner.indexOfMethod(method.signature);
        QVERIFY2(index >= 0, method.signature);
        QCOMPARE(owner.method(index).access(), QMetaMethod::Private);
        QCOMPARE(owner.method(index).typeName(), method.returnType);
        // value(0) gives an empty array when there are no parameter names, so that case ends in a
        // failed comparison and not in an out-of-range access.
        QCOMPARE(owner.method(index).parameterNames().value(0), QByteArray(method.parameter));
    }
}

// The ids column holds what the list must contain after the read. Refused rows expect "old", the
// element that listProperty() puts in beforehand.
void TestPayloadConverters::listProperty_data()
{
    QTest::addColumn<QByteArray>("transports");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("ids");

    // An empty array is valid input and replaces the old element, unlike null, which is refused.
    QTest::newRow("empty array") << QByteArray("[]") << true << QStringList();
    // The ids come as b, a, so a reader that sorted its elements would fail.
    QTest::newRow("two in order") << QByteArray(
        R"([{"id":"b","name":"B"},{"id":"a","name":"A","type":"T"}])")
                                  << true << QStringList{"b", "a"};
    QTest::newRow("null") << QByteArray("null") << false << QStringList{"old"};
    QTest::newRow("object") << QByteArray(R"({"id":"a","name":"A"})") << false
                            << QStringList{"old"};
    QTest::newRow("text") << QByteArray(R"("a")") << false << QStringList{"old"};
    // The first two elements are valid. A reader that stored elements while going along would
    // leave a and b behind instead of "old".
    QTest::newRow("third element lacks a required key")
        << QByteArray(R"([{"id":"a","name":"A"},{"id":"b","name":"B"},{"id":"c"}])") << false
        << QStringList{"old"};
    QTest::newRow("element is an array")
        << QByteArray(R"([{"id":"a","name":"A"},["b","B"]])") << false << QStringList{"old"};
    QTest::newRow("element is null") << QByteArray(R"([null])") << false << QStringList{"old"};
    QTest::newRow("element key of wrong type")
        << QByteArray(R"([{"id":"a","name":{"x":1}}])") << false << QStringList{"old"};
}

void TestPayloadConverters::listProperty()
{
    QFETCH(QByteArray, transports);
    QFETCH(bool, ok);
    QFETCH(QStringList, ids);

    TestPayload_workplace workplace;
    // Puts in a recognizable element, so that an untouched list can be told from one that was
    // cleared or replaced.
    workplace.transports.append(TestPayload_transport());
    workplace.transports.first().id = QStringLiteral("old");

    // id and group are valid in each row, so the outcome depends on the transports value alone.
    const QByteArray text =
        R"({"id":"w1","group":{"priority":1,"id":"g"},"transports":)" + transports + "}";
    QCOMPARE(workplace.fromText(text), ok);
    QStringList actual;
    for (const TestPayload_transport &transport : qAsConst(workplace.transports))
        actual.append(transport.id);
    QCOMPARE(actual, ids);
    // The valid id must not be stored when the list is refused: after a failure it is still empty,
    // so the owner changes as a whole or not at all.
    QCOMPARE(workplace.id, ok ? QStringLiteral("w1") : QString());
}

void TestPayloadConverters::failedListLeavesOwnerUnchanged()
{
    TestPayload_list_response list;
    QVERIFY(list.fromText("[" + QByteArray(workplaceText) + "]"));
    // Copied after the first successful read, to serve as the expected state after the failed one.
    const TestPayload_list_response before = list;

    // the fourth workplace's second transport lacks its name
    QByteArray text = "[";
    for (int i = 0; i < 3; ++i)
        text += QByteArray(workplaceText) + ",";
    text += R"({"id":"w4","group":{"priority":2,"id":"g1"},"transports":[{"id":"t1","name":"A"},)"
            R"({"id":"t2"}]}])";
    QVERIFY(!list.fromText(text));
    // Three valid workplaces precede the bad one, so storing them early would give 3 here. The
    // expected 1 is the workplace from the first read.
    QCOMPARE(list.result.size(), 1);
    QVERIFY(list.isPropertiesEqual(&before));
}

// A priority of -1 stands for a group that the read did not touch; nestedRecord() sets that value
// before reading.
void TestPayloadConverters::nestedRecord_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("priority");

    QTest::newRow("present") << QByteArray(R"({"id":"w","group":{"priority":5,"id":"g"}})") << true
                             << 5;
    // Covers two rules at once: comments may be missing, and the unknown key extra is ignored.
    QTest::newRow("optional key of nested record missing")
        << QByteArray(R"({"id":"w","group":{"priority":5,"id":"g","extra":1}})") << true << 5;
    QTest::newRow("null") << QByteArray(R"({"id":"w","group":null})") << false << -1;
    QTest::newRow("array") << QByteArray(R"({"id":"w","group":[]})") << false << -1;
    QTest::newRow("required key missing") << QByteArray(R"({"id":"w"})") << false << -1;
    QTest::newRow("nested required key missing")
        << QByteArray(R"({"id":"w","group":{"id":"g"}})") << false << -1;
    // Text is not turned into a number: "high" must fail the read and not end up as 0.
    QTest::newRow("nested key of wrong type")
        << QByteArray(R"({"id":"w","group":{"priority":"high","id":"g"}})") << false << -1;
}

void TestPayloadConverters::nestedRecord()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);

    TestPayload_workplace workplace;
    // Differs from the default of 0, so a group that was reset to defaults during a failed read
    // would be noticed.
    workplace.group.priority = -1;
    QCOMPARE(workplace.fromText(text), ok);
    // QTEST takes the expected value from the column of this name, which is why priority is not
    // fetched above.
    QTEST(workplace.group.priority, "priority");
    QVERIFY(workplace.allowed_show_pool);
}

void TestPayloadConverters::derivedRecordUsesBaseConverters()
{
    TestPayload_info info;
    QVERIFY(info.fromText(R"({"transport":"RDPTransport","service":)" + QByteArray(workplaceText)
                          + "}"));
    QCOMPARE(info.transport, QStringLiteral("RDPTransport"));
    QCOMPARE(info.service.group.priority, 2);
    QCOMPARE(info.service.transports.size(), 2);
    QCOMPARE(info.service.transports.at(1).type, QStringLiteral("SPICETransport"));

    // absent optional nested record keeps its defaults; the derived key stays required
    TestPayload_info bare;
    // Only the required key is given, so this succeeds without service or password.
    QVERIFY(bare.fromText(R"({"transport":"x"})"));
    QVERIFY(bare.service.allowed_show_pool);
    // The service is complete, so the missing transport key alone causes the failure.
    QVERIFY(!bare.fromText(R"({"service":)" + QByteArray(workplaceText) + "}"));
    QVERIFY(!bare.fromText(R"({"transport":"x","service":{"id":"no group"}})"));

    // Writing must find the base's converters too; the service is read back from the written text
    // to check that.
    QCOMPARE(parsed(info.toText(false)).object().value("service").toObject().value("id"),
             QJsonValue("w1"));
}

void TestPayloadConverters::arrayModeList()
{
    TestPayload_list_response list;
    QVERIFY(list.fromText("[" + QByteArray(workplaceText) + "," + QByteArray(workplaceText) + "]"));
    QCOMPARE(list.result.size(), 2);
    QCOMPARE(list.result.at(1).transports.at(0).name, QStringLiteral("RDP"));

    // The name result must not show up as a wrapper: the text begins directly with the array.
    QVERIFY(list.toText(false).startsWith('['));
    QVERIFY(!list.fromText(R"({"result":[]})"));
    // The list still holds two workplaces from the first read, so this shows that an empty array
    // clears it.
    QVERIFY(list.fromText("[]"));
    QVERIFY(list.result.isEmpty());
    QCOMPARE(list.toText(false), QByteArray("[]"));
}

void TestPayloadConverters::writesNestedJson()
{
    TestPayload_workplace workplace;
    workplace.id = QStringLiteral("w");
    workplace.group.id = QStringLiteral("g");
    // An empty list is written as [] even though the key is optional; writing does not leave it
    // out.
    QCOMPARE(workplace.toJson().value("transports"), QJsonValue(QJsonArray()));
    QCOMPARE(workplace.toJson().value("group"),
             QJsonValue(QJsonObject{{"priority", 0}, {"comments", ""}, {"id", "g"}}));

    // The ids are out of alphabetical order, so the checks below show that elements are written in
    // list order.
    for (const char *id : {"z", "a", "m"}) {
        TestPayload_transport transport;
        transport.id = QString::fromLatin1(id);
        workplace.transports.append(transport);
    }
    const QJsonArray transports = workplace.toJson().value("transports").toArray();
    QCOMPARE(transports.size(), 3);
    // The extra parentheses keep the preprocessor from splitting the braces at their commas into
    // further macro arguments.
    QCOMPARE(transports.at(0).toObject(), (QJsonObject{{"id", "z"}, {"name", ""}, {"type", ""}}));
    QCOMPARE(transports.at(1).toObject().value("id"), QJsonValue("a"));
    QCOMPARE(transports.at(2).toObject().value("id"), QJsonValue("m"));
}

void TestPayloadConverters::roundTrip()
{
    // Each key is spelled out, because the writer also emits optional keys and defaults, and a
    // shorter text would not compare equal. The second workplace has its keys in another order,
    // which the parsed comparison ignores.
    const QByteArray text =
        R"([{"allowed_show_pool":false,"group":{"comments":"c","id":"g1","priority":3},)"
        R"("id":"w1","transports":[{"id":"t1","name":"RDP","type":"RDPTransport"},)"
        R"({"id":"t0","name":"SPICE","type":""}]},)"
        R"({"transports":[],"id":"w2","group":{"priority":0,"id":"g2","comments":""},)"
        R"("allowed_show_pool":true}])";
    TestPayload_list_response list;
    QVERIFY(list.fromText(text));
    QCOMPARE(parsed(list.toText(false)), parsed(text));
    QCOMPARE(parsed(list.toText(true)), parsed(text));
}

void TestPayloadConverters::deepEquality()
{
    TestPayload_list_response a;
    TestPayload_list_response b;
    QVERIFY(a.isPropertiesEqual(&b));
    const QByteArray text = "[" + QByteArray(workplaceText) + "]";
    QVERIFY(a.fromText(text));
    QVERIFY(!a.isPropertiesEqual(&b));
    QVERIFY(b.fromText(text));
    QVERIFY(a.isPropertiesEqual(&b));

    // Changes a name two lists deep. Comparing just the list sizes or the workplace ids would miss
    // it.
    b.result[0].transports[1].name = QStringLiteral("other");
    QVERIFY(!a.isPropertiesEqual(&b));
    // Reading the same text again undoes the change, so the priority set next, 9 instead of 2, is
    // the single difference.
    QVERIFY(b.fromText(text));
    b.result[0].group.priority = 9;
    QVERIFY(!a.isPropertiesEqual(&b));
}

void TestPayloadConverters::secretsMaskedInDump()
{
    TestPayload_info info;
    info.password = QStringLiteral("canary-pw-7f3a");
    info.service.transports.append(TestPayload_transport());
    // Masking works on the finished text and not on the record. The checks after it want the value
    // gone, the key still there with its replacement, and the unrelated transports list still in
    // the dump.
    const QString dump = JsonGadget::hideFields(QString::fromUtf8(info.toText(true)), {"password"},
                                                QStringLiteral("*****"));
    QVERIFY(!dump.contains(QLatin1String("canary-pw-7f3a")));
    QVERIFY(dump.contains(QLatin1String(R"("password": "*****")")));
    QVERIFY(dump.contains(QLatin1String(R"("transports": [)")));
}

// The broker's records that hold other records, each with the property, its element type and
// whether it is a list.
void TestPayloadConverters::brokerOwnersDeclareTheirConverters_data()
{
    QTest::addColumn<int>("owner");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<bool>("list");

    // Names each row after owner and property, such as SelvarineRestApi_2_0_0_workplace.group, so
    // a failure points at the declaration to look at.
    const auto row = [](int owner, const char *property, const char *element, bool list) {
        QTest::addRow("%s.%s", QMetaType::typeName(owner), property)
            << owner << QByteArray(property) << QByteArray(element) << list;
    };
    // qMetaTypeId() compiles just for declared metatypes and registers the type when called, so
    // the ids are valid for the name and meta-object lookups that follow.
    const int discoverApi = qMetaTypeId<SelvarineRestApi_2_0_0_discover_api>();
    const int workplace = qMetaTypeId<SelvarineRestApi_2_0_0_workplace>();
    const int infoBase = qMetaTypeId<SelvarineRestApi_6_1_0_connectionInfoBase>();
    const int info = qMetaTypeId<SelvarineRestApi_4_0_0_connectionInfo>();
    row(discoverApi, "server", "SelvarineRestApi_2_0_0_discover_server", false);
    row(discoverApi, "modules", "SelvarineRestApi_2_0_0_discover_module", true);
    row(qMetaTypeId<SelvarineRestApi_2_0_0_discover_module>(), "versions",
        "SelvarineRestApi_2_0_0_discover_version", true);
    row(qMetaTypeId<SelvarineRestApi_3_3_selvarine_auth_list_response>(), "result",
        "SelvarineRestApi_3_3_auth", true);
    row(qMetaTypeId<SelvarineRestApi_3_3_auth>(), "authMeta", "SelvarineRestApi_4_1_0_authMeta",
        false);
    row(qMetaTypeId<SelvarineRestApi_2_0_0_connection_response>(), "result",
        "SelvarineRestApi_2_0_0_workplace", true);
    row(qMetaTypeId<SelvarineRestApi_4_3_serviceList_response>(), "result",
        "SelvarineRestApi_2_0_0_workplace", true);
    row(workplace, "transports", "SelvarineRestApi_2_0_0_transport", true);
    row(workplace, "group", "SelvarineRestApi_2_0_0_group", false);
    row(infoBase, "policies", "SelvarineRestApi_4_3_0_policies", true);
    row(infoBase, "agent", "SelvarineRestApi_4_3_0_agent", false);
    row(infoBase, "ssa", "SelvarineRestApi_5_0_0_ssa", false);
    row(infoBase, "service", "SelvarineRestApi_2_0_0_workplace", false);
    row(infoBase, "auth", "SelvarineRestApi_3_3_auth", false);
    row(infoBase, "transport_data", "SelvarineRestApi_6_1_0_transport_data", false);
    row(infoBase, "user", "SelvarineRestApi_6_1_0_user", false);
    // the derived record reaches its base's converters
    row(info, "policies", "SelvarineRestApi_4_3_0_policies", true);
    row(info, "user", "SelvarineRestApi_6_1_0_user", false);
    row(info, "transportParams", "SelvarineRestApi_4_0_0_transportParams", false);
    row(qMetaTypeId<SelvarineRestApi_4_0_0_transportParams>(), "voka_channels",
        "SelvarineRestApi_voka_channel", true);
    row(qMetaTypeId<SelvarineRestApi_4_1_0_preconnectionInfo>(), "connection_info",
        "SelvarineRestApi_6_1_0_connectionInfoBase", false);
    row(qMetaTypeId<SelvarineRestApi_2_0_0_client>(), "result",
        "SelvarineRestApi_2_0_0_client_info", false);
    row(qMetaTypeId<SelvarineRestApi_2_0_0_selvarine_enable_response>(), "result",
        "SelvarineRestApi_2_0_0_ticket_scrambler", false);
}

void TestPayloadConverters::brokerOwnersDeclareTheirConverters()
{
    QFETCH(int, owner);
    QFETCH(QByteArray, property);
    QFETCH(QByteArray, element);
    QFETCH(bool, list);

    // Null for a type that is not known as a gadget, hence the check before it is used.
    const QMetaObject *metaObject = QMetaType::metaObjectForType(owner);
    QVERIFY(metaObject);
    const int propertyIndex = metaObject->indexOfProperty(property.constData());
    QVERIFY2(propertyIndex >= 0, property.constData());
    const QMetaProperty metaProperty = metaObject->property(propertyIndex);
    // For the element SelvarineRestApi_3_3_auth this gives QList<SelvarineRestApi_3_3_auth> when
    // list is true, else the element name itself.
    const QByteArray typeName = list ? "QList<" + element + ">" : element;
    QCOMPARE(QByteArray(metaProperty.typeName()), typeName);

    // the property's type is registered under its name, so that a variant can carry it
    const int type = metaProperty.userType();
    QVERIFY(type != QMetaType::UnknownType);
    QCOMPARE(QByteArray(QMetaType::typeName(type)), typeName);
    QCOMPARE(QMetaType::type(typeName.constData()), type);
    // A lookup by name finds registered types only, so it has to follow userType() above, which
    // registers the property's type and, for a list, its element type along with it.
    const int elementType = QMetaType::type(element.constData());
    QVERIFY(QMetaType::typeFlags(elementType) & QMetaType::IsGadget);
    QVERIFY(QMetaType::metaObjectForType(elementType)->inherits(&JsonGadget::staticMetaObject));
    // Whether this conversion exists depends on the type and not on the content, so a
    // default-constructed list is enough.
    if (list)
        QVERIFY(QVariant(type, nullptr).canConvert<QVariantList>());

    QList<QByteArray> signatures = {"toJsonValue_" + element + "(QVariant)",
                                    "fromJsonValue_" + element + "(QJsonValue)"};
    // A list needs one more method, for reading. No separate list method is looked for on the
    // writing side.
    if (list)
        signatures << "fromJsonValue_QList__" + element + "(QJsonValue)";
    for (const QByteArray &signature : qAsConst(signatures)) {
        // The search includes base classes, which is how the connectionInfo rows for policies and
        // user find methods declared in connectionInfoBase.
        const int index = metaObject->indexOfMethod(signature.constData());
        QVERIFY2(index >= 0, signature.constData());
        QCOMPARE(metaObject->method(index).access(), QMetaMethod::Private);
    }
}

void TestPayloadConverters::brokerOwnersRoundTrip_data()
{
    QTest::addColumn<int>("owner");
    // Holds the outer records. The workplace, auth, discover_module, transportParams and
    // connectionInfoBase records are not listed because sampleJson() reaches them as nested
    // values.
    for (int owner : {qMetaTypeId<SelvarineRestApi_2_0_0_discover_api>(),
                      qMetaTypeId<SelvarineRestApi_3_3_selvarine_auth_list_response>(),
                      qMetaTypeId<SelvarineRestApi_2_0_0_connection_response>(),
                      qMetaTypeId<SelvarineRestApi_4_3_serviceList_response>(),
                      qMetaTypeId<SelvarineRestApi_4_0_0_connectionInfo>(),
                      qMetaTypeId<SelvarineRestApi_4_1_0_preconnectionInfo>(),
                      qMetaTypeId<SelvarineRestApi_2_0_0_client>(),
                      qMetaTypeId<SelvarineRestApi_2_0_0_selvarine_enable_response>()}) {
        QTest::newRow(QMetaType::typeName(owner)) << owner;
    }
}

using RecordPointer = std::unique_ptr<JsonGadget, std::function<void(JsonGadget *)>>;

// Creates a default record from a metatype id. QMetaType::create() returns a void pointer, so type
// must be a record whose JsonGadget part lies at the start of the object. The deleter keeps the id
// because the memory has to go back through QMetaType::destroy() with the same type.
static RecordPointer createRecord(int type)
{
    return RecordPointer(static_cast<JsonGadget *>(QMetaType::create(type)),
                         [type](JsonGadget *record) { QMetaType::destroy(type, record); });
}

static bool isRecordType(int type)
{
    // The flag is tested first: metaObjectForType() returns null for types such as int or QString,
    // and the right-hand side would then dereference it.
    return (QMetaType::typeFlags(type) & QMetaType::IsGadget)
           && QMetaType::metaObjectForType(type)->inherits(&JsonGadget::staticMetaObject);
}

// The JSON of a default record in which every list of records holds two elements, so that the
// list converters have something to carry, all the way down.
static QJsonValue sampleJson(int type)
{
    const RecordPointer record = createRecord(type);
    // The default record supplies the plain values; the loop then overwrites just the keys that
    // hold records or lists of records.
    QJsonObject object = record->toJson();
    const QMetaObject *metaObject = record->metaObject();
    for (int i = 0; i < metaObject->propertyCount(); ++i) {
        const QMetaProperty property = metaObject->property(i);
        const QByteArray typeName = property.typeName();
        const QString key = QString::fromLatin1(property.name());
        if (typeName.startsWith("QList<") && typeName.endsWith('>')) {
            // Cuts the element name out of QList<...>: 6 characters in front and 1 behind, 7 in
            // total. QList<TestPayload_group> has 24 characters, so mid(6, 17) gives
            // TestPayload_group.
            const int element = QMetaType::type(typeName.mid(6, typeName.size() - 7).constData());
            // Each element is built by a further call, so the recursion ends at records without
            // nested ones. A record type that contained a list of itself would never finish. Lists
            // of other types keep their default JSON.
            if (isRecordType(element))
                object.insert(key, QJsonArray{sampleJson(element), sampleJson(element)});
        } else if (isRecordType(property.userType())) {
            object.insert(key, sampleJson(property.userType()));
        }
    }
    // A record in array mode reads a bare array, so its sample is the array alone and the
    // surrounding object is dropped.
    const QString arrayName = record->arrayProperty();
    return arrayName.isEmpty() ? QJsonValue(object) : object.value(arrayName);
}

// Every nested record and list goes in and out through its converter and comes back equal.
void TestPayloadConverters::brokerOwnersRoundTrip()
{
    QFETCH(int, owner);

    const QJsonValue sample = sampleJson(owner);
    const QByteArray text = sample.isArray() ? QJsonDocument(sample.toArray()).toJson()
                                             : QJsonDocument(sample.toObject()).toJson();
    const RecordPointer read = createRecord(owner);
    QVERIFY2(read->fromText(text), text.constData());
    // Nothing may be lost or altered: the written JSON must match the sample down to the innermost
    // records.
    QCOMPARE(parsed(read->toText(false)), parsed(text));

    const RecordPointer again = createRecord(owner);
    // The second pass feeds the other toText() layout back in, so both forms are shown to be
    // readable.
    QVERIFY(again->fromText(read->toText(true)));
    QVERIFY(again->isPropertiesEqual(read.get()));
    // where lists were filled, the records tell the difference from a default one
    const RecordPointer defaults = createRecord(owner);
    // The expected answer is computed, as it depends on the owner. A connection_response sample
    // holds two workplaces while the default writes [], so the records must differ; an owner
    // without any list gives the same JSON as its default and must compare equal.
    QCOMPARE(again->isPropertiesEqual(defaults.get()),
             parsed(defaults->toText(false)) == parsed(text));
}

QTEST_GUILESS_MAIN(TestPayloadConverters)
#include "tst_payloadconverters.moc"
