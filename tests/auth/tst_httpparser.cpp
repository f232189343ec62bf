/*
 * Feeds HTTP replies to the parser in chosen pieces and checks the state, flags, status, headers
 * and body it reports. The table of feed_data drives feed, which takes a fresh parser for each
 * row; the other slots cover the fresh state, the URL taken from a Host header, the body limits
 * and the reuse after a reset. An empty piece stands for the end of input. Finished and successful
 * are separate answers: a reply can be good so far without being complete, and a broken one counts
 * as finished.
 */
#include "httpparser.h"

#include <QtTest>

typedef QList<QByteArray> Pieces;
typedef QList<int> States;

// Lets the header list be a column of the test table.
Q_DECLARE_METATYPE(HttpParser::Headers)

namespace {

// The rows below cut this text at fixed offsets: the status line takes bytes 0 to 16 and the value
// of Content-Type starts at 31. The body has the 16 bytes announced. Changing the text means
// working out the cuts again.
const QByteArray jsonReply = "HTTP/1.1 200 OK\r\n"
                             "Content-Type: application/json\r\n"
                             "Content-Length: 16\r\n"
                             "\r\n"
                             "{\"cookie\":\"c-1\"}";

// Takes names and values in turn, so {"Server", "agent"} gives one pair. A name left over at the
// end without a value is dropped.
HttpParser::Headers headers(const QList<QByteArray> &pairs)
{
    HttpParser::Headers list;
    for (int i = 0; i + 1 < pairs.size(); i += 2)
        list.append(qMakePair(pairs.at(i), pairs.at(i + 1)));
    return list;
}

} // namespace

class TestHttpParser : public QObject
{
    Q_OBJECT

private slots:
    void beforeAnyByte();
    void feed_data();
    void feed();
    void hostHeaderFillsUrl();
    void hugeAnnouncedLengthReservesLittle();
    void bodyOverLimitFails();
    void resetStartsOver();
};

void TestHttpParser::beforeAnyByte()
{
    HttpParser parser;
    // Success means that nothing has failed yet, so it holds from the start.
    QVERIFY(parser.isSuccess());
    QVERIFY(!parser.isFinished());
    QVERIFY(!parser.isFailure());
    QCOMPARE(parser.getState(), HttpParser::None);
    QCOMPARE(parser.getStatusCode(), 0);

    // the end of input before any byte is no error: nothing was promised
    parser.parse(QByteArray());
    QVERIFY(parser.isSuccess());
    QVERIFY(!parser.isFinished());
}

