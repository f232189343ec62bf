// The tunnel's frame layer on bytes alone: a proxy's close frame handed in as its bytes come, whole
// or cut between reads, and the close that answers it.

#include "wsframes.h"

#include <QtEndian>
#include <QtTest>

namespace {

// A close frame as a server sends it: not masked, its body the code and the reason.
QByteArray closeFrame(quint16 code, const QByteArray &reason)
{
    QByteArray body(2, Qt::Uninitialized);
    qToBigEndian(code, body.data());
    body += reason;
    return QByteArray(1, char(0x88)) + char(body.size()) + body;
}

// The code of the close frame that a client's output begins with; -1 when it holds none.
int closeCodeSent(const std::string &out)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(out.data());
    // the header, the mask and the code
    if (out.size() < 8 || bytes[0] != 0x88 || (bytes[1] & 0x7f) < 2)
        return -1;
    const unsigned char *mask = bytes + 2;
    return ((bytes[6] ^ mask[0]) << 8) | (bytes[7] ^ mask[1]);
}

} // namespace

class TestWsFrames : public QObject
{
    Q_OBJECT

private slots:
    void closeIsJudgedWhole_data();
    void closeIsJudgedWhole();
    void bytesAfterCloseAreSeen_data();
    void bytesAfterCloseAreSeen();
};

void TestWsFrames::closeIsJudgedWhole_data()
{
    QTest::addColumn<quint16>("code");
    QTest::addColumn<QByteArray>("reason");
    // where the frame is cut between reads: -1 nowhere, 0 after each byte, else after that many
    QTest::addColumn<int>("cutAfter");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("answer");

    const QByteArray euro("ab\xe2\x82\xac");
    QTest::newRow("a reason in one piece") << quint16(1000) << euro << -1 << true << 1000;
    // the header, the code and "ab" and the first byte of the euro sign, then the rest of it
    QTest::newRow("a reason cut inside a character") << quint16(1000) << euro << 7 << true << 1000;
    QTest::newRow("a reason byte by byte") << quint16(1000) << euro << 0 << true << 1000;
    QTest::newRow("a reason cut inside the code") << quint16(1001) << euro << 3 << true << 1001;
    QTest::newRow("a code of later RFCs cut between its bytes")
        << quint16(1012) << QByteArray("bye") << 3 << true << 1000;
    QTest::newRow("a reason that is no UTF-8") << quint16(1000) << QByteArray("ab\xff") << -1
                                               << false << int(WsFrames::InvalidPayloadData);
    QTest::newRow("a reason that is no UTF-8, byte by byte")
        << quint16(1000) << QByteArray("ab\xff") << 0 << false << int(WsFrames::InvalidPayloadData);
    QTest::newRow("a reason that is no UTF-8, cut inside the code")
        << quint16(1000) << QByteArray("\xff") << 3 << false << int(WsFrames::InvalidPayloadData);
    QTest::newRow("a character cut short at the reason's end")
        << quint16(1000) << QByteArray("ab\xe2\x82") << 7 << false
        << int(WsFrames::InvalidPayloadData);
    // UTF-8 that a lax decoder takes: an overlong "/", a surrogate, a code point past U+10FFFF
    const QList<QPair<const char *, QByteArray>> unsound = {
        {"an overlong encoding", QByteArray("\xc0\xaf")},
        {"a surrogate", QByteArray("\xed\xa0\x80")},
        {"a code point past the last", QByteArray("\xf4\x90\x80\x80")},
    };
    for (const auto &[name, bytes] : unsound) {
        QTest::newRow(qPrintable(QStringLiteral("%1, byte by byte").arg(name)))
            << quint16(1000) << bytes << 0 << false << int(WsFrames::InvalidPayloadData);
        QTest::newRow(qPrintable(QStringLiteral("%1, in one piece").arg(name)))
            << quint16(1000) << bytes << -1 << false << int(WsFrames::InvalidPayloadData);
    }
    // a control frame's largest body: the code and a reason of 123 bytes
    QTest::newRow("a reason as long as a close may carry, byte by byte")
        << quint16(1000) << QByteArray(123, 'r') << 0 << true << 1000;
    // codes that only an endpoint itself may name (1005, 1006, 1015), unassigned or out of range
    for (const quint16 refused : {0, 999, 1004, 1005, 1006, 1015, 1016, 2999, 5000, 65535}) {
        QTest::newRow(qPrintable(QStringLiteral("code %1").arg(refused)))
            << refused << QByteArray("x") << 0 << false << int(WsFrames::ProtocolError);
    }
    for (const quint16 taken : {1003, 1011, 3000, 4999}) {
        QTest::newRow(qPrintable(QStringLiteral("code %1").arg(taken)))
            << taken << QByteArray("x") << 0 << true << int(taken);
    }
}

