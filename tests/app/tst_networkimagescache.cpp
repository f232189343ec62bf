/*
 * Exercises the picture cache from the outside: test servers on this machine hand out pictures,
 * request() asks for them, and requestFinished, the file on disk, the reported status and the
 * decoded pixmap are compared with what each row expects. The cache is a single instance that
 * lives through the whole run, so the tests share its state and its folder. The cache directory
 * must therefore be redirected before the instance is first used, and the folder is emptied before
 * each row. Helpers at the top build pictures that are ordinary, extreme in one dimension, or
 * untruthful about their size. After each row the captured log is searched for the session token.
 */
#include "networkimagescache.h"

#include "bodyserver.h"
#include "logcapture.h"
#include "residentsize.h"
#include "testbroker.h"
#include "workplacesamples.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Sent as the X-Auth-Token of the downloads and searched for in the log by cleanup(), so it has to
// be a text that could not turn up there by chance.
const QString Token = QStringLiteral("canary-img-tok-5e17");

// The side of 8 pixels matters: oversizedFileOnDiskIsNoPicture() expects this picture back at 8 x
// 8 when it asks for 60 x 60.
QByteArray pngBytes(const QColor &colour)
{
    return samplePng(colour, 8);
}

// A one-bit picture of this size, complete and valid: large sides cost a few bytes a row.
QByteArray monoPng(int width, int height)
{
    // One bit a pixel: a row of 240 pixels needs 30 bytes, where a 32-bit format would need 960.
    QImage image(width, height, QImage::Format_Mono);
    // QImage leaves new pixels uninitialised; filling them makes the encoded bytes the same on
    // every run.
    image.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The CRC-32 that PNG puts behind each chunk, worked out bit by bit, lowest bit first, starting
// from all ones and inverted at the end. The text "123456789" gives 0xcbf43926.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        // Where char is signed, a byte such as 0x89 would widen to 0xffffff89 and disturb the
        // upper 24 bits; the cast keeps it to the low eight.
        crc ^= quint8(c);
        // The subtraction turns the low bit into a mask: 0u - 1u is 0xffffffff and lets the
        // polynomial through, 0u - 0u is 0 and leaves only the shift.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A small PNG whose header declares width x height pixels: a decoder that trusts it allocates
// them all before it finds the data short.
QByteArray declaredPng(quint32 width, quint32 height)
{
    // Starts from a real picture and changes its header alone, so that the pixel data is valid but
    // far too short for the size declared.
    QByteArray png = pngBytes(Qt::red);
    // the header chunk follows the 8-byte signature: length, "IHDR", width, height, ...
    const int ihdr = 8 + 4;
    // PNG stores numbers with the highest byte first: 20000 is 0x4e20 and becomes 00 00 4e 20. The
    // width lands in bytes 16 to 19 of the file, the height in bytes 20 to 23.
    for (int i = 0; i < 4; ++i) {
        png[ihdr + 4 + i] = char(width >> (24 - 8 * i));
        png[ihdr + 8 + i] = char(height >> (24 - 8 * i));
    }
    // The checksum covers the chunk's type and its 13 bytes of data, not the length before them.
    // Without a new one, a reader that checks it would refuse the header as damaged, and the
    // declared size would never be put to the test.
    const quint32 crc = crc32(png.mid(ihdr, 4 + 13));
    for (int i = 0; i < 4; ++i)
        png[ihdr + 4 + 13 + i] = char(crc >> (24 - 8 * i));
    return png;
}

// Encodes a red 8 x 8 picture with Qt's own writer for the format. A format without a writer gives
// an empty array, as save() then has nothing to write with.
QByteArray encoded(const char *format)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Qt writes no GIF: a red 1 x 1 picture, byte by byte
const QByteArray GifBytes = QByteArray::fromHex("474946383961010001008000"
                                                "00ff000000000021f904"
                                                "00000000002c00000000010001000002024401003b");

// A well-formed drawing of the same modest size as the other samples, so its row can only fail
// because of the format and not because of its dimensions.
const QByteArray SvgBytes = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\">"
                            "<rect width=\"8\" height=\"8\" fill=\"#3366cc\"/></svg>";

} // namespace

