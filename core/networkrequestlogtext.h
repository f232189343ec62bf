#ifndef NETWORKREQUESTLOGTEXT_H
#define NETWORKREQUESTLOGTEXT_H

#include <QByteArray>

// What a log record shows of a text from outside, such as a body: its start, at most
// NetworkLogTextMaximum bytes, ending on a whole UTF-8 character. A record is cut at that size
// anyway; formatting a reply of megabytes whole for it would cost many times its size.
constexpr int NetworkLogTextMaximum = 64 * 1024;
QByteArray networkLogTextPart(const QByteArray &text);

#endif // NETWORKREQUESTLOGTEXT_H
