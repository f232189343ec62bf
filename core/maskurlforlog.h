#ifndef MASKURLFORLOG_H
#define MASKURLFORLOG_H

#include <QString>

class QUrl;

// The text of a URL for a log line, through the one address rule (maskAddressForLog()): login
// pages and agents carry one-time codes, state, sessions and tokens in their addresses, so the
// user information, every query value and bare query item, every path parameter's value and the
// fragment are written as "*****"; scheme, host, port, path and the names stay readable. An
// address Qt cannot read is written as "*****".
QString maskUrlForLog(const QUrl &url);

#endif // MASKURLFORLOG_H