// Qt Test runs each slot once for every row of the _data slot of the same name, with init() before
// and cleanup() after each row; slots without one run once.
class TestNetworkImagesCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void download_data();
    void download();
    void fileNames_data();
    void fileNames();
    void validity_data();
    void validity();
    void boundedConnections();
    void boundedWhateverTheStatusOrPacking_data();
    void boundedWhateverTheStatusOrPacking();
    void oversizedFileOnDiskIsNoPicture();
    void secretCanary();

private:
    // The same instance for every test: a download still running at the end of one row would
    // report its end into the next, which is why the tests wait for their signals.
    NetworkImagesCache *cache() const { return NetworkImagesCache::getInstance(); }
    QString cacheFolder() const;

    // Stands in for the user's cache directory and is deleted together with the test object, so a
    // run leaves the real one untouched.
    QTemporaryDir cacheHome;
    TestBroker broker;
    // The target of a redirect away from the first broker, to see which headers follow a request
    // there.
    TestBroker otherBroker;
    // Made by init() and deleted by cleanup(), so that a finding in the log belongs to the row
    // that has just run.
    LogCapture *log = nullptr;
};

// Has to finish before anything calls cache(); the first such call comes from init(), by way of
// cacheFolder().
void TestNetworkImagesCache::initTestCase()
{
    QVERIFY(cacheHome.isValid());
    // the cache takes its folder once, when it is made
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path()));
    // Both brokers run through all tests, so their addresses stay the same; only their routes and
    // recorded requests change from row to row.
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    QVERIFY2(otherBroker.start(), qPrintable(otherBroker.errorString()));
    // SVG pictures are refused although Qt can read them
    QVERIFY2(QImageReader::supportedImageFormats().contains("svg"),
             "the refusal of SVG pictures is tested with Qt's SVG image plugin (Debian package "
             "libqt5svg5)");
}

void TestNetworkImagesCache::init()
{
    log = new LogCapture;
    QVERIFY(log->isValid());
    // The download rows all ask for the same address and hence the same file: a picture left by
    // one row would make request() answer Cached in the next. removeRecursively() also succeeds
    // when the folder does not exist yet, as before the first row.
    QVERIFY(QDir(cacheFolder()).removeRecursively());
}

void TestNetworkImagesCache::cleanup()
{
    // Being here and not in one test, the search covers the failing downloads, the redirects and
    // the refused addresses alike.
    const QStringList leaks = log->leakedSecrets({Token});
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    delete log;
    log = nullptr;
    // The request counters must start at zero, since the tests compare absolute counts and not
    // differences.
    broker.clearRoutes();
    broker.clearRequests();
    otherBroker.clearRoutes();
    otherBroker.clearRequests();
}

// Derives the folder from the path of an arbitrary valid address, which is only named and not
// requested. "/srvimg/" has 8 characters, so "/x/srvimg/ab/cd" is cut after 2 + 8 characters to
// "/x/srvimg/"; fileNames() relies on the slash that remains at the end.
QString TestNetworkImagesCache::cacheFolder() const
{
    const QString file = cache()->urlToFile(QUrl("http://h/p"));
    return file.left(file.indexOf(QLatin1String("/srvimg/")) + 8);
}

