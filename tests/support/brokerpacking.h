#ifndef BROKERPACKING_H
#define BROKERPACKING_H

#include <QByteArray>
#include <QString>

// A text as a broker packs it for the client (a transport script, a streaming configuration):
// the output of the bzip2 tool, in Base64. Empty when the tool cannot run: a test that needs it
// fails naming the tool.
QString packForBroker(const QByteArray &text);

#endif // BROKERPACKING_H
