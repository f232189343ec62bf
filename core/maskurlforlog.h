#ifndef MASKURLFORLOG_H
#define MASKURLFORLOG_H

#include <QString>

class QUrl;

// The text of a URL for a log line. Login pages carry one-time codes, state and tokens in their
// addresses, so the user information, every query value and the fragment are written as
// "*****"; scheme, host, port, path and the query keys stay readable. An address without any
// of these is written unchanged.
QString maskUrlForLog(const QUrl &url);

#endif // MASKURLFORLOG_H