void TestNetworkImagesCache::download_data()
{
    QTest::addColumn<QList<TestReply>>("replies");
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("asks"); // request() calls, each after the previous one ended
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("tokenSent");

    const QByteArray png = pngBytes(Qt::red);
    // Announces the full length but sends half and closes, so the download can be recognised as
    // incomplete although its status is 200.
    TestReply cut = TestReply::withType(200, png.left(png.size() / 2), "image/png");
    cut.header("Content-Length", QByteArray::number(png.size()));
    cut.closeAfterReply = true;
    TestReply slow = TestReply::withType(200, png, "image/png");
    slow.delayMs = 200;

    QTest::newRow("PNG") << QList<TestReply>{TestReply::withType(200, png, "image/png")} << Token
                         << 1 << true << true << 1 << true;
    QTest::newRow("JPEG") << QList<TestReply>{TestReply::withType(200, encoded("JPEG"),
                                                                  "image/jpeg")}
                          << Token << 1 << true << true << 1 << true;
    QTest::newRow("BMP") << QList<TestReply>{TestReply::withType(200, encoded("BMP"), "image/bmp")}
                         << Token << 1 << true << true << 1 << true;
    QTest::newRow("GIF") << QList<TestReply>{TestReply::withType(200, GifBytes, "image/gif")}
                         << Token << 1 << true << true << 1 << true;
    // a drawing costs what it asks for, however small the file: never a picture
    QTest::newRow("SVG") << QList<TestReply>{TestReply::withType(200, SvgBytes, "image/svg+xml")}
                         << Token << 1 << false << false << 1 << true;
    // Two asks lead to two requests: a failure is not remembered, and the next ask tries again.
    QTest::newRow("404, asked again") << QList<TestReply>{TestReply::withStatus(404)} << Token << 2
                                      << false << false << 2 << true;
    // What a gateway or login page in between may send: the status reports success, yet the body
    // is no picture and must not be stored.
    QTest::newRow("HTML page with 200") << QList<TestReply>{TestReply::withType(
        200, "<html><body>Gateway</body></html>", "text/html")}
                                        << Token << 1 << false << false << 1 << true;
    QTest::newRow("body cut off") << QList<TestReply>{cut} << Token << 1 << false << false << 1
                                  << true;
    QTest::newRow("delayed PNG") << QList<TestReply>{slow} << Token << 1 << true << true << 1
                                 << true;
    // Taken from the cache itself, so the rows stay exactly on the limit and one pixel beyond it
    // if the limit changes.
    const int most = NetworkImagesCache::MaxPictureSide;
    QTest::newRow("widest picture")
        << QList<TestReply>{TestReply::withType(200, monoPng(most, 1), "image/png")} << Token << 1
        << true << true << 1 << true;
    QTest::newRow("highest picture")
        << QList<TestReply>{TestReply::withType(200, monoPng(1, most), "image/png")} << Token << 1
        << true << true << 1 << true;
    // larger than any tile shows: refused like a picture that does not decode
    QTest::newRow("one pixel too wide")
        << QList<TestReply>{TestReply::withType(200, monoPng(most + 1, 1), "image/png")} << Token
        << 1 << false << false << 1 << true;
    QTest::newRow("one pixel too high")
        << QList<TestReply>{TestReply::withType(200, monoPng(1, most + 1), "image/png")} << Token
        << 1 << false << false << 1 << true;
    // The file is tiny, so the bound on the download's length cannot be what refuses it; only the
    // declared dimensions can.
    QTest::newRow("20000 x 20000 declared in a small file")
        << QList<TestReply>{TestReply::withType(200, declaredPng(20000, 20000), "image/png")}
        << Token << 1 << false << false << 1 << true;
    QTest::newRow("large SVG") << QList<TestReply>{TestReply::withType(
        200,
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20000\" height=\"20000\">"
        "<rect width=\"8\" height=\"8\"/></svg>",
        "image/svg+xml")} << Token
                               << 1 << false << false << 1 << true;
    // a picture decoder stops at the picture's end: what follows only makes the download long
    const auto padded = [&png](int mebibytes) {
        // The zeros bring the body to a little over 7 or 9 MiB, on either side of the 8 MiB a
        // picture may take. The picture in front is valid in both, so the length alone decides.
        return TestReply::withType(200, png + QByteArray(mebibytes * 1024 * 1024, '\0'),
                                   "image/png");
    };
    QTest::newRow("7 MiB download")
        << QList<TestReply>{padded(7)} << Token << 1 << true << true << 1 << true;
    QTest::newRow("9 MiB download")
        << QList<TestReply>{padded(9)} << Token << 1 << false << false << 1 << true;
    // Without a token the header is left out altogether, not sent empty, and the picture is still
    // fetched.
    QTest::newRow("empty token") << QList<TestReply>{TestReply::withType(200, png, "image/png")}
                                 << QString() << 1 << true << true << 1 << false;
}

