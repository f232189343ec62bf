/*
 * Answers DNS queries over UDP from a table of names that the test fills. Each datagram is parsed
 * into a question, logged, looked up in the table and turned into reply bytes, which go out at
 * once, after the entry's delay, or not at all. The table and the query log share one normalized
 * form of names, so lookups and comparisons ignore case and a final dot. It all runs on the event
 * loop of the thread that owns the object, so that loop must turn while a client waits for its
 * reply.
 */
#include "testdnsresponder.h"

#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

namespace {

const int TypeTxt = 16;
const int TypeHinfo = 13;
const int TypeAny = 255;
const int RcodeFormErr = 1;
const int RcodeNxDomain = 3;

// Applied to table keys and to names read off the wire alike: "Broker.Example." and
// "broker.example" both become "broker.example". Only one trailing dot is removed.
QString normalized(QString name)
{
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name.toLower();
}

// DNS numbers are big-endian, high byte first: 300 is appended as the bytes 1 and 44.
void appendU16(QByteArray &out, int value)
{
    out.append(char((value >> 8) & 0xff));
    out.append(char(value & 0xff));
}

void appendU32(QByteArray &out, quint32 value)
{
    appendU16(out, int(value >> 16));
    appendU16(out, int(value & 0xffff));
}

// One answer record for the question's name (a pointer to offset 12).
void appendRecord(QByteArray &out, int type, const QByteArray &data)
{
    // The two top bits mark a compression pointer and the rest is the offset, 12, where the
    // question's name starts right after the header. This holds only because answer() copies the
    // question there and adds records for well-formed questions alone.
    appendU16(out, 0xc00c);
    appendU16(out, type);
    appendU16(out, 1);
    appendU32(out, 60);
    appendU16(out, data.size());
    out.append(data);
}

} // namespace

TestDnsResponder::TestDnsResponder(QObject *parent)
    : QObject(parent)
{
}

TestDnsResponder::~TestDnsResponder() = default;

bool TestDnsResponder::start(const QHostAddress &address, quint16 port)
{
    socket = new QUdpSocket(this);
    if (!socket->bind(address, port)) {
        error = QStringLiteral("cannot bind %1 port %2: %3")
                    .arg(address.toString())
                    .arg(port)
                    .arg(socket->errorString());
        return false;
    }
    connect(socket, &QUdpSocket::readyRead, this, &TestDnsResponder::onReadyRead);
    return true;
}

QString TestDnsResponder::errorString() const
{
    return error;
}

void TestDnsResponder::setEntry(const QString &name, const Entry &entry)
{
    entries.insert(normalized(name), entry);
}

void TestDnsResponder::clear()
{
    entries.clear();
    received.clear();
}

QList<TestDnsResponder::Query> TestDnsResponder::queries() const
{
    return received;
}

void TestDnsResponder::onReadyRead()
{
    // Drains the whole queue, since one readyRead may stand for several datagrams and is not
    // emitted again for those left unread.
    while (socket->hasPendingDatagrams()) {
        QByteArray request(int(socket->pendingDatagramSize()), '\0');
        QHostAddress sender;
        quint16 senderPort = 0;
        socket->readDatagram(request.data(), request.size(), &sender, &senderPort);

        const Question question = readQuestion(request);
        // Logged before the entry is looked at, so queries() also shows questions that get no
        // reply. A malformed one is logged with type 0.
        received.append({question.name, question.type});
        // An unknown name yields a default Entry, neither silent nor delayed; answer() looks the
        // name up again and reports NXDOMAIN for it.
        const Entry entry = entries.value(question.name);
        if (entry.silent)
            continue;
        const QByteArray reply = answer(request, question);
        if (entry.delayMs > 0) {
            // The reply is already built, so changing the table during the delay does not alter
            // it. With `this` as context, the timer does nothing once the responder is gone.
            QTimer::singleShot(entry.delayMs, this, [this, reply, sender, senderPort] {
                socket->writeDatagram(reply, sender, senderPort);
            });
        } else {
            socket->writeDatagram(reply, sender, senderPort);
        }
    }
}

TestDnsResponder::Question TestDnsResponder::readQuestion(const QByteArray &request)
{
    // header of 12 bytes, then the labels of the name, its type and its class
    Question question;
    int offset = 12;
    // Each label is a length byte followed by that many characters, and a zero byte ends the name.
    // For "a.example" the offset goes from 12 to 14 to 22, where the zero is.
    while (offset < request.size() && request.at(offset) != 0) {
        const int length = quint8(request.at(offset));
        question.name += QString::fromLatin1(request.mid(offset + 1, length)) + QLatin1Char('.');
        offset += length + 1;
    }
    question.name = normalized(question.name);
    // Past the zero byte, two bytes of type and two of class: with the zero at 22, the question
    // ends at 27.
    question.end = offset + 5;
    // The size is tested first, so that byte 5, the low byte of the question count, is read only
    // when it exists. The type is read below only if the whole question lies inside the datagram.
    question.wellFormed =
        request.size() >= 12 && quint8(request.at(5)) == 1 && question.end <= request.size();
    if (question.wellFormed)
        question.type = qFromBigEndian<quint16>(request.constData() + offset + 1);
    return question;
}

QByteArray TestDnsResponder::answer(const QByteArray &request, const Question &question) const
{
    if (request.size() < 12)
        return QByteArray();
    const auto found = entries.constFind(question.name);

    QList<QByteArray> records;
    int recordType = TypeTxt;
    int rcode = 0;
    // The order matters: a malformed question is turned away before its name counts, and `found`
    // is dereferenced only after the test against the end. A known name asked for another type,
    // such as A, matches no branch and gets a success code with no records.
    if (!question.wellFormed) {
        rcode = RcodeFormErr;
    } else if (found == entries.constEnd() || found->nxdomain) {
        rcode = RcodeNxDomain;
    } else if (question.type == TypeAny && found->minimalAny) {
        recordType = TypeHinfo;
        QByteArray hinfo;
        // Two character strings, each led by its length: seven bytes of text and an empty one,
        // nine bytes in all.
        hinfo.append(char(7)).append("RFC8482").append(char(0));
        records.append(hinfo);
    } else if (question.type == TypeTxt || question.type == TypeAny) {
        for (const QByteArray &value : found->txt) {
            // One length byte precedes the text, so 255 is the most a single string can hold;
            // "abc" becomes 3, 'a', 'b', 'c'.
            const QByteArray piece = value.left(255);
            QByteArray data;
            data.append(char(piece.size())).append(piece);
            records.append(data);
        }
    }

    // The client matches a reply to its query by this id.
    QByteArray reply = request.left(2);
    // QR, the query's opcode and RD, then RA and the response code
    reply.append(char(0x80 | (request.at(2) & 0x79)));
    // For NXDOMAIN, code 3, this byte is 0x83.
    reply.append(char(0x80 | rcode));
    appendU16(reply, question.wellFormed ? 1 : 0);
    appendU16(reply, records.size());
    appendU16(reply, 0);
    appendU16(reply, 0);
    // Only the question is copied; whatever the query carries after it is left out, in keeping
    // with the two zero counts above.
    if (question.wellFormed)
        reply.append(request.mid(12, question.end - 12));
    for (const QByteArray &data : qAsConst(records))
        appendRecord(reply, recordType, data);
    return reply;
}
