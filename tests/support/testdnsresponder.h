#ifndef TESTDNSRESPONDER_H
#define TESTDNSRESPONDER_H

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

class QUdpSocket;

// A small DNS server on UDP for the broker search: it answers from a table of names instead of
// asking anyone. Run it inside the test's own network namespace
// (tests/support/run-in-namespace.sh), where it can take 127.0.0.1 port 53 and a private
// resolv.conf points the resolver at it.
class TestDnsResponder : public QObject
{
    Q_OBJECT

public:
    struct Entry
    {
        // One TXT record per value; each value may be up to 255 bytes.
        QList<QByteArray> txt;
        // NXDOMAIN instead of an answer.
        bool nxdomain = false;
        // Never answers: the resolver waits until it gives up.
        bool silent = false;
        int delayMs = 0;
        // Answers a query for records of any type (ANY) with the one short record of RFC 8482
        // instead of the TXT records.
        bool minimalAny = false;
    };

    struct Query
    {
        QString name;
        int type = 0;
    };

    explicit TestDnsResponder(QObject *parent = nullptr);
    ~TestDnsResponder() override;

    // Binds to `address` and `port` (53 by default); false with errorString() when it cannot.
    bool start(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 53);
    QString errorString() const;

    // Names are compared without case and without a trailing dot. An unknown name gets
    // NXDOMAIN.
    void setEntry(const QString &name, const Entry &entry);
    void clear();

    // The questions received, in order.
    QList<Query> queries() const;

private:
    struct Question
    {
        QString name;
        int type = 0;
        // the offset after the question
        int end = 0;
        bool wellFormed = false;
    };

    void onReadyRead();
    static Question readQuestion(const QByteArray &request);
    QByteArray answer(const QByteArray &request, const Question &question) const;

    QUdpSocket *socket = nullptr;
    QHash<QString, Entry> entries;
    QList<Query> received;
    QString error;
};

#endif // TESTDNSRESPONDER_H