void TestNetworkImagesCache::download()
{
    QFETCH(QList<TestReply>, replies);
    QFETCH(QString, token);
    QFETCH(int, asks);
    QFETCH(bool, ok);
    QFETCH(bool, stored);
    QFETCH(int, requests);
    QFETCH(bool, tokenSent);
    broker.addRoute("GET", "/img/desk.png", replies);
    const QUrl url = broker.url("/img/desk.png");
    const QString file = cache()->urlToFile(url);

    for (int ask = 0; ask < asks; ++ask) {
        // A new spy for each ask, so that a count of 1 means this ask ended with exactly one
        // signal.
        QSignalSpy finished(cache(), &NetworkImagesCache::requestFinished);
        // NotCached is also the answer when a download has just been started; that it is under way
        // shows only in the status, which is Loading from then on.
        QCOMPARE(cache()->request(url, token), int(NetworkImagesCache::NotCached));
        QCOMPARE(cache()->getUrlStatus(url), int(NetworkImagesCache::Loading));
        // rows of several MiB take seconds on a busy machine
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        // The signal carries the success, the address asked for and the file's path; the path is
        // given after a failure too.
        QCOMPARE(finished.at(0).at(0).toBool(), ok);
        QCOMPARE(finished.at(0).at(1).toUrl(), url);
        QCOMPARE(finished.at(0).at(2).toString(), file);
    }
    QCOMPARE(QFileInfo::exists(file), stored);
    // nothing half-written or temporary is left beside the pictures
    QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files).size(), stored ? 1 : 0);
    QCOMPARE(cache()->getUrlStatus(url),
             int(stored ? NetworkImagesCache::Cached : NetworkImagesCache::NotCached));
    QCOMPARE(cache()->getPixmap(url, QSize(60, 60)).isNull(), !stored);
    QCOMPARE(broker.requestCount(), requests);
    for (const TestRequest &request : broker.requests()) {
        // Checked both ways: the token must be there when one was given, and the header must be
        // absent when it was empty.
        QCOMPARE(request.hasHeader("X-Auth-Token"), tokenSent);
        if (tokenSent)
            QCOMPARE(request.header("X-Auth-Token"), token.toLatin1());
    }

    // once stored, the picture comes from disk and no further request leaves
    if (stored) {
        QSignalSpy finished(cache(), &NetworkImagesCache::requestFinished);
        QCOMPARE(cache()->request(url, token), int(NetworkImagesCache::Cached));
        // Gives a signal that was queued, and not emitted directly, the chance to arrive before
        // the count is taken to be zero.
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 0);
        QCOMPARE(broker.requestCount(), requests);
    }
}

void TestNetworkImagesCache::fileNames_data()
{
    QTest::addColumn<QUrl>("a");
    QTest::addColumn<QUrl>("b");
    QTest::addColumn<bool>("sameFile");
    QTest::addColumn<bool>("sameFolder");

    // QUrl lowers the host by itself but keeps the case of the path, so it is the path that shows
    // the cache ignoring case.
    QTest::newRow("letter case") << QUrl("http://Broker.Example/Img/Desk.PNG")
                                 << QUrl("http://broker.example/img/desk.png") << true << true;
    // The folder depends on the host alone and the file name on the whole address, so another port
    // changes the file but not the folder.
    QTest::newRow("explicit port") << QUrl("http://broker.example:8080/img/desk.png")
                                   << QUrl("http://broker.example/img/desk.png") << false << true;
    QTest::newRow("same path, two hosts")
        << QUrl("http://one.example/img/desk.png") << QUrl("http://two.example/img/desk.png")
        << false << false;
    QTest::newRow("query counts") << QUrl("http://broker.example/img?id=1")
                                  << QUrl("http://broker.example/img?id=2") << false << true;
}

