/*
 * Makes a test broker answer the REST API that SelvarineRestApi lists for one version. pattern()
 * turns an API's path into a regular expression, answer() registers a route with it, and
 * requestsFor() applies the same expression to the recorded requests, so both agree on what
 * belongs to an API. install() gives the whole catalogue default replies. The broker is used
 * through the pointer passed in, so it must outlive the calls made here.
 */
#include "brokerprofile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

BrokerProfile::BrokerProfile(TestBroker *broker, const QString &version, const QString &basePath)
    : broker(broker)
    , brokerVersion(version)
    , base(basePath)
{
}

QString BrokerProfile::version() const
{
    return brokerVersion;
}

TestBroker *BrokerProfile::testBroker() const
{
    return broker;
}

QString BrokerProfile::basePath() const
{
    return base;
}

QUrl BrokerProfile::baseUrl() const
{
    return broker->url(base);
}

QMap<QString, QMap<QString, QString>> BrokerProfile::modules() const
{
    QMap<QString, QMap<QString, QString>> result;
    const auto catalogue = SelvarineRestApi(brokerVersion).getAPI();
    for (const SelvarineRestApi::APIInfo &info : catalogue) {
        // An entry without a module or version has no place in the module list.
        if (info.module.isEmpty() || info.version.isEmpty())
            continue;
        // Numbered versions get a "v" in the path, so 1.0 becomes v1.0, while "draft" stands as it
        // is.
        const QString segment = info.version == QLatin1String("draft")
                                    ? info.version
                                    : QStringLiteral("v") + info.version;
        // Many APIs may share a module and version; the nested map folds them into one entry with
        // the same URL.
        result[info.module][info.version] =
            broker->url(QStringLiteral("%1/api/%2/%3").arg(base, info.module, segment)).toString();
    }
    return result;
}

QByteArray BrokerProfile::discoveryJson() const
{
    QJsonArray moduleList;
    const auto all = modules();
    // QMap iterates in key order, so the reply is the same on each call.
    for (auto module = all.cbegin(); module != all.cend(); ++module) {
        QJsonArray versions;
        for (auto entry = module->cbegin(); entry != module->cend(); ++entry)
            versions.append(QJsonObject{{"version", entry.key()}, {"url", entry.value()}});
        moduleList.append(QJsonObject{{"id", module.key()}, {"versions", versions}});
    }
    const QJsonObject reply{{"server", QJsonObject{{"version", brokerVersion}}},
                            {"modules", moduleList}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

QString BrokerProfile::pathOf(SelvarineRestApi::API api,
                              const QMap<QString, QString> &replacements) const
{
    // Only the path is kept, still percent-encoded, because requests are matched by path without
    // host or port.
    return SelvarineRestApi(brokerVersion)
        .addAPIPath(baseUrl(), api, replacements)
        .path(QUrl::FullyEncoded);
}

// Builds the expression by walking the placeholders: the text between them is escaped, so that the
// dot in v1.0 matches only a dot, and each placeholder becomes a wildcard for one path segment.
QString BrokerProfile::pattern(SelvarineRestApi::API api) const
{
    // The raw path carries the braces of "{uuid}" percent-encoded.
    static const QRegularExpression placeholder(
        QStringLiteral("___[A-Z_]+___|\\{uuid\\}|%7Buuid%7D"),
        QRegularExpression::CaseInsensitiveOption);
    // No replacements are passed, so the placeholders are still there to be found.
    const QString path = pathOf(api);
    QString result;
    int last = 0;
    auto match = placeholder.globalMatch(path);
    while (match.hasNext()) {
        const QRegularExpressionMatch m = match.next();
        QString literal = path.mid(last, m.capturedStart() - last);
        // The asynchronous enable creates its task on the collection and polls it below that:
        // one route serves both, so a profile really enables asynchronously.
        if (m.captured() == QLatin1String("___TASK_ID___") && literal.endsWith(QLatin1Char('/'))) {
            // The slash moves into the optional group: /tasks/___TASK_ID___ then matches /tasks
            // and /tasks/7, but neither /tasks/ nor /tasks/7/x.
            literal.chop(1);
            result += QRegularExpression::escape(literal);
            result += QStringLiteral("(?:/[^/]+)?");
        } else {
            result += QRegularExpression::escape(literal);
            // At least one character and no slash, so a wildcard can't swallow further segments.
            result += QStringLiteral("[^/]+");
        }
        last = m.capturedEnd();
    }
    // The text after the last placeholder, or the whole path when there is none.
    result += QRegularExpression::escape(path.mid(last));
    return result;
}

void BrokerProfile::install()
{
    const auto catalogue = SelvarineRestApi(brokerVersion).getAPI();
    for (auto it = catalogue.cbegin(); it != catalogue.cend(); ++it) {
        // Discovery is left out of the loop because its reply is built from the module list
        // instead of being an empty object.
        if (it.key() == SelvarineRestApi::ApiDiscover)
            continue;
        answer(it.key(), it.key() == SelvarineRestApi::DiscoverInfo
                             ? TestReply::json(sampleDiscoverInfo())
                             : TestReply::json("{}"));
    }
    answer(SelvarineRestApi::ApiDiscover, TestReply::json(discoveryJson()), "GET");
}

void BrokerProfile::answer(SelvarineRestApi::API api, const TestReply &reply,
                           const QByteArray &method)
{
    // A single reply goes through the list overload, so both register the same kind of route.
    answer(api, QList<TestReply>{reply}, method);
}

void BrokerProfile::answer(SelvarineRestApi::API api, const QList<TestReply> &replies,
                           const QByteArray &method)
{
    TestRoute route;
    route.method = method;
    route.path = pattern(api);
    route.pattern = true;
    route.replies = replies;
    broker->addRoute(route);
}

void BrokerProfile::answer(SelvarineRestApi::API api, const TestReplyHandler &handler,
                           const QByteArray &method)
{
    TestRoute route;
    route.method = method;
    route.path = pattern(api);
    route.pattern = true;
    // A handler takes the place of the fixed reply list; the path is matched in the same way.
    route.handler = handler;
    broker->addRoute(route);
}

QList<TestRequest> BrokerProfile::requestsFor(SelvarineRestApi::API api) const
{
    // Anchoring makes the whole path match; otherwise an API on a collection would also pick up
    // requests for paths below it.
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern(api)));
    QList<TestRequest> result;
    const QList<TestRequest> all = broker->requests();
    for (const TestRequest &request : all) {
        // Only the path is compared, so requests of every HTTP method are returned, in the order
        // the broker lists them.
        if (expression.match(QString::fromLatin1(request.path)).hasMatch())
            result << request;
    }
    return result;
}

// A filled-in reply that install() uses for DiscoverInfo, where other APIs get an empty object.
QByteArray BrokerProfile::sampleDiscoverInfo()
{
    return R"({"fqdn":"broker.test.example","portal_name":"Test portal","ip_address":"127.0.0.1"})";
}
