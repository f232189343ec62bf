#ifndef TOUCHMEMORYSTATE_H
#define TOUCHMEMORYSTATE_H

#include <QString>

// Decides once per test process whether the process-wide pass-type service finds the
// touch-memory vendor library (and the Vitamin client library), whatever is installed on the
// machine. The service looks for the library only when it is first used, so call this before
// anything asks it, and give a test that needs the other state a program of its own.
class TouchMemoryState
{
public:
    // Points the service at the given library (one of the FAKE_WINNET_* stand-ins); false, with
    // the reason, when it does not load.
    static bool useLibrary(const QString &library, QString *error = nullptr);
    // Points the service at nothing, so that only the keyboard password is offered.
    static bool useNoLibrary(QString *error = nullptr);
    // Names a WinNet library (empty: none) and a Vitamin client library, which the service then
    // reports found; false, with the reason, when either answer differs.
    static bool useLibraries(const QString &winnet, const QString &vitamin,
                             QString *error = nullptr);
};

#endif // TOUCHMEMORYSTATE_H