void TestHttpParser::feed_data()
{
    QTest::addColumn<Pieces>("pieces");
    // the state after each piece; empty: not checked
    QTest::addColumn<States>("states");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("status");
    QTest::addColumn<HttpParser::Headers>("headers");
    QTest::addColumn<QByteArray>("body");

    const HttpParser::Headers jsonHeaders =
        headers({"Content-Type", "application/json", "Content-Length", "16"});

    QTest::newRow("content-length body in one piece")
        << Pieces{jsonReply} << States{HttpParser::MessageComplete} << true << true << 200
        << jsonHeaders << QByteArray("{\"cookie\":\"c-1\"}");

    // Byte 22 lies five bytes into the header name: "Conte" and "nt-Type".
    QTest::newRow("header name split across pieces")
        << Pieces{jsonReply.left(22), jsonReply.mid(22)}
        << States{HttpParser::HeaderField, HttpParser::MessageComplete} << true << true << 200
        << jsonHeaders << QByteArray("{\"cookie\":\"c-1\"}");

    // The value arrives as "applicati", "on/js" and "on", and must come out as one string.
    QTest::newRow("header value split across pieces")
        << Pieces{jsonReply.left(40), jsonReply.mid(40, 5), jsonReply.mid(45)}
        << States{HttpParser::HeaderValue, HttpParser::HeaderValue, HttpParser::MessageComplete}
        << true << true << 200 << jsonHeaders << QByteArray("{\"cookie\":\"c-1\"}");

    // Here 15 of the 16 announced bytes have come: the body can be read already, but the reply
    // isn't finished.
    QTest::newRow("finished only with the last body byte")
        << Pieces{jsonReply.left(jsonReply.size() - 1)} << States{HttpParser::Body} << false << true
        << 200 << jsonHeaders << QByteArray("{\"cookie\":\"c-1\"");

    // Cuts the reply at every possible place, so a state lost between two calls shows up wherever
    // it happens.
    Pieces bytewise;
    for (char c : jsonReply)
        bytewise.append(QByteArray(1, c));
    QTest::newRow("one byte at a time") << bytewise << States() << true << true << 200
                                        << jsonHeaders << QByteArray("{\"cookie\":\"c-1\"}");

    // The pieces end at different points of a chunk: after its size line, after its data and after
    // its closing line break. The second chunk comes whole, and its 6 bytes include the leading
    // space, so the body has 5 + 6 = 11 bytes.
    QTest::newRow("chunked") << Pieces{"HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n",
                                       "5\r\n",
                                       "hello",
                                       "\r\n",
                                       "6\r\n world\r\n",
                                       "0\r\n\r\n"}
                             << States{HttpParser::HeadersComplete,
                                       HttpParser::ChunkHeader,
                                       HttpParser::Body,
                                       HttpParser::ChunkComplete,
                                       HttpParser::ChunkComplete,
                                       HttpParser::MessageComplete}
                             << true << true << 201 << headers({"Transfer-Encoding", "chunked"})
                             << QByteArray("hello world");

    // Without a length the body runs until the input ends, so even a whole JSON text leaves the
    // parser waiting.
    QTest::newRow("no length: waits for the end of input")
        << Pieces{"HTTP/1.0 200 OK\r\nServer: agent\r\n\r\n{\"ok\"", ":1}"}
        << States{HttpParser::Body, HttpParser::Body} << false << true << 200
        << headers({"Server", "agent"}) << QByteArray("{\"ok\":1}");

    QTest::newRow("no length: an empty piece ends it")
        << Pieces{"HTTP/1.0 200 OK\r\nServer: agent\r\n\r\n{\"ok\":1}", QByteArray()}
        << States{HttpParser::Body, HttpParser::MessageComplete} << true << true << 200
        << headers({"Server", "agent"}) << QByteArray("{\"ok\":1}");

    QTest::newRow("not HTTP") << Pieces{"SSH-2.0-OpenSSH_9.2\r\n"} << States() << true << false << 0
                              << HttpParser::Headers() << QByteArray();

    // The status line was read before the input broke off, so 200 stays although the reply failed.
    // The half name "Content-Le" isn't reported as a header.
    QTest::newRow("end of input inside the headers")
        << Pieces{"HTTP/1.1 200 OK\r\nContent-Le", QByteArray()} << States() << true << false << 200
        << HttpParser::Headers() << QByteArray();

    // A 204 reply has no body, so the end of the headers completes it. Headers are a list and not
    // a map: both cookies stay, each in its own spelling.
    QTest::newRow("repeated names keep order and case")
        << Pieces{"HTTP/1.1 204 No Content\r\nset-cookie: a=1\r\nX-Trace: t\r\nSet-Cookie: "
                  "b=2\r\n\r\n"}
        << States{HttpParser::MessageComplete} << true << true << 204
        << headers({"set-cookie", "a=1", "X-Trace", "t", "Set-Cookie", "b=2"}) << QByteArray();

    QTest::newRow("bytes after a complete reply keep the reply")
        << Pieces{jsonReply + "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"} << States() << true
        << true << 200 << jsonHeaders << QByteArray("{\"cookie\":\"c-1\"}");
}