// A close's reason is sound or broken as a whole, however its bytes are cut between reads: a sound
// one is taken and answered with the proxy's code, a broken one is a protocol error, answered with
// 1007.
void TestWsFrames::closeIsJudgedWhole()
{
    QFETCH(quint16, code);
    QFETCH(QByteArray, reason);
    QFETCH(int, cutAfter);
    QFETCH(bool, valid);
    QFETCH(int, answer);

    const QByteArray frame = closeFrame(code, reason);
    QList<QByteArray> pieces;
    if (cutAfter < 0) {
        pieces << frame;
    } else if (cutAfter == 0) {
        for (const char byte : frame)
            pieces << QByteArray(1, byte);
    } else {
        pieces << frame.left(cutAfter) << frame.mid(cutAfter);
    }

    WsFrames frames;
    std::string payload;
    bool ok = true;
    for (const QByteArray &piece : pieces)
        ok = ok && frames.receive(piece.constData(), std::size_t(piece.size()), payload);
    QCOMPARE(ok, valid);
    QVERIFY(payload.empty());
    QCOMPARE(frames.closeReceived(), valid);
    if (valid) {
        QCOMPARE(int(frames.closeCode()), int(code));
        QCOMPARE(QByteArray::fromStdString(frames.closeReason()), reason);
    }
    std::string out;
    QVERIFY(frames.send(out, 4096));
    QCOMPARE(closeCodeSent(out), answer);
    QVERIFY(frames.closeSent());
}

void TestWsFrames::bytesAfterCloseAreSeen_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<bool>("after");

    const QByteArray data = QByteArray::fromHex("8203") + "abc";
    const QByteArray close = closeFrame(1000, "bye");
    QTest::newRow("data, then the close") << QList<QByteArray>{data + close} << false;
    QTest::newRow("the close alone") << QList<QByteArray>{close} << false;
    QTest::newRow("a message in the read of the close")
        << QList<QByteArray>{data + close + data} << true;
    QTest::newRow("one byte in the read of the close")
        << QList<QByteArray>{close + QByteArray(1, char(0x82))} << true;
    QTest::newRow("a message in a read after the close") << QList<QByteArray>{close, data} << true;
    QTest::newRow("a read of nothing after the close") << QList<QByteArray>{close, {}} << false;
}

// Bytes that follow the proxy's close frame, in its read or a later one, are seen, and none of
// them is handed on.
void TestWsFrames::bytesAfterCloseAreSeen()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(bool, after);

    WsFrames frames;
    std::string payload;
    for (const QByteArray &read : reads)
        QVERIFY(frames.receive(read.constData(), std::size_t(read.size()), payload));
    QVERIFY(frames.closeReceived());
    QCOMPARE(frames.bytesAfterClose(), after);
    QCOMPARE(QByteArray::fromStdString(payload), reads.first().startsWith(char(0x82)) ? "abc" : "");
}

QTEST_GUILESS_MAIN(TestWsFrames)
#include "tst_wsframes.moc"
