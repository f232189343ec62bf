#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

#include <QByteArray>
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// What every harness shares. A harness is one LLVMFuzzerTestOneInput that hands the bytes to the
// client's own code the way production does; built with SLVN_FUZZ it runs under libFuzzer, and
// otherwise against reproducer_main.cpp, which feeds it each file of its corpus and regressions.

// A broken promise of the code under test. Aborting is what libFuzzer and the reproducer both
// report as a failure, with the message saying which promise it was.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace Fuzz {

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size));
}

// The application object the client always runs under, and silence for Qt's warnings: parsers
// of hostile input warn a lot, and writing each warning would cost more than the parse.
inline void startApplication()
{
    static int argc = 1;
    static char name[] = "selvarine-fuzz";
    static char *argv[] = {name, nullptr};
    if (QCoreApplication::instance())
        return;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    new QCoreApplication(argc, argv);
}

} // namespace Fuzz

#endif // FUZZSUPPORT_H