void TestNetworkImagesCache::fileNames()
{
    QFETCH(QUrl, a);
    QFETCH(QUrl, b);
    QFETCH(bool, sameFile);
    QFETCH(bool, sameFolder);
    const QString fileA = cache()->urlToFile(a);
    const QString fileB = cache()->urlToFile(b);
    // Comparing with the expected flag, and not just for equality, also catches two addresses that
    // wrongly share a file.
    QCOMPARE(fileA == fileB, sameFile);
    QCOMPARE(QFileInfo(fileA).path() == QFileInfo(fileB).path(), sameFolder);

    // <cache>/srvimg/<md5 of the host>/<md5 of the whole address>, both lower-case hex
    const auto md5 = [](const QString &text) {
        return QString::fromLatin1(
            QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
    };
    // The expected path is built independently of the cache. Both texts are lowered before
    // hashing, as the hash of "Desk" differs from that of "desk".
    QCOMPARE(fileA, cacheFolder() + md5(a.host().toLower()) + "/" + md5(a.toString().toLower()));
    // Confirms that the redirected cache directory took effect; otherwise the tests would be
    // working in the user's own.
    QVERIFY(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                .startsWith(cacheHome.path()));
    QVERIFY(fileA.startsWith(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                             + "/srvimg/"));
}

void TestNetworkImagesCache::validity_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<bool>("valid");

    QTest::newRow("path") << QUrl("http://broker.example/img/desk.png") << true;
    QTest::newRow("only /") << QUrl("http://broker.example/") << true;
    // The counterpart of the row above: a single slash counts as a path, nothing after the host
    // does not.
    QTest::newRow("host without a path") << QUrl("http://broker.example") << false;
    QTest::newRow("no host") << QUrl("/img/desk.png") << false;
    QTest::newRow("empty") << QUrl() << false;
}

void TestNetworkImagesCache::validity()
{
    QFETCH(QUrl, url);
    QFETCH(bool, valid);
    QCOMPARE(NetworkImagesCache::isUrlValid(url), valid);
    // An empty file name is how urlToFile() reports an address it does not accept.
    QCOMPARE(cache()->urlToFile(url).isEmpty(), !valid);
    if (valid)
        return;
    // From here on only refused addresses. As request() also answers NotCached when it starts a
    // download, the status and the missing signal are what show that none was started.
    QSignalSpy finished(cache(), &NetworkImagesCache::requestFinished);
    QCOMPARE(cache()->request(url, Token), int(NetworkImagesCache::NotCached));
    QCOMPARE(cache()->getUrlStatus(url), int(NetworkImagesCache::NotCached));
    QVERIFY(cache()->getPixmap(url, QSize(60, 60)).isNull());
    QCOMPARE(cache()->getFileStatus(QString()), int(NetworkImagesCache::NotCached));
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
}

// Twenty tiles come into view at once: six downloads run, the others wait and start newest
// first, and each ends with its one signal.
void TestNetworkImagesCache::boundedConnections()
{
    // The first picture comes once all six first requests have arrived and the next five late,
    // so the waiting downloads go one after another through the one free connection, in the
    // order the cache starts them.
    const QByteArray png = pngBytes(Qt::green);
    TestRoute route;
    route.method = "GET";
    route.path = "/img/[0-9]+";
    route.pattern = true;
    // The handler keeps its own copy of the picture. Number 0 is answered after 0.5 s, 1 to 5
    // after 4 s and 6 to 19 at once, so the fourteen waiting downloads have about 3.5 s to pass
    // through the connection that number 0 frees.
    route.handler = [png](const TestRequest &request) {
        TestReply reply = TestReply::withType(200, png, "image/png");
        const int number = request.path.mid(int(qstrlen("/img/"))).toInt();
        if (number == 0)
            reply.delayMs = 500;
        else if (number <= 5)
            reply.delayMs = 4000;
        return reply;
    };
    broker.addRoute(route);

    QSignalSpy finished(cache(), &NetworkImagesCache::requestFinished);
    QList<QUrl> urls;
    for (int i = 0; i < 20; ++i) {
        urls.append(broker.url(QStringLiteral("/img/%1").arg(i)));
        QCOMPARE(cache()->request(urls.last(), Token), int(NetworkImagesCache::NotCached));
        // waiting counts as loading: asking again starts nothing
        QCOMPARE(cache()->request(urls.last(), Token), int(NetworkImagesCache::Loading));
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 20, 30000);
    // Twenty signals with twenty different addresses leave no room for an address that ended twice
    // or not at all.
    QSet<QUrl> ended;
    for (const QList<QVariant> &signal : finished) {
        QVERIFY(signal.at(0).toBool());
        ended.insert(signal.at(1).toUrl());
    }
    QCOMPARE(ended.size(), 20);
    for (const QUrl &url : urls)
        QCOMPARE(cache()->getUrlStatus(url), int(NetworkImagesCache::Cached));

    QCOMPARE(broker.requestCount(), 20);
    // Equality is asked for, not just an upper bound: the cache must also make use of all the
    // downloads it is allowed to run.
    QCOMPARE(broker.mostWaitingRequests(), NetworkImagesCache::MaxRunningDownloads);
    QList<QByteArray> order;
    for (const TestRequest &request : broker.requests())
        order.append(request.path);
    // The first six run side by side and may arrive in any order, so they are compared as a set.
    QCOMPARE(QSet<QByteArray>(order.begin(), order.begin() + 6),
             QSet<QByteArray>({"/img/0", "/img/1", "/img/2", "/img/3", "/img/4", "/img/5"}));
    // The other fourteen, from 19 down to 6, pass one at a time, so here the exact order counts.
    QList<QByteArray> newestFirst;
    for (int i = 19; i >= 6; --i)
        newestFirst.append("/img/" + QByteArray::number(i));
    QCOMPARE(order.mid(6), newestFirst);
}

