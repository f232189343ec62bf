#ifndef PROGRAMENVIRONMENT_H
#define PROGRAMENVIRONMENT_H

#include <QProcessEnvironment>
#include <QString>

class QTemporaryDir;

// The environment of a client program that a test starts as a user would: a home,
// configuration, runtime and temporary folder of its own under `root` (made, and private to
// the owner), none of the client's SLVN_ variables nor the caller's locale or font
// configuration, the language C.UTF-8, Qt's xcb platform on the X server `display` and the
// D-Bus session at `busAddress`.
QProcessEnvironment programEnvironment(const QTemporaryDir &root, const QString &display,
                                       const QString &busAddress);

#endif // PROGRAMENVIRONMENT_H
