// The sanitized run's self-check (scripts/build-tests.sh): a program of the client's kind, built
// with the suite's flags, that loses one object of its own. The run trusts LeakSanitizer only
// when it reports a direct leak from slvnLeakProbeAllocation and the exit code is not zero; a
// missing report means that the options or the suppressions hide the suite's own leaks too.
#include <QByteArray>
#include <QGuiApplication>

// The object's only pointer is dropped in a frame that has returned before the leak check,
// and the volatile store keeps the compiler from eliding the allocation.
__attribute__((noinline)) void slvnLeakProbeAllocation()
{
    // no object that points back at it, so that its report is a direct leak as a lost member is
    static QByteArray *volatile kept = nullptr;
    kept = new QByteArray(100, 'x');
    kept = nullptr;
}

int main(int argc, char **argv)
{
    // the suite's platform, so that the suppressions for its screens are in play
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    slvnLeakProbeAllocation();
    return 0;
}
