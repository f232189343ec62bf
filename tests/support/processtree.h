#ifndef PROCESSTREE_H
#define PROCESSTREE_H

#include <QList>

// The processes below `pid`, deepest first, from /proc: a fixture ends them before their
// parents, since a program's helpers (websockify's connections, a viewer's own viewer) would
// outlive it.
QList<qint64> descendantsOf(qint64 pid);

#endif // PROCESSTREE_H
