#ifndef TST_REMOTEVIEWERFREERDP_CASES_H
#define TST_REMOTEVIEWERFREERDP_CASES_H

#include "remoteviewerfreerdp.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The golden cases of the FreeRDP command line, shared by the test programs that see the
// touch-memory library loaded and missing. A case fills a viewer of either dialect; its expected
// lists are the hand-written files "<name>-freerdp3" and "<name>-freerdp2" of
// tests/connect/viewers/golden/freerdp/.
struct FreeRdpCase
{
    QString name;
    std::function<void(RemoteViewerFreeRDP &)> fill;
    // Why Debian's FreeRDP 2 stops before it connects although it took the command line; empty
    // when it must connect.
    QString stopsBeforeConnecting;
};

// The PIN of the smart-card cases: unique, so a test can look for it anywhere. The password is
// the connection information fixture's (ViewerFixtures::password()).
extern const QString CasePin;

// Every case of the program with the touch-memory library missing.
QList<FreeRdpCase> freeRdpCases();

// The case of that name; one that fills nothing and has no golden when there is none.
FreeRdpCase freeRdpCase(const QString &name);

// A viewer of the dialect's own class (RemoteViewerFreeRDP3 or RemoteViewerFreeRDP2) with an
// unknown program version, filled by the fixture of the connection information and the case.
std::unique_ptr<RemoteViewerFreeRDP> caseViewer(const FreeRdpCase &testCase, int dialect);

// Prepares the case's viewer of the dialect and compares both lists with the golden
// "<name>-freerdp<dialect>": the arguments, a line "--- log", then the log's arguments, one
// argument per line. Then what must hold for every viewer: a second prepare() changes nothing,
// and the log's copy differs from the real list only where a password or PIN is masked.
// Empty when all holds; else the first difference.
QString checkAgainstGolden(const FreeRdpCase &testCase, int dialect);

// Debian's FreeRDP 2 (under the caller's X server) reads the case's FreeRDP 2 line without a
// refusal and connects unless the case says why it cannot. Empty when it does; else its output.
QString checkWithRealFreeRdp(const FreeRdpCase &testCase);

#endif // TST_REMOTEVIEWERFREERDP_CASES_H
