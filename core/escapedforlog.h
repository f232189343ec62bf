#ifndef ESCAPEDFORLOG_H
#define ESCAPEDFORLOG_H

#include <QString>

// Words a peer chose (a proxy's close reason, a DNS server's TXT value), as part of one line of
// the log: a line break in them would write a line of its own, and a control of the text's
// direction or an invisible character would show other words than those written. Every character
// of the categories "other" (controls, formats, surrogates, private use, unassigned) and the line
// and paragraph separators is written as its number ("\u000a"), a backslash as two.
QString escapedForLog(const QString &words);

#endif // ESCAPEDFORLOG_H