void TestNetworkImagesCache::boundedWhateverTheStatusOrPacking_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("body"); // empty: a body without end

    // The body has no end, so the download finishes only if the cache itself stops it.
    QTest::newRow("endless 401") << QByteArray("401 Unauthorized")
                                 << QByteArray("WWW-Authenticate: Basic realm=\"pictures\"")
                                 << QByteArray();
    QTest::newRow("gzip past the bound")
        << QByteArray("200 OK") << QByteArray("Content-Encoding: gzip")
        << BodyServer::gzipOfZeros(1024);
}

// A picture's download is bounded like any reply: neither a status whose body the framework
// keeps to itself nor a packed body takes this process's memory.
void TestNetworkImagesCache::boundedWhateverTheStatusOrPacking()
{
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, body);

    // A length of -1 stands for the body without end; a packed body is sent with its real, small
    // size, so only its unpacked size can pass the bound.
    BodyServer server(BodyServer::Chunked, body.isEmpty() ? -1 : body.size());
    server.status = status;
    server.headers = {"Content-Type: image/png", header};
    server.body = body;
    QVERIFY(server.listen());

    // Restarted right before the request, so that memory used by earlier rows or by building the
    // body does not count.
    ResidentSize memory;
    QVERIFY2(memory.restart(), "the resident size is read from /proc/self/status after a reset "
                               "of its peak through /proc/self/clear_refs");
    QSignalSpy finished(cache(), &NetworkImagesCache::requestFinished);
    QCOMPARE(cache()->request(server.url(), Token), int(NetworkImagesCache::NotCached));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    // Read as soon as the download has ended, before the checks below can add to the peak. The
    // limit is 8 MiB for the picture and 64 MiB for everything else, 75497472 bytes, plus the
    // sanitizer's slack.
    const qint64 growth = memory.peakGrowth();

    QVERIFY(!finished.at(0).at(0).toBool());
    QVERIFY(!QFileInfo::exists(cache()->urlToFile(server.url())));
    QCOMPARE(cache()->getUrlStatus(server.url()), int(NetworkImagesCache::NotCached));
    // the picture's own bound is 8 MiB
    QVERIFY2(growth < (8 + 64) * 1024 * 1024 + ResidentSize::SanitizerSlack,
             qPrintable(QStringLiteral("%1 bytes more").arg(growth)));
    // The failure signal alone would not show that the transfer stopped; the server has to see its
    // connection closed as well.
    if (body.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed, 10000);
}

