/*
 * Builds an own RDP viewer over the fixtures and checks what its prepare() leaves behind: the
 * argument lists, their log copies and the content of the parameter file. The URL goes from
 * givenUrl() through plainUrl(), which deciphers it when needed, to itemsOf(), which splits its
 * query. invariantsHold() joins these steps with isMaskedCopy(). makeRdpViewer() does not call
 * prepare(), so a test does that before its first check. The checks keep no state of their own and
 * report just the first deviation they meet.
 */
#include "viewerchecks.h"

#include "maskurlforlog.h"
#include "viewerfixtures.h"
#include "viewergolden.h"

#include <QDir>
#include <QUrl>
#include <QUrlQuery>

namespace ViewerChecks {

std::unique_ptr<RemoteViewerSelvarineRDP> makeRdpViewer(const QString &versionText,
                                                        const QString &apiVersion,
                                                        PolicySet policies,
                                                        const QString &transport)
{
    auto viewer = std::make_unique<RemoteViewerSelvarineRDP>();
    viewer->connectionInfo = ViewerFixtures::connectionInfo(transport);
    // Policies go in after connectionInfo is assigned, since that assignment replaces the whole
    // structure, its policies included. NoPolicies takes neither branch and keeps the list as
    // connectionInfo() returned it.
    if (policies == AllPolicies)
        viewer->connectionInfo.policies = ViewerFixtures::allPolicies();
    else if (policies == MixedCasePolicies)
        viewer->connectionInfo.policies = ViewerFixtures::mixedCasePolicies();
    viewer->apiVersion = apiVersion;
    viewer->versionText = versionText;
    ViewerFixtures::fillSession(viewer.get());
    return viewer;
}

QString givenUrl(const RemoteViewer &viewer)
{
    // A set tmpFilePath means that the argument is just a path, so the URL comes from fileData,
    // the content held in memory; the file itself is not read.
    if (!viewer.tmpFilePath.isEmpty())
        return QString::fromUtf8(viewer.fileData.trimmed());
    return viewer.arguments.value(0);
}

QString plainUrl(const RemoteViewer &viewer)
{
    if (viewer.arguments.isEmpty())
        return QString();
    const QString first = givenUrl(viewer);
    // The prefix alone decides whether the text is enciphered. The reason for a failed decipher()
    // is dropped here, so callers see just its result.
    if (!first.startsWith(QLatin1String("slvn:")))
        return first;
    QString error;
    return ViewerGolden::decipher(first, &error);
}

QStringList itemsOf(const QString &url)
{
    const int query = url.indexOf(QLatin1Char('?'));
    if (query < 0)
        return QStringList();
    // Splits the raw text, so percent-encoding stays as written and empty items vanish: the query
    // "x=1&&y" gives "x=1" and "y".
    return url.mid(query + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts);
}

QStringList plainItems(const RemoteViewer &viewer)
{
    return itemsOf(plainUrl(viewer));
}

QStringList itemsWithKey(const QStringList &items, const QString &key)
{
    QStringList found;
    for (const QString &item : items) {
        // The "=" belongs to the prefix so that a longer key does not match: "pwd" finds "pwd" and
        // "pwd=1" but not "pwdx=1".
        if (item == key || item.startsWith(key + QLatin1Char('=')))
            found << item;
    }
    return found;
}

QString inOrder(const QStringList &items, const QStringList &expected)
{
    int from = 0;
    for (const QString &item : expected) {
        const int at = items.indexOf(item, from);
        if (at < 0)
            return QStringLiteral("\"%1\" is missing or out of order in %2")
                .arg(item, items.join(QLatin1Char('&')));
        // Searching on behind the match enforces the order and makes a repeated expected item need
        // a second occurrence. For the items a, b, c and the expected a, c, from goes 0, 1, 3; for
        // c, a it is already 3 when a is sought, so the check fails.
        from = at + 1;
    }
    return QString();
}

QString matchesGolden(const RemoteViewer &viewer, const QString &folder, const QString &name)
{
    const ViewerGolden golden(folder, name);
    if (!golden.error().isEmpty())
        return golden.error();
    const QList<QPair<const QStringList *, const QList<ViewerGolden::Argument> *>> lists{
        {&viewer.arguments, &golden.arguments},
        {&viewer.logArguments, &golden.logArguments},
        {&viewer.unencryptedLogArguments, &golden.unencryptedLogArguments},
    };
    // Must keep the order of lists, because the same index picks the name for the message.
    const QStringList names{"arguments", "logArguments", "unencryptedLogArguments"};
    for (int i = 0; i < lists.size(); ++i) {
        const QString mismatch = ViewerGolden::compare(*lists.at(i).first, *lists.at(i).second);
        if (!mismatch.isEmpty())
            return QStringLiteral("%1 against %2/%3: %4").arg(names.at(i), folder, name, mismatch);
    }
    return QString();
}

QString isMaskedCopy(const QString &real, const QString &log)
{
    const QUrl realUrl(real);
    const QUrl logUrl(log);
    const QString realPassword = realUrl.password(QUrl::FullyDecoded);
    if (logUrl.password(QUrl::FullyDecoded)
        != (realPassword.isEmpty() ? QString() : QStringLiteral("*****")))
        return QStringLiteral("the log URL's password is \"%1\"").arg(logUrl.password());
    QUrl withoutPassword = realUrl;
    withoutPassword.setPassword(QString());
    QUrl logWithoutPassword = logUrl;
    logWithoutPassword.setPassword(QString());
    // The queries are taken out here and compared item by item below. What is left, such as
    // scheme, user, host and path, has to match exactly.
    withoutPassword.setQuery(QString());
    logWithoutPassword.setQuery(QString());
    if (withoutPassword != logWithoutPassword)
        return QStringLiteral("the real and the log URL differ: %1 and %2").arg(real, log);

    const QStringList masked{"pwd", "reconnectToken", "/smartcard-logon:pin", "/correlation-id"};
    const QStringList realItems = itemsOf(real);
    const QStringList logItems = itemsOf(log);
    // Equal sizes make the shared index of the loop valid. Items are compared by position, so a
    // moved item fails as well.
    if (realItems.size() != logItems.size())
        return QStringLiteral("the log URL has other items: %1 and %2").arg(real, log);
    for (int i = 0; i < realItems.size(); ++i) {
        const QString key = realItems.at(i).section(QLatin1Char('='), 0, 0);
        // the proxy's address shows its query values masked, as every address in the log
        if (key == QLatin1String("proxyWS")) {
            const auto value = [&key](const QString &item) {
                return QUrlQuery(item).queryItemValue(key, QUrl::FullyDecoded);
            };
            // Both values are compared decoded, so the two URLs may differ in how they
            // percent-encode the address.
            const QString expected = maskUrlForLog(QUrl(value(realItems.at(i))));
            if (value(logItems.at(i)) != expected)
                return QStringLiteral("log item %1 is \"%2\" where the address \"%3\" was "
                                      "expected")
                    .arg(QString::number(i + 1), logItems.at(i), expected);
            continue;
        }
        // "pwd=abc" has to appear as "pwd=*****", while an item whose key is not in the list must
        // be the same to the letter.
        const QString expected =
            masked.contains(key) ? key + QStringLiteral("=*****") : realItems.at(i);
        if (logItems.at(i) != expected)
            return QStringLiteral("log item %1 is \"%2\" where \"%3\" was expected")
                .arg(i + 1)
                .arg(logItems.at(i), expected);
    }
    return QString();
}

QString invariantsHold(RemoteViewer &viewer)
{
    // Copies, because prepare() below works on the viewer's own lists. The viewer must have been
    // prepared once before, or there is no earlier result to compare with.
    const QStringList arguments = viewer.arguments;
    const QStringList logArguments = viewer.logArguments;
    const QStringList unencrypted = viewer.unencryptedLogArguments;
    if (!viewer.prepare())
        return QStringLiteral("a second prepare() failed");
    if (viewer.arguments != arguments || viewer.logArguments != logArguments
        || viewer.unencryptedLogArguments != unencrypted)
        return QStringLiteral("a second prepare() changed the argument lists");

    const QString real = plainUrl(viewer);
    QString log = unencrypted.isEmpty() ? logArguments.value(0) : unencrypted.value(0);
    // With a parameter file the lists start with its path instead of a URL, so the URL to check
    // comes from the file's log data: the unencrypted text when there is one, otherwise
    // logFileData.
    if (!viewer.tmpFilePath.isEmpty()) {
        const QString path = QDir::toNativeSeparators(viewer.tmpFilePath);
        if (arguments.value(0) != path || logArguments.value(0) != path
            || (!unencrypted.isEmpty() && unencrypted.value(0) != path))
            return QStringLiteral("the arguments do not name the parameter file");
        log = QString::fromUtf8((viewer.unencryptedLogFileData.isEmpty()
                                     ? viewer.logFileData
                                     : viewer.unencryptedLogFileData)
                                    .trimmed());
        if (!viewer.unencryptedLogFileData.isEmpty() && viewer.logFileData != viewer.fileData)
            return QStringLiteral("the enciphered file's log copy differs from the file");
    }
    const QString masked = isMaskedCopy(real, log);
    if (!masked.isEmpty())
        return masked;
    // A filled unencrypted list marks the enciphered form, whose logArguments must repeat the real
    // arguments unchanged. mid(1) leaves out the first entry, which was checked above as URL or
    // path.
    if (!unencrypted.isEmpty()) {
        if (logArguments != arguments)
            return QStringLiteral("the enciphered form's log copy differs from its arguments");
        if (unencrypted.mid(1) != arguments.mid(1))
            return QStringLiteral("the trailing arguments differ in the unencrypted log copy");
    } else if (logArguments.mid(1) != arguments.mid(1)) {
        return QStringLiteral("the trailing arguments differ in the log copy");
    }
    return QString();
}

} // namespace ViewerChecks
