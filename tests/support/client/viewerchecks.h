#ifndef VIEWERCHECKS_H
#define VIEWERCHECKS_H

#include "remoteviewerselvarinerdp.h"

#include <QString>
#include <QStringList>

#include <memory>

// What the tests of the own RDP viewer check over and over. Each check returns an empty text
// when it holds and otherwise what does not, for QVERIFY2.
namespace ViewerChecks {

enum PolicySet {
    NoPolicies,
    // ViewerFixtures::allPolicies()
    AllPolicies,
    // ViewerFixtures::mixedCasePolicies()
    MixedCasePolicies,
};

// The own RDP viewer over the fixture's connection information of `transport` and session, with
// the viewer's version output `versionText` and the broker's `apiVersion`.
std::unique_ptr<RemoteViewerSelvarineRDP>
makeRdpViewer(const QString &versionText, const QString &apiVersion,
              PolicySet policies = NoPolicies,
              const QString &transport = QStringLiteral("RDPTransport"));

// The connection URL as the program gets it: its first argument, or the content of the
// parameter file that the argument names.
QString givenUrl(const RemoteViewer &viewer);
// The plain connection URL the viewer prepared: givenUrl(), deciphered when it is the
// enciphered form; a null text when that does not decode.
QString plainUrl(const RemoteViewer &viewer);
// The query items of a URL as they appear in its text ("key=value", "key").
QStringList itemsOf(const QString &url);
QStringList plainItems(const RemoteViewer &viewer);
// The items of `key` ("key=..." or "key").
QStringList itemsWithKey(const QStringList &items, const QString &key);
// `expected` appear in `items` in this order (others may lie between).
QString inOrder(const QStringList &items, const QStringList &expected);

// The three argument lists against the golden file `name` of `folder`.
QString matchesGolden(const RemoteViewer &viewer, const QString &folder, const QString &name);
// `log` is `real` with the values of "pwd", "reconnectToken", "/smartcard-logon:pin" and
// "/correlation-id" and the authority's password (when there is one) replaced by "*****", and the
// address of "proxyWS" as maskUrlForLog() writes it.
QString isMaskedCopy(const QString &real, const QString &log);
// What holds after every prepare(): a second call changes nothing, and the real and the log URL
// differ only in the values of "pwd", "reconnectToken", "/smartcard-logon:pin",
// "/correlation-id" (masked "*****" in the log), the query values of "proxyWS" and the password
// of the authority.
QString invariantsHold(RemoteViewer &viewer);

} // namespace ViewerChecks

#endif // VIEWERCHECKS_H