// The session token goes only to the picture's own broker and never into the log, even with
// debug logging on.
// A file an earlier version kept is measured before it is decoded, as a download is.
void TestNetworkImagesCache::oversizedFileOnDiskIsNoPicture()
{
    // This address is never requested. The test puts files where the cache would look for them,
    // and the count at the end shows that nothing was fetched in their place.
    const QUrl url = broker.url("/img/kept.png");
    const QString file = cache()->urlToFile(url);
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    // as the cache itself puts a file in place
    const auto keep = [&file](const QByteArray &data) {
        // QSaveFile writes beside the target and renames on commit(), so the cache finds either
        // the old file or the complete new one.
        QSaveFile out(file);
        return out.open(QIODevice::WriteOnly) && out.write(data) == data.size() && out.commit();
    };

    QVERIFY(keep(declaredPng(20000, 20000)));
    // Cached says only that the file is there; whether it is an acceptable picture comes out when
    // getPixmap() reads it.
    QCOMPARE(cache()->getUrlStatus(url), int(NetworkImagesCache::Cached));
    QVERIFY(cache()->getPixmap(url, QSize(60, 60)).isNull());
    // a file that changes is read anew; a picture is never enlarged
    QVERIFY(keep(pngBytes(Qt::red)));
    QCOMPARE(cache()->getPixmap(url, QSize(60, 60)).size(), QSize(8, 8));
    // a larger one is fitted into the size shown, its shape kept
    QVERIFY(keep(monoPng(240, 60)));
    // 240 x 60 in a square of 60 is scaled by 60/240 to 60 x 15, and in a square of 120 by 120/240
    // to 120 x 30. The second size must come from the file again and not from the smaller pixmap.
    QCOMPARE(cache()->getPixmap(url, QSize(60, 60)).size(), QSize(60, 15));
    QCOMPARE(cache()->getPixmap(url, QSize(120, 120)).size(), QSize(120, 30));
    QCOMPARE(broker.requestCount(), 0);
}

void TestNetworkImagesCache::secretCanary()
{
    otherBroker.addRoute("GET", "/elsewhere.png",
                         TestReply::withType(200, pngBytes(Qt::yellow), "image/png"));
    // One redirect leaves the broker and one stays on it with a relative address, so both
    // treatments of the token are seen in one run.
    broker.addRoute("GET", "/img/moved.png",
                    TestReply::redirect(302, otherBroker.url("/elsewhere.png").toEncoded()));
    broker.addRoute("GET", "/img/here.png", TestReply::redirect(301, "/img/final.png"));
    broker.addRoute("GET", "/img/final.png",
                    TestReply::withType(200, pngBytes(Qt::cyan), "image/png"));

    QSignalSpy finished(cache(), &NetworkImagesCache::requestFinished);
    const QUrl moved = broker.url("/img/moved.png");
    const QUrl here = broker.url("/img/here.png");
    cache()->request(moved, Token);
    cache()->request(here, Token);
    // The two downloads may end in either order, so both signals are checked for success without
    // asking which is which.
    QTRY_COMPARE(finished.count(), 2);
    QVERIFY(finished.at(0).at(0).toBool());
    QVERIFY(finished.at(1).at(0).toBool());

    // stored under the name of the address asked for
    QCOMPARE(cache()->getUrlStatus(moved), int(NetworkImagesCache::Cached));
    QCOMPARE(cache()->getUrlStatus(here), int(NetworkImagesCache::Cached));
    // Each sample has its own colour, so the pixel proves that the redirect's final picture was
    // stored, and under the right address.
    QCOMPARE(cache()->getPixmap(here, QSize(60, 60)).toImage().pixelColor(0, 0), QColor(Qt::cyan));
    QCOMPARE(cache()->getPixmap(moved, QSize(60, 60)).toImage().pixelColor(0, 0),
             QColor(Qt::yellow));

    // Three requests: the two addresses asked for and the target of the relative redirect. All
    // stay on the broker and so all carry the token.
    QCOMPARE(broker.requestCount(), 3);
    for (const TestRequest &request : broker.requests())
        QCOMPARE(request.header("X-Auth-Token"), Token.toLatin1());
    // The picture did come from the other broker, so the missing header below belongs to a request
    // that really took place.
    QCOMPARE(otherBroker.requestCount(), 1);
    QVERIFY(!otherBroker.lastRequest().hasHeader("X-Auth-Token"));
    // the exchanges were logged, masked
    QVERIFY(!log->linesContaining("/img/moved.png").isEmpty());
}

// The cache hands out QPixmap objects, which need a GUI application; the guiless variant of this
// macro would not do.
QTEST_MAIN(TestNetworkImagesCache)
#include "tst_networkimagescache.moc"
