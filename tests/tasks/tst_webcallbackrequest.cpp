#include "webcallbackrequest.h"

#include <QtTest>

// When a request to the web login's loopback callback counts as complete, read piece by piece
// as the browser's packets arrive.

class TestWebCallbackRequest : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void answeredIgnoresTheRest();
};

void TestWebCallbackRequest::framing_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<int>("expectedState");
    QTest::addColumn<int>("expectedMethod");
    QTest::addColumn<QString>("expectedBody");

    const int incomplete = WebCallbackRequest::Incomplete;
    const int complete = WebCallbackRequest::Complete;
    const int tooLarge = WebCallbackRequest::TooLarge;
    const int post = WebCallbackRequest::Post;
    const int options = WebCallbackRequest::Options;
    const int other = WebCallbackRequest::OtherMethod;
    const QByteArray head = "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n";

    QTest::newRow("POST in one packet") << QList<QByteArray>{head + "{\"a\":\"b c\"}"} << false
                                        << complete << post << "{\"a\":\"b c\"}";
    QTest::newRow("body in a later packet") << QList<QByteArray>{head, "{\"a\":", "\"b c\"}"}
                                            << false << complete << post << "{\"a\":\"b c\"}";
    QTest::newRow("body not yet whole")
        << QList<QByteArray>{head, "{\"a\":"} << false << incomplete << other << QString();
    QTest::newRow("peer ends short of the length")
        << QList<QByteArray>{head, "{\"a\":"} << true << complete << post << "{\"a\":";
    QTest::newRow("bytes beyond the length belong to the next request")
        << QList<QByteArray>{head + "{\"a\":\"b c\"}GET / HTTP/1.1\r\n\r\n"} << false << complete
        << post << "{\"a\":\"b c\"}";
    QTest::newRow("length header in any case, spaces around the value")
        << QList<QByteArray>{"post / HTTP/1.1\r\ncontent-LENGTH:   2 \r\n\r\n{}"} << false
        << complete << post << "{}";
    QTest::newRow("POST without a length: what came with the header")
        << QList<QByteArray>{"POST / HTTP/1.1\r\n\r\n{}"} << false << complete << post << "{}";
    QTest::newRow("unreadable length counts as none")
        << QList<QByteArray>{"POST / HTTP/1.1\r\nContent-Length: ten\r\n\r\n{}"} << false
        << complete << post << "{}";
    QTest::newRow("pre-flight") << QList<QByteArray>{"OPTIONS / HTTP/1.1\r\n", "Host: x\r\n\r\n"}
                                << false << complete << options << QString();
    QTest::newRow("header not yet whole") << QList<QByteArray>{"POST / HTTP/1.1\r\nHost: x\r\n"}
                                          << false << incomplete << other << QString();
    QTest::newRow("no blank line before the peer ends")
        << QList<QByteArray>{"POST / HTTP/1.1\r\n{}"} << true << complete << other << QString();
    QTest::newRow("method without a space")
        << QList<QByteArray>{"POST/ HTTP/1.1\r\n\r\n{}"} << false << complete << other << QString();
    QTest::newRow("declared length beyond the bound")
        << QList<QByteArray>{"POST / HTTP/1.1\r\nContent-Length: 65500\r\n\r\n{}"} << false
        << tooLarge << other << QString();
    QTest::newRow("header beyond the bound")
        << QList<QByteArray>{"GET /" + QByteArray(WebCallbackRequest::MaximumSize, 'a')} << false
        << tooLarge << other << QString();
    QTest::newRow("exactly the bound")
        << QList<QByteArray>{"POST / HTTP/1.1\r\nContent-Length: 65494\r\n\r\n",
                             QByteArray(65494, 'x')}
        << false << complete << post << QString(65494, QLatin1Char('x'));
    QTest::newRow("text ends at a NUL")
        << QList<QByteArray>{QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab\0cd", 43)}
        << false << complete << post << "ab";
}

void TestWebCallbackRequest::framing()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(bool, ended);
    QFETCH(int, expectedState);
    QFETCH(int, expectedMethod);
    QFETCH(QString, expectedBody);

    WebCallbackRequest request;
    WebCallbackRequest::State state = WebCallbackRequest::Incomplete;
    for (const QByteArray &piece : pieces) {
        QCOMPARE(state, WebCallbackRequest::Incomplete);
        state = request.append(piece);
    }
    if (ended && state == WebCallbackRequest::Incomplete)
        state = request.finish();
    QCOMPARE(int(state), expectedState);
    QCOMPARE(int(request.method()), expectedMethod);
    QCOMPARE(request.body(), expectedBody);
    if (state == WebCallbackRequest::Complete)
        QVERIFY(request.raw().size() <= WebCallbackRequest::MaximumSize);
}

void TestWebCallbackRequest::answeredIgnoresTheRest()
{
    WebCallbackRequest request;
    QCOMPARE(request.append("OPTIONS / HTTP/1.1\r\n\r\nOPTIONS / HTTP/1.1\r\n\r\n"),
             WebCallbackRequest::Complete);
    // the next request on the connection follows once this one is dropped
    QCOMPARE(request.consume(), WebCallbackRequest::Complete);
    QCOMPARE(request.consume(), WebCallbackRequest::Incomplete);
    request.markAnswered();
    QCOMPARE(request.append("POST / HTTP/1.1\r\n\r\n{}"), WebCallbackRequest::Answered);
    QCOMPARE(request.finish(), WebCallbackRequest::Answered);
    QVERIFY(request.text().isEmpty());
}

QTEST_GUILESS_MAIN(TestWebCallbackRequest)

#include "tst_webcallbackrequest.moc"
