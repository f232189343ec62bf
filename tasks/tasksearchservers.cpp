#include "tasksearchservers.h"

#include "escapedforlog.h"

#include <QDnsLookup>
#include <QHostInfo>
#include <QPointer>
#include <QTimer>

namespace {

QString textUpToNul(const QByteArray &value)
{
    const int end = value.indexOf('\0');
    QString text = QString::fromUtf8(end < 0 ? value : value.left(end));
    // never null, so that an empty value still counts as a value
    if (text.isNull())
        text = QLatin1String("");
    return text;
}

// The first value of the first TXT record, read as text up to a NUL byte; null when there is
// none.
QString firstTxtValue(const QDnsLookup *lookup)
{
    const QList<QDnsTextRecord> records = lookup->textRecords();
    if (records.isEmpty() || records.first().values().isEmpty())
        return QString();
    return textUpToNul(records.first().values().first());
}

QString validity(const QString &url)
{
    return CommandLine::UrlServer::parse(url).error == 0 ? QStringLiteral("valid")
                                                         : QStringLiteral("INVALID");
}

QString describe(const QDnsLookup *lookup)
{
    if (!lookup)
        return QStringLiteral("No Lookup");
    QString text = QStringLiteral("lookup[%1]").arg(lookup->name());
    if (!lookup->isFinished())
        return text + QStringLiteral(" not finished");
    if (lookup->error() != QDnsLookup::NoError)
        return text + QStringLiteral(" error [%1]").arg(lookup->errorString());

    const QString txt = firstTxtValue(lookup);
    if (txt.isNull())
        text += QStringLiteral(", TXT not found");
    else
        // the value is the DNS server's own words, which may carry line breaks or direction
        // controls
        text += QStringLiteral(", TXT[%1](%2)").arg(escapedForLog(txt), validity(txt));

    // An address that only names one of the zone's name servers says nothing about a broker.
    const QList<QDnsHostAddressRecord> addresses = lookup->hostAddressRecords();
    bool nameServer = false;
    if (!addresses.isEmpty()) {
        for (const QDnsDomainNameRecord &record : lookup->nameServerRecords()) {
            if (addresses.first().name().compare(record.value(), Qt::CaseInsensitive) == 0)
                nameServer = true;
        }
    }
    if (addresses.isEmpty() || nameServer) {
        text += QStringLiteral(", A not found");
    } else {
        const QString address = addresses.first().value().toString();
        text += QStringLiteral(", A[%1](%2)")
                    .arg(address, validity(QStringLiteral("https://") + address));
    }
    return text;
}

} // namespace

class TaskSearchServersPrivate
{
public:
    TaskSearchServersPrivate(TaskSearchServers *owner, const QStringList &names)
        : q(owner)
        , names(names)
    {
    }

    void onLookupFinished(QDnsLookup *finished);
    void onTimeout();
    void stopSearch();

    TaskSearchServers *const q;
    QPointer<QTimer> timer;
    QList<QPointer<QDnsLookup>> lookups;
    const QStringList names;
    int timeoutMs = TaskSearchServers::SearchTimeoutMs;
    CommandLine::UrlServer url;
};

TaskSearchServers::TaskSearchServers(const QStringList &names)
    : d(new TaskSearchServersPrivate(this, names))
{
}

TaskSearchServers::~TaskSearchServers() = default;

CommandLine::UrlServer TaskSearchServers::getUrl() const
{
    return d->url;
}

void TaskSearchServers::setTimeoutForTesting(int ms)
{
    d->timeoutMs = ms;
}

CommandLine::UrlServer TaskSearchServers::readTxtValue(const QByteArray &value)
{
    return CommandLine::UrlServer::parse(textUpToNul(value));
}

int TaskSearchServers::stepLookupServers()
{
    // Without a local domain the names end in a bare dot: still absolute, never searched for
    // in whatever domains the resolver would append.
    const QString domain = QHostInfo::localDomainName();
    for (const QString &name : d->names) {
        auto *lookup = new QDnsLookup(this);
        lookup->setName(name + QLatin1Char('.') + domain);
        // TXT, not ANY: resolvers that answer ANY minimally would hide the broker's record.
        lookup->setType(QDnsLookup::TXT);
        d->lookups.append(lookup);
        connect(lookup, &QDnsLookup::finished, this,
                [this, lookup] { d->onLookupFinished(lookup); });
        lookup->lookup();
        dump(QStringLiteral("Started %1").arg(describe(lookup)));
    }

    setManualStepFinish(true);
    d->timer = new QTimer(this);
    d->timer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early, which would cut the search short of its time.
    d->timer->setTimerType(Qt::PreciseTimer);
    d->timer->setInterval(d->timeoutMs);
    connect(d->timer.data(), &QTimer::timeout, this, [this] { d->onTimeout(); });
    d->timer->start();
    return Success;
}

void TaskSearchServersPrivate::onLookupFinished(QDnsLookup *finished)
{
    // a search ended from outside (terminated) decides nothing more
    if (!q->isRunning())
        return;
    q->dump(QStringLiteral("Finished %1").arg(describe(finished)));
    for (const QPointer<QDnsLookup> &lookup : qAsConst(lookups)) {
        // An earlier name decides before any later one, however early that one answered.
        if (!lookup || !lookup->isFinished())
            return;
        if (lookup->error() != QDnsLookup::NoError)
            continue;
        const QString value = firstTxtValue(lookup);
        if (value.isNull())
            continue;
        const CommandLine::UrlServer record = CommandLine::UrlServer::parse(value);
        if (record.error != 0 && !record.text.isEmpty()) {
            q->dump(QStringLiteral("Wrong server %1").arg(describe(lookup)));
            stopSearch();
            q->finishCurrentStep(TaskSearchServers::NotFound);
            return;
        }
        if (record.error == 0) {
            url = record;
            q->dump(QStringLiteral("Found %1").arg(describe(lookup)));
            stopSearch();
            q->finishCurrentStep(Task::Success);
            return;
        }
    }
    q->dump(QStringLiteral("No servers found"));
    stopSearch();
    q->finishCurrentStep(TaskSearchServers::NotFound);
}

void TaskSearchServersPrivate::onTimeout()
{
    if (!q->isRunning())
        return;
    q->dump(QStringLiteral("Timeout"));
    stopSearch();
    q->finishCurrentStep(TaskSearchServers::Timeout);
}

void TaskSearchServersPrivate::stopSearch()
{
    q->dump(QStringLiteral("Stop search"), LOG_LEVEL_DEBUG);
    if (timer) {
        timer->disconnect(q);
        timer->stop();
    }
    for (const QPointer<QDnsLookup> &lookup : qAsConst(lookups)) {
        q->dump(describe(lookup), LOG_LEVEL_DEBUG);
        if (!lookup)
            continue;
        lookup->disconnect(q);
        lookup->abort();
    }
}
