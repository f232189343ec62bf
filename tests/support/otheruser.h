#ifndef OTHERUSER_H
#define OTHERUSER_H

#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

#include <unistd.h>

// Another user of the machine for the tests that show what such a user cannot reach: uid and gid
// 65534 ("nobody"), without groups, a program run as that user through setpriv. Only root can.
namespace AnotherUser {

constexpr uid_t Uid = 65534;

// setpriv's arguments that run `program` with `arguments` as that user
inline QStringList setprivArguments(const QString &program, const QStringList &arguments)
{
    return QStringList{QStringLiteral("--reuid"),        QString::number(Uid),
                       QStringLiteral("--regid"),        QString::number(Uid),
                       QStringLiteral("--clear-groups"), program}
           + arguments;
}

// The system's python3, which that user may run as well; empty where it is missing.
inline QString systemPython()
{
    return QStandardPaths::findExecutable(QStringLiteral("python3"),
                                          {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

} // namespace AnotherUser

// Skips a test that has to act as another user where this process cannot (it is not root), and
// fails it under CI, which runs the tests as root, so that a lost privilege does not pass as a
// skip.
#define SLVN_NEEDS_ROOT(why)                                                                       \
    do {                                                                                           \
        if (::geteuid() != 0) {                                                                    \
            if (qgetenv("CI") == "true")                                                           \
                QFAIL(qPrintable(QStringLiteral("%1; CI runs the tests as root").arg(why)));       \
            QSKIP(why);                                                                            \
        }                                                                                          \
    } while (false)

#endif // OTHERUSER_H