void TestHttpParser::feed()
{
    QFETCH(Pieces, pieces);
    QFETCH(States, states);

    HttpParser parser;
    for (int i = 0; i < pieces.size(); ++i) {
        parser.parse(pieces.at(i));
        // States are looked up by the number of the piece, so a row that gives any must give one
        // for each piece.
        if (!states.isEmpty())
            QCOMPARE(int(parser.getState()), states.at(i));
    }
    QTEST(parser.isFinished(), "finished");
    QTEST(parser.isSuccess(), "success");
    // bytes after a complete reply stop the scanner, which keeps the reply it has
    const bool trailing = QByteArray(QTest::currentDataTag()).startsWith("bytes after");
    // In the trailing row success and failure are both true, so neither can be taken as the
    // opposite of the other. The row is found by the start of its name; renaming it breaks this
    // check.
    QCOMPARE(parser.isFailure(), !parser.isSuccess() || trailing);
    QTEST(parser.getStatusCode(), "status");
    QTEST(parser.getHeaders(), "headers");
    QTEST(parser.getBody(), "body");
}

void TestHttpParser::hostHeaderFillsUrl()
{
    HttpParser parser;
    parser.parse(QByteArray("HTTP/1.1 200 OK\r\nHOST: agent.example:8443\r\nContent-Length: "
                            "0\r\n\r\n"));
    QVERIFY(parser.isFinished());
    // The name was sent as "HOST", so it is matched without regard to case, and the port is split
    // off the host.
    QCOMPARE(parser.getUrl().host(), QStringLiteral("agent.example"));
    QCOMPARE(parser.getUrl().port(), 8443);

    // an empty value leaves the address alone but is still a header
    HttpParser empty;
    empty.parse(QByteArray("HTTP/1.1 200 OK\r\nHost:\r\nContent-Length: 0\r\n\r\n"));
    QVERIFY(empty.getUrl().isEmpty());
    QCOMPARE(empty.getHeaders().size(), 2);
}

// A proxy that announces a petabyte must not make the client reserve it.
void TestHttpParser::hugeAnnouncedLengthReservesLittle()
{
    HttpParser parser;
    parser.parse(QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000\r\n\r\nabc"));
    QVERIFY(!parser.isFinished());
    QVERIFY(parser.isSuccess());
    QCOMPARE(parser.getBody(), QByteArray("abc"));
    // The capacity is what counts: the size would be 3 even if the announced length had been
    // reserved.
    QVERIFY(parser.getBody().capacity() <= HttpParser::MaxBodyReserve + 16);
}

void TestHttpParser::bodyOverLimitFails()
{
    HttpParser parser;
    // The announced length has to stay above MaxBodySize, or the reply would be complete before
    // the limit is reached. Announcing it is no failure in itself.
    parser.parse(QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 20000000\r\n\r\n"));
    const QByteArray piece(1024 * 1024, 'x');
    // The division drops a remainder, so the size check below holds only while the limit is a
    // whole number of 1 MiB pieces.
    for (int i = 0; i < HttpParser::MaxBodySize / piece.size(); ++i)
        parser.parse(piece);
    // exactly at the limit is still a body
    QVERIFY(!parser.isFinished());
    QCOMPARE(parser.getBody().size(), HttpParser::MaxBodySize);

    parser.parse(QByteArray("y"));
    QVERIFY(parser.isFinished());
    QVERIFY(parser.isFailure());
    QVERIFY(!parser.isSuccess());

    // a body larger than the limit announced in one piece fails at once
    HttpParser oneGo;
    // With no length given, only the limit can end this body. Nothing of the oversized piece is
    // kept, not even the part that would fit.
    QByteArray reply("HTTP/1.1 200 OK\r\n\r\n");
    reply.append(QByteArray(HttpParser::MaxBodySize + 1, 'z'));
    oneGo.parse(reply);
    QVERIFY(oneGo.isFailure());
    QVERIFY(oneGo.getBody().isEmpty());
}

void TestHttpParser::resetStartsOver()
{
    HttpParser parser;
    parser.parse(QByteArray("garbage\r\n"));
    QVERIFY(parser.isFailure());
    // The parser has failed by now; reset makes the same object ready for a new reply.
    parser.reset();
    QVERIFY(!parser.isFinished());
    QVERIFY(parser.getHeaders().isEmpty());
    parser.parse(jsonReply);
    QVERIFY(parser.isFinished());
    QVERIFY(parser.isSuccess());
    QCOMPARE(parser.getStatusCode(), 200);
}

QTEST_APPLESS_MAIN(TestHttpParser)
#include "tst_httpparser.moc"
